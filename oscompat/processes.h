#pragma once
// Stands in for Windows process handles (OpenProcess, GetExitCodeProcess, a wait on the
// handle) and the process snapshot (Toolhelp): a handle is a pidfd, given only for a process
// of the calling user, and names the process it was opened for even after its id is reused.
#include <cstdint>
#include <string>
#include <vector>

namespace oscompat {

// STILL_ACTIVE: the exit code of a process that runs.
inline constexpr std::uint32_t kStillActive = 259;

// The exit code, in the Windows numbering, of a child's end as waitid reports it (`how` is
// CLD_EXITED, CLD_KILLED or CLD_DUMPED): the exit status, or for a death by signal 0xC0000005
// (SIGSEGV, SIGBUS), 0x3 (SIGABRT), 0xC000013A (SIGKILL, SIGTERM, SIGINT, SIGHUP), else 128 +
// the signal number.
std::uint32_t windows_exit_code(int how, int status);

class process_handle {
 public:
  process_handle() = default;
  ~process_handle();
  process_handle(process_handle&& other) noexcept;
  process_handle& operator=(process_handle&& other) noexcept;
  process_handle(const process_handle&) = delete;
  process_handle& operator=(const process_handle&) = delete;

  // OpenProcess: false when no process has that id, or it belongs to another user.
  bool open(std::uint32_t pid);
  // The calling process.
  static process_handle current();
  bool valid() const { return pid_ > 0; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  int pidfd() const { return pidfd_; }
  bool is_current() const { return current_; }
  void close();

  // Whether the process has ended (it may not be reaped yet).
  bool has_ended() const;
  // Waits until the process has ended, at most timeout_ms (-1: no limit).
  bool wait_for_end(int timeout_ms) const;

  // GetExitCodeProcess: kStillActive while it runs; the code of its end while its parent has
  // not reaped it; false once it is reaped (nothing can tell its code any more).
  bool exit_code(std::uint32_t& code) const;

  // Sends the signal to the process opened (never to another one that took its id over);
  // false when it cannot be sent or the process has ended.
  bool send_signal(int sig) const;

 private:
  int pidfd_ = -1;
  int pid_ = 0;
  unsigned long long start_time_ = 0;  // tells a reused id from the process opened
  bool current_ = false;
};

// The first process of the calling user, by ascending id, whose executable's file name equals
// `name` once ASCII capitals are lowered on both sides: its id in `pid`, 0 when there is none.
// False when the processes cannot be listed.
bool find_process_by_name(const std::string& name, std::uint32_t& pid);

// Every process of the calling user whose executable's file name equals `name` (exactly, or
// with ASCII capitals lowered on both sides), by ascending id; a process that has ended but is
// not reaped yet has no executable and is left out. False when the processes cannot be listed.
bool find_processes_by_name(const std::string& name, bool ignore_case, std::vector<std::uint32_t>& pids);

// The processor word of this build, as the programs' file names spell it ("x64", "arm64").
const char* build_processor_word();

// The executable's file name of a process (without " (deleted)"); empty when unreadable.
std::string process_executable_name(std::uint32_t pid);

}  // namespace oscompat
