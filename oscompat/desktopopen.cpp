#include "oscompat/desktopopen.h"

#include "oscompat/testjournal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace oscompat {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_requests;
bool g_spawning = true;

// The opener is never looked up on PATH.
const std::vector<std::string> kOpeners = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open"};
std::vector<std::string> g_openers = kOpeners;

// An unnamed file of the temporary folder, gone once the last descriptor closes; -1 when none.
int error_capture_file() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/opener-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

bool desktop_open(const std::string& target) { return desktop_open(target, nullptr); }

bool desktop_open(const std::string& target, open_failure on_failure) {
  const auto fail = [&](const std::string& error) {
    if (on_failure) on_failure(error);
    return false;
  };
  bool spawning;
  std::vector<std::string> openers;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_requests.push_back(target);
    spawning = g_spawning;
    openers = g_openers;
  }
  const bool journalled = !journal::folder().empty();
  if (journalled) journal::append(journal::kDesktopOpenFile, "{\"target\":" + journal::json_string(target) + "}");
  // A test that keeps a journal opens nothing for real.
  if (!spawning || journalled) return true;
  // The opener would take it for one of its options.
  if (target.empty() || target[0] == '-') return fail("the address is empty or begins with '-'");
  for (std::string prog : openers) {
    if (::access(prog.c_str(), X_OK) != 0) continue;
    std::string arg = target;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    // Its error output comes back to us when someone wants to hear of a failure: into a file,
    // never a pipe, since a browser it runs in the foreground writes there for its whole life.
    const int err = on_failure ? error_capture_file() : -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      if (err >= 0) ::close(err);
      return fail(prog + " could not be started: " + std::strerror(spawned));
    }
    // Reap it without making the caller wait.
    std::thread([pid, prog, err, on_failure] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      std::string said;
      if (err >= 0) {
        char buf[4096];
        const ssize_t n = ::pread(err, buf, sizeof buf, 0);
        if (n > 0) said.assign(buf, static_cast<std::size_t>(n));
        ::close(err);
      }
      if (!on_failure || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
      while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.pop_back();
      if (said.empty())
        said = WIFEXITED(status) ? prog + " ended with status " + std::to_string(WEXITSTATUS(status))
                                 : prog + " ended by signal " + std::to_string(WTERMSIG(status));
      on_failure(said);
    }).detach();
    return true;
  }
  return fail("no program to open addresses with: xdg-open is missing (Debian's xdg-utils)");
}

std::vector<std::string> desktop_open_requests() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_requests;
}

void clear_desktop_open_requests() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_requests.clear();
}

void set_desktop_open_spawning(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_spawning = on;
}

std::vector<std::string> default_desktop_openers() { return kOpeners; }

void set_desktop_openers(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_openers = paths;
}

}  // namespace oscompat
