/*
 * Starts programs, or passes files that are not programs to the desktop, and records what came of
 * it. shell_execute() checks the file, spawns it through spawn_program(), then either leaves the
 * reaping to a detached thread or waits in wait_bounded(), which end_waited_programs() can cut
 * short through an atomic flag. Its return paths go through record(), which feeds the in-memory
 * journal and the test journal together. The command-line functions at the end stand apart from
 * this: what one quotes, the other splits back.
 */
#include "oscompat/shellexecute.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <deque>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "oscompat/desktopopen.h"
#include "oscompat/testjournal.h"

extern char** environ;

namespace oscompat {
namespace {

struct journal_sink {
  std::mutex m;
  std::deque<exec_record> items;
};

journal_sink& sink() {
  static journal_sink* s = new journal_sink;  // never destroyed: reapers may outlive main
  return *s;
}

std::string json_line(const exec_record& r) {
  std::string line = "{\"file\":" + journal::json_string(r.file) + ",\"args\":[";
  for (std::size_t i = 0; i < r.args.size(); ++i) line += (i ? "," : "") + journal::json_string(r.args[i]);
  line += "],\"verb\":" + journal::json_string(r.verb);
  line += std::string(",\"wait\":") + (r.wait ? "true" : "false");
  line += std::string(",\"started\":") + (r.started ? "true" : "false");
  line += std::string(",\"timed_out\":") + (r.timed_out ? "true" : "false");
  line += ",\"exit_code\":" + (r.exit_code ? std::to_string(*r.exit_code) : std::string("null")) + "}";
  return line;
}

// The lock also covers the file append, so threads recording at once leave the same order in both
// journals.
void record(const exec_record& r) {
  journal_sink& s = sink();
  std::lock_guard<std::mutex> lock(s.m);
  s.items.push_back(r);
  while (s.items.size() > kExecJournalCapacity) s.items.pop_front();
  journal::append(journal::kExecFile, json_line(r));
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::atomic<bool> g_end_waits{false};

// A quit's check between two looks at the child.
constexpr long long kEndCheckMs = 100;

// Waits for the child up to the time-out, or until the quit ends the waits; true with its
// wait status when it ended.
bool wait_bounded(pid_t pid, int timeout_ms, int& status) {
  using clock = std::chrono::steady_clock;
  // A negative time-out counts as zero. The child is still looked at once before the deadline is
  // tested, so one that has already ended is reported as ended.
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  // Lets poll() wake the moment the child ends. Where the call fails, pidfd is negative and the
  // loop sleeps at most 10 ms between looks.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) {
      if (pidfd >= 0) ::close(pidfd);
      return false;
    }
    // Waits in slices so that the quit flag is seen: 250 ms left gives slices of about 100, 100
    // and 50 ms.
    const auto left = std::min<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count(), kEndCheckMs);
    if (left <= 0 || g_end_waits.load()) {
      if (pidfd >= 0) ::close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      struct pollfd pfd {pidfd, POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

pid_t spawn_program(const std::string& file, const std::string& name, const std::vector<std::string>& args,
                    bool quiet) {
  // The pointers refer to the strings of name and args, which must stay unchanged until
  // posix_spawn returns. The list has to end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child would otherwise inherit this process's blocked and ignored signals.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

void end_waited_programs() { g_end_waits = true; }

exec_record shell_execute(const exec_request& request) {
  exec_record r;
  r.file = request.file;
  r.args = request.args;
  r.verb = request.elevate ? "runas" : "open";
  r.wait = request.wait;
  struct stat st {};
  const bool by_descriptor = request.descriptor >= 0;
  if (request.file.empty() || request.file.front() != '/' ||
      (by_descriptor ? ::fstat(request.descriptor, &st) : ::stat(request.file.c_str(), &st)) != 0) {
    record(r);
    return r;
  }
  if (by_descriptor && (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)) {
    record(r);
    return r;
  }
  if (!by_descriptor && (!S_ISREG(st.st_mode) || ::access(request.file.c_str(), X_OK) != 0)) {
    // A document or a folder: the desktop opens it; there is no process to wait for.
    r.started = desktop_open(request.file);
    record(r);
    return r;
  }
  // The child resolves its own copy of the descriptor, open until the program replaces it.
  const pid_t pid = by_descriptor ? spawn_program("/proc/self/fd/" + std::to_string(request.descriptor),
                                                  request.file, request.args, request.quiet)
                                  : spawn_detached(request.file, request.args, request.quiet);
  if (pid < 0) {
    record(r);
    return r;
  }
  r.started = true;
  // Recorded before the program's end is known, so its exit code stays empty. The thread takes the
  // pid by value, since this call may have returned by the time it runs.
  if (!request.wait) {
    record(r);
    // Reaped without making the caller wait.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return r;
  }
  int status = 0;
  if (wait_bounded(pid, request.timeout_ms, status)) {
    r.exit_code = exit_code_of(status);
  } else {
    r.timed_out = true;
    ::kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie stays; the status is dropped and exit_code remains
    // empty.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  record(r);
  return r;
}

pid_t spawn_detached(const std::string& file, const std::vector<std::string>& args, bool quiet) {
  return spawn_program(file, file, args, quiet);
}

// Cuts the text in one pass: a "b c" d gives the three arguments a, b c and d. A pair of quotes
// with nothing inside gives an empty argument, and a quote left open runs to the end of the text.
std::vector<std::string> split_command_line(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (;;) {
    while (i < n && blank(text[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(text[i]))) {
      // The whole run is counted before anything is written, since its meaning depends on what
      // follows: three backslashes and a quote give one backslash and a literal quote, while two
      // give one backslash and leave the quote to toggle the quoting.
      if (text[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && text[i] == '\\') ++slashes, ++i;
        if (i < n && text[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
          // An even run leaves the quote for the quoting rule below.
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (text[i] == '"') {
        // The quoted part goes on after the pair: "a""b" gives a"b as one argument.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += text[i++];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// Backslashes are held back until the next character shows how many to write. One backslash
// followed by a quote becomes three backslashes and the quote, which split_command_line turns back
// into one backslash and a literal quote.
std::string quote_command_line_argument(const std::string& argument) {
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes count double only before a quote.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    out += c;
    slashes = 0;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

std::vector<exec_record> recorded_execs() {
  journal_sink& s = sink();
  std::lock_guard<std::mutex> lock(s.m);
  return {s.items.begin(), s.items.end()};
}

void clear_recorded_execs() {
  journal_sink& s = sink();
  std::lock_guard<std::mutex> lock(s.m);
  s.items.clear();
}

}  // namespace oscompat
