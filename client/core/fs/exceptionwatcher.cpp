#include "fs/exceptionwatcher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "fs/appfolders.h"
#include "oscompat/processes.h"
#include "oscompat/shellexecute.h"
#include "oscompat/sigsafe.h"
#include "runtime/applogger.h"
#include "runtime/syshelpers.h"
#include "runtime/version.h"

namespace {

namespace sigsafe = oscompat::sigsafe;
using sigsafe::current_tid;
using sigsafe::monotonic_ms;
using sigsafe::sleep_ms;

// How long a crashing program waits for the monitor to finish the dump. The monitor ends
// once the dump is written; the bound keeps a hung monitor from holding the program forever.
constexpr int kMonitorDumpWaitMs = 120000;
// How long it waits when no monitor is known at the moment of the crash.
constexpr int kNoMonitorWaitMs = 10000;
// How long the start-up waits to own a crash mutex that already existed.
constexpr std::uint32_t kTakeOverMutexMs = 2000;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

std::atomic<ExceptionWatcher*> g_watcher{nullptr};
std::atomic<long (*)(crash_exception_pointers*)> g_filter{nullptr};
std::atomic<int> g_handling_tid{0};
crash_exception_pointers g_pointers;
// The handler's prepared dump path pieces (no allocation inside the handler).
std::vector<std::string>* g_dump_pieces = nullptr;

void log_line(const std::string& text, int level) { applogger::instance()->log(text, level, guilogging::LOG_ONLY); }
void log_info_line(const std::string& text) { log_line(text, 2); }
void log_warn_line(const std::string& text) { log_line(text, 3); }
void log_error_line(const std::string& text) { log_line(text, 4); }

void reset_and_reraise(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  // The signal is blocked while the handler runs: it is delivered, with its default action,
  // when the handler returns.
  ::raise(sig);
}

void crash_signal_handler(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  int me = current_tid();
  int expected = 0;
  if (!g_handling_tid.compare_exchange_strong(expected, me)) {
    if (expected == me) {  // a fault inside the handler itself
      reset_and_reraise(sig);
      errno = saved_errno;
      return;
    }
    // Another thread is handing its crash over; the process ends with it.
    for (;;) sleep_ms(1000);
  }
  g_pointers.info = info;
  g_pointers.context = context;
  if (auto filter = g_filter.load()) filter(&g_pointers);
  reset_and_reraise(sig);
  errno = saved_errno;
}

void install_signal_handlers() {
  static bool done = false;
  if (done) return;
  done = true;
  // The installing thread gets an alternate stack, so that a stack overflow on it still runs
  // the handler.
  std::size_t size = 65536;
  long min = ::sysconf(_SC_SIGSTKSZ);
  if (min > 0 && static_cast<std::size_t>(min) * 4 > size) size = static_cast<std::size_t>(min) * 4;
  // Lives as long as the process; held here too, since the system's hold is invisible to a
  // leak checker.
  static void* alternate_stack = std::malloc(size);
  stack_t ss {};
  ss.ss_sp = alternate_stack;
  ss.ss_size = size;
  ss.ss_flags = 0;
  if (ss.ss_sp) ::sigaltstack(&ss, nullptr);
  // Loads the unwinder now: backtrace() may allocate on its first call.
  void* frames[2];
  ::backtrace(frames, 2);
  struct sigaction sa {};
  sa.sa_sigaction = crash_signal_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

// --- texts --------------------------------------------------------------------------------

const char* ExceptionWatcher::exit_reason(std::uint32_t code) {
  switch (code) {
    case 0x0: return " (arret normal)";
    case 0x1: return " (terminated)";
    case 0x3: return " (abort)";
    case 0xFF: return " (crash + user action)";
    case 0x40000015: return " (shutdown)";
    case 0x40010004: return " (dbg terminated)";
    case 0xC0000005: return " (access violation)";
    case 0xC00000FD: return " (stack overflow)";
    case 0xC000013A: return " (killed)";
    case 0xCFFFFFFF: return " (hang + user action)";
    default: return "";
  }
}

std::uint32_t ExceptionWatcher::exit_code_of(int how, int status) {
  // The monitor's exit code -1 reaches us as its status 255.
  if (how == CLD_EXITED && status == 255) return 0xFFFFFFFF;
  return oscompat::windows_exit_code(how, status);
}

void ExceptionWatcher::format_timestamp(const std::tm& t, char out[18]) {
  sigsafe::format_time(t, "%d-%m-%y_%H-%M-%S", out, 18);
}

std::string ExceptionWatcher::dump_file_name(const std::string& time_text) {
  return std::string("[") + quelt::kReleaseText + "][" + oscompat::build_processor_word() + "][" + time_text + "].dmp";
}

std::wstring dump_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[18];
  ExceptionWatcher::format_timestamp(local, text);
  std::wstring out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<wchar_t>(*p));
  return out;
}

