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
const std::vector<std::string> kOpeners = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open"};
std::vector<std::string> g_openers = kOpeners;

}  // namespace

bool desktop_open(const std::string& target) {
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
  if (target.empty() || target[0] == '-') return false;
  for (std::string prog : openers) {
    if (::access(prog.c_str(), X_OK) != 0) continue;
    std::string arg = target;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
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

std::vector<std::string> default_desktop_openers() { return kOpeners; }

void set_desktop_openers(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_openers = paths;
}

}  // namespace oscompat
