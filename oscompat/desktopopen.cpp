#include "oscompat/desktopopen.h"

#include "oscompat/testjournal.h"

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
const char* const kOpeners[] = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open"};

}  // namespace

bool desktop_open(const std::string& target) {
  bool spawning;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_requests.push_back(target);
    spawning = g_spawning;
  }
  const bool journalled = !journal::folder().empty();
  if (journalled) journal::append(journal::kDesktopOpenFile, "{\"target\":" + journal::json_string(target) + "}");
  // A test that keeps a journal opens nothing for real.
  if (!spawning || journalled) return true;
  // The opener would take it for one of its options.
  if (target.empty() || target[0] == '-') return false;
  for (const char* opener : kOpeners) {
    if (::access(opener, X_OK) != 0) continue;
    std::string prog = opener;
    std::string arg = target;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, opener, nullptr, nullptr, argv, environ) != 0) return false;
    // Reap it without making the caller wait.
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
    return true;
  }
  return false;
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

}  // namespace oscompat