// --- the watcher ----------------------------------------------------------------------------

namespace {

// The watchers alive. Made once and never freed, so that they outlive every static object.
std::mutex& live_watchers_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<ExceptionWatcher*>& live_watchers() {
  static auto* v = new std::vector<ExceptionWatcher*>;
  return *v;
}

}  // namespace

void ExceptionWatcher::close_live_watchers() {
  // Nothing else closes the program's handle at a normal exit, and the name of the shared
  // memory would outlive the program; the crash path removes it itself.
  std::lock_guard<std::mutex> lock(live_watchers_mutex());
  for (ExceptionWatcher* w : live_watchers()) w->shared_memory_.close();
}

ExceptionWatcher* ExceptionWatcher::instance() {
  static ExceptionWatcher* watcher =
      new ExceptionWatcher(dumps_folder(true), application_dir() + kCrashMonitorProgram);
  return watcher;
}

ExceptionWatcher::ExceptionWatcher(const std::string& dumps, const std::string& monitor_program)
    : monitor_program_(monitor_program) {
  std::string folder = dumps;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  dump_path_ = folder + dump_file_name(kDumpTimeMarker);
  dump_folder_ = folder;
  bool existed = false;
  mutex_ok_ = crash_mutex_.create(kCrashMutexName, true, &existed) == oscompat::named_mutex::ERROR_SUCCESS;
  if (mutex_ok_ && existed) {
    // Someone still has the mutex open (a monitor of an earlier run that is ending): it must
    // be ours before a monitor waits on it, or each new monitor would find it free, see no
    // crash and end at once, over and over.
    std::uint32_t w = crash_mutex_.wait(kTakeOverMutexMs);
    mutex_ok_ = w == oscompat::named_mutex::WAIT_OBJECT_0 || w == oscompat::named_mutex::WAIT_ABANDONED;
    mutex_held_elsewhere_ = !mutex_ok_;
  }
  record_.process_id = static_cast<std::uint32_t>(::getpid());
  std::lock_guard<std::mutex> lock(live_watchers_mutex());
  static const bool at_exit = std::atexit(&ExceptionWatcher::close_live_watchers) == 0;
  (void)at_exit;
  live_watchers().push_back(this);
}

