// A program that installs the crash watcher and then crashes with a real fatal signal, or
// waits for its monitor to be restarted. Usage: quelt_crash_child <mode> <out folder>
//   thread     crash with SIGSEGV on a second thread
//   overflow   overflow the main thread's stack
//   threadoverflow  overflow a second thread's stack (no alternate stack there)
//   nomonitor  no monitor program: the watcher writes the dump itself, then SIGSEGV
//   restarts N wait until the monitor was launched N times, then end normally
//   existing   the shared memory exists before the watcher starts; end after the launch
//   quiet      no monitor program; end normally at once
//   serve      note each monitor's pid as "monitor-<k>" until a file "go" appears, then do what
//              it says: "exit" (end normally), "main" or "thread" (crash there)
// $QUELT_TEST_RESTART_PACING ("first,max,healthy" in ms) shortens the pacing of restarts;
// $QUELT_TEST_MONITOR_PROGRAM names the monitor program to start instead of the one beside
// this program.
#include <QCoreApplication>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fs/appfolders.h"
#include "fs/exceptionwatcher.h"
#include "oscompat/namedmutex.h"
#include "oscompat/sharedmemory.h"
#include "runtime/applogger.h"
#include "runtime/syshelpers.h"
#include "notefile.h"

namespace {

std::string g_out;

void note(const std::string& name, const std::string& text) { write_note(g_out + "/" + name, text); }

bool exists(const std::string& name) { return ::access((g_out + "/" + name).c_str(), F_OK) == 0; }

std::string read_first_line(const std::string& name) {
  std::string line;
  if (FILE* f = std::fopen((g_out + "/" + name).c_str(), "r")) {
    for (int c = std::fgetc(f); c != EOF && c != '\n'; c = std::fgetc(f)) line += static_cast<char>(c);
    std::fclose(f);
  }
  return line;
}

void wait_for(const std::string& name) {
  // Bounded by the test's own time-out.
  while (!exists(name)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void crash_here() {
  note("crasher", std::to_string(::syscall(SYS_gettid)) + "\n");
  // A real fault at a real address (a page closed to every access), not a null store that a
  // sanitizer would stop first.
  void* closed = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(closed) = 1;
}

__attribute__((noinline)) int recurse(int depth) {
  if (depth < 0) return 0;  // never: depth only grows until the stack runs out
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  return recurse(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string mode = argv[1];
  g_out = argv[2];
  QCoreApplication app(argc, argv);
  applogger::instance()->set_file(g_out + "/log.txt");

  // "existing": both objects are already open when the watcher starts.
  oscompat::shared_memory early;
  oscompat::named_mutex early_mutex;
  if (mode == "existing" &&
      (early.create(kCrashSharedMemoryName, 16) != 0 || early_mutex.create(kCrashMutexName, false) != 0)) {
    return 65;
  }

  const char* monitor = std::getenv("QUELT_TEST_MONITOR_PROGRAM");
  ExceptionWatcher* watcher = mode == "nomonitor" || mode == "quiet"
                                  ? new ExceptionWatcher(dumps_folder(true), application_dir() + "NoSuchMonitor")
                              : monitor ? new ExceptionWatcher(dumps_folder(true), monitor)
                                        : ExceptionWatcher::instance();
  if (const char* pacing = std::getenv("QUELT_TEST_RESTART_PACING")) {
    long first = 0, max = 0, healthy = 0;
    if (std::sscanf(pacing, "%ld,%ld,%ld", &first, &max, &healthy) == 3) {
      watcher->set_restart_pacing(std::chrono::milliseconds(first), std::chrono::milliseconds(max),
                                  std::chrono::milliseconds(healthy));
    }
  }
  watcher->install();
  // Wait until a monitor is waiting on the mutex, so that a crash is really handed over.
  if (mode == "thread" || mode == "overflow" || mode == "threadoverflow") wait_for("waiting-0");

  if (mode == "thread") {
    std::thread t(crash_here);
    t.join();
  } else if (mode == "overflow") {
    note("crasher", std::to_string(::syscall(SYS_gettid)) + "\n");
    return recurse(0);
  } else if (mode == "threadoverflow") {
    std::thread t([] {
      note("crasher", std::to_string(::syscall(SYS_gettid)) + "\n");
      recurse(0);
    });
    t.join();
  } else if (mode == "nomonitor") {
    crash_here();
  } else if (mode == "restarts" && argc > 3) {
    wait_for("waiting-" + std::string(argv[3]));
    // The last monitor may be waiting before its launch is logged here: the log must hold it.
    const std::string launched = read_first_line("launch-" + std::string(argv[3]));
    while (std::to_string(watcher->monitor_pid()) != launched)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else if (mode == "existing") {
    wait_for("waiting-0");
  } else if (mode == "serve") {
    int noted = 0, last = 0;
    while (!exists("go")) {
      const int pid = watcher->monitor_pid();
      if (pid && pid != last) note("monitor-" + std::to_string(noted++), std::to_string(last = pid) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string order = read_first_line("go");
    if (order == "main") crash_here();
    if (order == "thread") {
      std::thread t(crash_here);
      t.join();
    }
  }
  applogger::destroy_instance();  // writes every queued line
  return 0;
}
