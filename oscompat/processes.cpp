/*
 * Looks up, watches and signals processes through /proc and pidfds, and translates how they ended
 * into Windows exit codes. A process_handle pairs a pidfd, which stays tied to one process, with
 * the id and start time, which let later reads of /proc detect a reused id. The search by name
 * lists the numeric entries of /proc, keeps those of the calling user and compares the file names
 * of their executables. Failed /proc reads come back as empty text, which the callers treat as
 * "not known".
 */
#include "oscompat/processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace oscompat {
namespace {

// Reads to the end because files in /proc don't report a useful size. What was read before an
// error is still returned.
std::string read_small_file(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The fields of /proc/<pid>/stat after the command name: [0] is the state (field 3).
std::vector<std::string> stat_fields(int pid) {
  std::vector<std::string> out;
  std::string text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain spaces or ")", so the last ")"
  // is the one that ends it: "12 (a) b) S 1" gives "S" and "1".
  auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return out;
  std::size_t pos = close_paren + 1;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    std::size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The fields are numbered from 1 and the vector starts at field 3, so field 22 is at index 19 and
// field 52 at index 49.
constexpr std::size_t kStartTimeField = 22 - 3;
constexpr std::size_t kExitCodeField = 52 - 3;

// Clock ticks since boot, or 0 when the process can't be read; open() refuses a process on 0.
unsigned long long start_time_of(int pid) {
  auto f = stat_fields(pid);
  return f.size() > kStartTimeField ? std::strtoull(f[kStartTimeField].c_str(), nullptr, 10) : 0;
}

// The real user id of a process; false when it cannot be read.
bool real_uid_of(int pid, uid_t& uid) {
  std::string text = read_small_file("/proc/" + std::to_string(pid) + "/status");
  // The leading newline ties the match to the start of a line. The first of the numbers after it
  // is the real user id, and strtoul skips the tab before it.
  auto at = text.find("\nUid:");
  if (at == std::string::npos) return false;
  uid = static_cast<uid_t>(std::strtoul(text.c_str() + at + 5, nullptr, 10));
  return true;
}

// ASCII only and independent of the locale; other bytes must match exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// `status` is the exit status when `how` is CLD_EXITED, otherwise the signal number. Exit 3 stays
// 3, SIGSEGV becomes 0xC0000005, and a signal without its own case, such as SIGPIPE (13), becomes
// 141.
std::uint32_t windows_exit_code(int how, int status) {
  if (how == CLD_EXITED) return static_cast<std::uint32_t>(status);
  switch (status) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005;
    case SIGABRT: return 0x3;
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP: return 0xC000013A;
    default: return 128u + static_cast<std::uint32_t>(status);
  }
}

const char* build_processor_word() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

process_handle::~process_handle() { close(); }

process_handle::process_handle(process_handle&& other) noexcept { *this = std::move(other); }

process_handle& process_handle::operator=(process_handle&& other) noexcept {
  if (this != &other) {
    close();
    pidfd_ = other.pidfd_;
    pid_ = other.pid_;
    start_time_ = other.start_time_;
    current_ = other.current_;
    // The source gives up the descriptor, or its destructor would close the one now held here.
    other.pidfd_ = -1;
    other.pid_ = 0;
    other.current_ = false;
  }
  return *this;
}

void process_handle::close() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = 0;
  start_time_ = 0;
  current_ = false;
}

// Accepts only processes whose real user is the caller's. On failure the handle stays closed, and
// whatever it held before is gone too.
bool process_handle::open(std::uint32_t pid) {
  close();
  // Larger values would turn negative as an int.
  if (pid == 0 || pid > 0x7fffffffu) return false;
  const int id = static_cast<int>(pid);
  const unsigned long long before = start_time_of(id);
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, id, 0));
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  uid_t uid = 0;
  // The same start time before and after the pidfd: it names the process that was checked.
  if (!real_uid_of(id, uid) || uid != ::getuid() || before == 0 || start_time_of(id) != before) {
    ::close(fd);
    return false;
  }
  pidfd_ = fd;
  pid_ = id;
  start_time_ = before;
  return true;
}