ExceptionWatcher::~ExceptionWatcher() {
  {
    std::lock_guard<std::mutex> lock(live_watchers_mutex());
    auto& all = live_watchers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  shared_memory_.close();
}

void ExceptionWatcher::set_restart_pacing(std::chrono::milliseconds first, std::chrono::milliseconds max,
                                          std::chrono::milliseconds healthy_run) {
  restart_first_ = first;
  restart_max_ = max;
  healthy_run_ = healthy_run;
  next_restart_delay_ = first;
}

void ExceptionWatcher::prepare_handler_state() {
  // The pieces of dump_path around its markers, and the UTC offset of local time.
  auto* pieces = new std::vector<std::string>;
  std::string marker = kDumpTimeMarker;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = dump_path_.find(marker, start);
    pieces->push_back(dump_path_.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + marker.size();
  }
  delete g_dump_pieces;
  g_dump_pieces = pieces;
  utc_offset_seconds_ = sigsafe::local_utc_offset();
}

void ExceptionWatcher::install() {
  prepare_handler_state();
  if (connectMonitor()) {
    log_info_line("[EXCEP] Connecte au monitor");
    g_filter = &ExceptionWatcher::monitorFilter;
  } else if (mutex_held_elsewhere_) {
    // A second start, which hands over and ends: the monitor is the running instance's.
    log_info_line("[EXCEP] Le monitor sert deja une autre instance : traitement des exceptions en interne");
    g_filter = &ExceptionWatcher::internalFilter;
  } else {
    log_error_line("[EXCEP] Impossible de se connecter au monitor");
    log_error_line("[EXCEP] Traitement des exceptions en interne");
    g_filter = &ExceptionWatcher::internalFilter;
  }
  g_watcher = this;
  install_signal_handlers();
}

bool ExceptionWatcher::connectMonitor() {
  if (!mutex_ok_) return false;
  if (shared_memory_.open(kCrashSharedMemoryName) == oscompat::shared_memory::ERROR_SUCCESS) {
    log_info_line("[EXCEP] Memoire partagee ouverte");
    shared_memory_.map();  // mapped now: the handler should not have to
    return launchMonitor();
  }
  if (shared_memory_.create(kCrashSharedMemoryName, sizeof(CrashRecord)) ==
      oscompat::shared_memory::ERROR_SUCCESS) {
    log_info_line("[EXCEP] Memoire partagee cree");
    shared_memory_.map();
    return launchMonitor();
  }
  log_info_line("[EXCEP] Erreur : impossible d'ouvrir ou creer la memoire partagee");
  return false;
}

bool ExceptionWatcher::launchMonitor() {
  if (crashing_) return false;
  const pid_t pid = oscompat::spawn_detached(monitor_program_, {dump_path_, std::to_string(record_.process_id)});
  const bool started = pid > 0;
  log_info_line("[EXCEP] Lancement monitor");
  if (!started) {
    log_warn_line("[EXCEP] Le monitor n'a pas pu etre lance");
    return false;
  }
  // Lets the monitor read this process's memory for the dump, where ptrace is restricted to
  // ancestors.
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
  monitor_started_ms_ = monotonic_ms();
  bool registered = false;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    monitor_process_ = pidfd;
    // The exit is handled only once the launch is logged, so the log reads in order even
    // for a monitor that ends at once.
    auto logged = std::make_shared<std::promise<void>>();
    try {
      std::thread([this, pidfd, gate = logged->get_future()] {
        gate.wait();
        struct pollfd pfd {pidfd, POLLIN, 0};
        while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
        onMonitorExit(this);
      }).detach();
      registered = true;
    } catch (const std::system_error&) {
      registered = false;
    }
    if (registered) log_info_line("[EXCEP] Le monitor lance et surveille, processus=" + std::to_string(pid));
    // Published after its launch line, so whoever sees this pid finds the line queued.
    monitor_pid_ = pid;
    logged->set_value();
  }
  if (!registered) log_warn_line("[EXCEP] Le monitor ne peut pas etre surveille");
  return true;
}

void ExceptionWatcher::onMonitorExit(ExceptionWatcher* watcher) {
  if (watcher) watcher->monitorExited();
}

