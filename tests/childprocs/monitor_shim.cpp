// Stands between the crash watcher and the real crash monitor, so that a test learns how each
// monitor ended (the watcher, its parent, reaps it first otherwise). It starts
// $QUELT_TEST_REAL_MONITOR with its own arguments, writes the monitor's pid into
// $QUELT_TEST_MONITOR_OUT/real-<own pid>, waits, writes "<exited|signal> <value>" into
// .../ended-<monitor pid>, and ends the same way as the monitor.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "notefile.h"

extern char** environ;

int main(int argc, char** argv) {
  const char* real = std::getenv("QUELT_TEST_REAL_MONITOR");
  const char* out = std::getenv("QUELT_TEST_MONITOR_OUT");
  if (!real || !out) return 64;
  argv[0] = const_cast<char*>(real);
  pid_t pid = -1;
  if (posix_spawn(&pid, real, nullptr, nullptr, argv, environ) != 0) return 65;
  write_note(std::string(out) + "/real-" + std::to_string(getpid()), std::to_string(pid) + "\n");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const std::string ended = std::string(out) + "/ended-" + std::to_string(pid);
  if (WIFSIGNALED(status)) {
    write_note(ended, "signal " + std::to_string(WTERMSIG(status)) + "\n");
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
  }
  write_note(ended, "exited " + std::to_string(WEXITSTATUS(status)) + "\n");
  (void)argc;
  return WEXITSTATUS(status);
}
