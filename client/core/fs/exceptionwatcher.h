#pragma once
// The crash watcher: the program's side of the hand-over to the crash monitor. It starts the
// monitor (and starts it again whenever it ends), and on a fatal signal publishes a
// CrashRecord in the shared memory "FW_DADAZ_CRASH_SHARED_MEMORY" and releases the mutex
// "FW_DADAZ_CRASH_MUTEX" that the monitor waits on; the monitor then writes the dump from
// outside. Without a monitor, the handler writes a crash report into the Dumps folder itself.
//
// On Linux the "unhandled-exception filter" is a handler of the fatal signals (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS); the thread that installs it gets an alternate
// signal stack, so a stack overflow there is handled too (on other threads it ends the
// process at once, and the monitor finds the mutex abandoned). The record's
// exception_pointers is the address of a crash_exception_pointers {siginfo_t*, ucontext_t*}
// inside the crashed process: the monitor may read it (process_vm_readv or ptrace), since the
// program names each monitor it starts as its tracer (PR_SET_PTRACER). The crashing program
// stays alive until the monitor ends, for at most two minutes, and then dies of its signal.
//
// Monitor's side: open the mutex and the shared memory by name, wait on the mutex; when it is
// released (WAIT_OBJECT_0) read the 16 bytes; exception_pointers 0, or a mutex abandoned by a
// program that ended, means there is nothing to dump.
#include <QObject>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

#include "oscompat/crashhandover.h"
#include "oscompat/namedmutex.h"
#include "oscompat/sharedmemory.h"

inline constexpr const char* kCrashMonitorProgram = "QueltCrashMonitor";
inline constexpr const char* kDumpTimeMarker = "<TIME>";

class ExceptionWatcher : public QObject {
 public:
  // The process's watcher: dumps in the Dumps folder (created now), the monitor program
  // beside the program file. The first call constructs it (no lock).
  static ExceptionWatcher* instance();

  // A watcher with its own Dumps folder and monitor program (absolute paths).
  // Every watcher closes its shared memory when the program ends normally, so that its name
  // goes with the program's last handle.
  ExceptionWatcher(const std::string& dumps_folder, const std::string& monitor_program);
  ~ExceptionWatcher() override;

  // Connects to a monitor and installs the matching signal handler.
  void install();
  // Pacing of the restarts: a monitor that ran less than `healthy_run` is started again only
  // after a delay, `first` and doubling up to `max`; one that ran longer resets the delay.
  // The program keeps the defaults; tests shorten them.
  static constexpr std::chrono::milliseconds kRestartFirstDelay{1000};
  static constexpr std::chrono::milliseconds kRestartMaxDelay{60000};
  static constexpr std::chrono::milliseconds kHealthyMonitorRun{5000};
  void set_restart_pacing(std::chrono::milliseconds first, std::chrono::milliseconds max,
                          std::chrono::milliseconds healthy_run);
  bool connectMonitor();
  bool launchMonitor();
  // Runs on the wait thread when the monitor process ended.
  static void onMonitorExit(ExceptionWatcher* watcher);
  bool monitorExited();

  // Handlers of the installed watcher; both return 1, after which the process dies of the
  // signal. Only async-signal-safe calls happen inside.
  static long monitorFilter(crash_exception_pointers* pointers);
  static long internalFilter(crash_exception_pointers* pointers);
  // Writes the crash report ("dump") of the current process into dump_path, with "<TIME>"
  // replaced by the local time. Async-signal-safe.
  void writeDump(crash_exception_pointers* pointers);

  const std::string& dump_path() const { return dump_path_; }
  const CrashRecord& record() const { return record_; }
  bool crashing() const { return crashing_.load(); }
  int monitor_pid() const { return monitor_pid_.load(); }

  // The reason text of a monitor exit code (each begins with a space; empty when unknown).
  static const char* exit_reason(std::uint32_t code);
  // The exit code, in the Windows numbering the reasons use, of a wait status of the monitor
  // (oscompat::windows_exit_code), where an exit status of 255 is the monitor's -1.
  static std::uint32_t exit_code_of(int how, int status);
  // "%d-%m-%y_%H-%M-%S" of a broken-down time (async-signal-safe).
  static void format_timestamp(const std::tm& t, char out[18]);
  // The file name of a dump: "[2.2.1.0][x64][<TIME>].dmp" with the given time text.
  static std::string dump_file_name(const std::string& time_text);

 private:
  void prepare_handler_state();
  // Run at a normal exit: closes the shared memory of every watcher alive.
  static void close_live_watchers();

  std::string dump_path_;
  std::string monitor_program_;
  oscompat::shared_memory shared_memory_;
  oscompat::named_mutex crash_mutex_;
  bool mutex_ok_ = false;
  // The crash mutex stayed another living process's: a running instance and its monitor.
  bool mutex_held_elsewhere_ = false;
  std::atomic<int> monitor_process_{-1};  // pidfd of the running monitor, -1 for none
  std::atomic<int> monitor_pid_{0};
  std::atomic<long long> monitor_started_ms_{0};  // monotonic time of the last launch
  std::chrono::milliseconds restart_first_{kRestartFirstDelay};
  std::chrono::milliseconds restart_max_{kRestartMaxDelay};
  std::chrono::milliseconds healthy_run_{kHealthyMonitorRun};
  std::chrono::milliseconds next_restart_delay_{kRestartFirstDelay};  // wait thread only
  CrashRecord record_;
  std::atomic<bool> crashing_{false};
  // Prepared for the handler, which may not allocate.
  std::string dump_prefix_, dump_suffix_, dump_folder_;
  long utc_offset_seconds_ = 0;
};

// The current local time as wide text "%d-%m-%y_%H-%M-%S".
std::wstring dump_timestamp();