// Opens no pidfd: current_ alone makes wait_for_end answer that the process has not ended.
process_handle process_handle::current() {
  process_handle h;
  h.pid_ = static_cast<int>(::getpid());
  h.start_time_ = start_time_of(h.pid_);
  h.current_ = true;
  return h;
}

bool process_handle::has_ended() const { return wait_for_end(0); }

// A pidfd becomes readable when its process ends, even before the parent reaps it. A timeout of 0
// only asks, a negative one waits without limit, and a closed handle counts as ended.
bool process_handle::wait_for_end(int timeout_ms) const {
  if (current_) return false;
  if (pidfd_ < 0) return true;
  struct pollfd pfd {pidfd_, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&pfd, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// Works without being the parent: the status is read from /proc while the ended process still
// waits to be reaped. Once it is reaped, the code is lost and the result is false.
bool process_handle::exit_code(std::uint32_t& code) const {
  if (!valid()) return false;
  if (!has_ended()) {
    code = kStillActive;
    return true;
  }
  auto f = stat_fields(pid_);
  if (f.size() <= kExitCodeField || std::strtoull(f[kStartTimeField].c_str(), nullptr, 10) != start_time_ ||
      (f[0] != "Z" && f[0] != "X")) {
    return false;  // reaped (and perhaps the id reused)
  }
  // The field has the form that waitpid returns: 768 is exit status 3 (3 * 256), 11 is death by
  // SIGSEGV, and 139 the same with a core dump (128 + 11).
  const int status = std::atoi(f[kExitCodeField].c_str());
  if (WIFEXITED(status)) {
    code = windows_exit_code(CLD_EXITED, WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    code = windows_exit_code(WCOREDUMP(status) ? CLD_DUMPED : CLD_KILLED, WTERMSIG(status));
  } else {
    return false;
  }
  return true;
}

// Sent through the pidfd, so it can't reach a later process that was given the same id.
bool process_handle::send_signal(int sig) const {
  if (pidfd_ < 0) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) == 0;
}

std::string process_executable_name(std::uint32_t pid) {
  char target[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<std::size_t>(n));
  // The kernel adds this suffix to the link once the executable's file is removed, for instance by
  // an update: "/opt/app/run (deleted)" still gives "run".
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool find_processes_by_name(const std::string& name, bool ignore_case, std::vector<std::uint32_t>& pids) {
  pids.clear();
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  std::vector<std::uint32_t> ids;
  while (struct dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    unsigned long v = std::strtoul(e->d_name, &end, 10);
    // Keeps purely numeric names: "self" yields no digits, and "12x" leaves a rest.
    if (end != e->d_name && *end == 0 && v > 0 && v <= 0x7fffffffUL) ids.push_back(static_cast<std::uint32_t>(v));
  }
  ::closedir(proc);
  // Ascending order makes the result repeatable and gives find_process_by_name the lowest id.
  std::sort(ids.begin(), ids.end());
  for (std::uint32_t id : ids) {
    uid_t uid = 0;
    if (!real_uid_of(static_cast<int>(id), uid) || uid != ::getuid()) continue;
    const std::string exe = process_executable_name(id);
    // Equal lengths let the loop below index both strings with one counter.
    if (exe.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < exe.size() && same; ++i) {
      same = ignore_case ? ascii_lower(exe[i]) == ascii_lower(name[i]) : exe[i] == name[i];
    }
    if (same) pids.push_back(id);
  }
  return true;
}

// True with `pid` 0 means that nothing matched; false means that /proc couldn't be opened.
bool find_process_by_name(const std::string& name, std::uint32_t& pid) {
  std::vector<std::uint32_t> pids;
  pid = 0;
  if (!find_processes_by_name(name, true, pids)) return false;
  if (!pids.empty()) pid = pids.front();
  return true;
}

}  // namespace oscompat