bool ExceptionWatcher::monitorExited() {
  int pidfd = monitor_process_.load();
  if (pidfd < 0) {
    log_warn_line("[EXCEP] Relance du monitor apres arret, (code de sortie non recuperable)");
  } else {
    siginfo_t si {};
    int rc;
    do {
      rc = ::waitid(static_cast<idtype_t>(3) /* P_PIDFD */, static_cast<id_t>(pidfd), &si, WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || si.si_pid == 0) {
      log_warn_line("[EXCEP] Relance du monitor apres arret (erreur lors de la requete du code de sortie)");
    } else {
      std::uint32_t code = exit_code_of(si.si_code, si.si_status);
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", code);
      log_warn_line(std::string("[EXCEP] Relance du monitor apres arret, exit_code=0x") + hex + exit_reason(code));
    }
    monitor_process_ = -1;
    monitor_pid_ = 0;
    ::close(pidfd);
  }
  // A monitor that ends soon after its start would otherwise be started again many times a
  // second, each time with its log lines.
  const long long ran_ms = monotonic_ms() - monitor_started_ms_.load();
  if (crashing_) return launchMonitor();
  if (ran_ms < healthy_run_.count()) {
    const std::chrono::milliseconds delay = next_restart_delay_;
    next_restart_delay_ = std::min(delay * 2, restart_max_);
    log_warn_line("[EXCEP] Monitor arrete trop tot, relance dans " + std::to_string(delay.count()) + " ms");
    std::this_thread::sleep_for(delay);
  } else {
    next_restart_delay_ = restart_first_;
  }
  return launchMonitor();
}

long ExceptionWatcher::monitorFilter(crash_exception_pointers* pointers) {
  ExceptionWatcher* w = g_watcher.load();
  if (!w) return 1;
  w->crashing_ = true;
  CrashRecord record = w->record_;
  record.exception_pointers = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointers));
  record.thread_id = static_cast<std::uint32_t>(current_tid());
  w->record_ = record;
  if (!w->shared_memory_.write(&record, sizeof record)) return 1;
  // Works from whichever thread crashed, not only from the mutex's owner.
  w->crash_mutex_.release_from_signal_handler();
  int pidfd = w->monitor_process_.load();
  if (pidfd >= 0) {
    long long deadline = monotonic_ms() + kMonitorDumpWaitMs;
    struct pollfd pfd {pidfd, POLLIN, 0};
    while (true) {
      long long left = deadline - monotonic_ms();
      if (left <= 0) break;
      int rc = ::poll(&pfd, 1, static_cast<int>(left));
      if (rc >= 0 || errno != EINTR) break;
    }
  } else {
    sleep_ms(kNoMonitorWaitMs);
  }
  // The program dies next, without closing its handle: nothing else would remove the name.
  w->shared_memory_.unlink_name_from_signal_handler();
  return 1;
}

long ExceptionWatcher::internalFilter(crash_exception_pointers* pointers) {
  if (ExceptionWatcher* w = g_watcher.load()) {
    w->writeDump(pointers);
    w->shared_memory_.unlink_name_from_signal_handler();
  }
  return 1;
}

void ExceptionWatcher::writeDump(crash_exception_pointers* pointers) {
  // Only async-signal-safe calls from here on.
  ::mkdir(dump_folder_.c_str(), 0700);
  char stamp[18];
  format_timestamp(sigsafe::local_time(utc_offset_seconds_), stamp);
  char path[4096];
  std::size_t len = 0;
  auto append = [&](const char* s) {
    while (*s && len + 1 < sizeof path) path[len++] = *s++;
  };
  if (g_dump_pieces) {
    for (std::size_t i = 0; i < g_dump_pieces->size(); ++i) {
      if (i) append(stamp);
      append((*g_dump_pieces)[i].c_str());
    }
  } else {
    append(dump_path_.c_str());
  }
  path[len] = 0;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  sigsafe::text<4096> b;
  b.add("QueltDadaz crash report\npid=");
  b.add_uint(static_cast<unsigned long long>(::getpid()));
  b.add("\ntid=");
  b.add_uint(static_cast<unsigned long long>(current_tid()));
  if (pointers && pointers->info) {
    b.add("\nsignal=");
    b.add_int(pointers->info->si_signo);
    b.add("\ncode=");
    b.add_int(pointers->info->si_code);
    b.add("\naddress=0x");
    b.add_uint(reinterpret_cast<std::uintptr_t>(pointers->info->si_addr), 16);
  }
  b.add("\nbacktrace:\n");
  sigsafe::write_all(fd, b.data, b.len);
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
  const char maps_title[] = "maps:\n";
  sigsafe::write_all(fd, maps_title, sizeof maps_title - 1);
  int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buf[4096];
    ssize_t r;
    while ((r = ::read(maps, buf, sizeof buf)) > 0) sigsafe::write_all(fd, buf, static_cast<std::size_t>(r));
    ::close(maps);
  }
  ::close(fd);
}
