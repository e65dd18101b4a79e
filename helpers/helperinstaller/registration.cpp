/*
 * Registers and unregisters extension libraries through regsvr32, looks up their classes in both
 * registry views, and ends and starts explorer.exe around such changes. register_dll opens the
 * library and the tool as checked_file objects, tests the folders above each with
 * folder_chain_trusted, and hands descriptors to the started process. The restart path ends the
 * running processes first, because a new one is started only when none is left, and measures its
 * waits against steady-clock deadlines. Failures of a registration or a restart show up as log
 * lines, not as return values.
 */
#include "registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diaglib/diaglog.h"
#include "oscompat/processes.h"
#include "oscompat/programfolder.h"
#include "oscompat/registry.h"
#include "oscompat/shellexecute.h"
#include "oscompat/shellnotify.h"
#include "pathchecks.h"

namespace helperinstaller {
namespace {

namespace reg = oscompat::registry;
using clock_type = std::chrono::steady_clock;

// The label appears in log lines only; the registry is asked for the clsid.
struct extension_class {
  const char* label;
  const char* clsid;
};

// In the order the registration test asks them.
constexpr extension_class kExtensionClasses[] = {
    {"contextMenu.dll", "{8EC64DA3-7EA4-4DF4-8733-0293A947C251}"},
    {"overlay.dll", "{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}"},
    {"copyhook.dll", "{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}"},
};
// The same class as the overlay.dll row above: a change to one has to be made to the other.
constexpr const char* kCheckedOverlayClsid = "{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}";
constexpr const char* kForeignOverlayClsid = "{D9144DCD-E998-4ECA-AB6A-DCD83CCBA16D}";

std::string class_key(const char* clsid) { return std::string("CLSID\\") + clsid; }

std::uint32_t open_class(const char* clsid, reg::view v) {
  return reg::open_key(reg::hive::classes_root, class_key(clsid), v);
}

// The `true` asks for a comparison without case.
std::vector<std::uint32_t> running_explorers() {
  std::vector<std::uint32_t> pids;
  oscompat::find_processes_by_name(kExplorerName, true, pids);
  return pids;
}

// Clamped at 0, so a deadline already passed gives no wait instead of a negative one. Of 5000 ms,
// a first wait of 3200 ms leaves 1800 ms for the next.
int left_ms(clock_type::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

checked_file::~checked_file() {
  if (fd_ >= 0) ::close(fd_);
}

bool checked_file::open(const std::string& path, bool root_may_own) {
  // One object can be opened repeatedly; the descriptor of the earlier file is released first.
  if (fd_ >= 0) ::close(fd_);
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the S_ISREG test below
  // then refuses it. O_NOFOLLOW covers the last path component only, so links among the folders
  // are left to folder_chain_trusted.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat st {};
  // fstat asks the open descriptor, so the answer holds for this file even if the path is given to
  // another one meanwhile.
  const bool owner = ::fstat(fd_, &st) == 0 && (st.st_uid == ::getuid() || (root_may_own && st.st_uid == 0));
  // Mode 0644 passes; 0664 fails on the group's write bit.
  if (owner && S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  ::close(fd_);
  // Back to -1, or the destructor would close a number that may by then belong to another file.
  fd_ = -1;
  return false;
}

// Gives for example /proc/4321/fd/7. It works only while this process runs and this object stays
// open, so the object must outlive the reader's use of the path.
std::string checked_file::descriptor_path() const {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

bool folder_chain_trusted(const std::string& folder) {
  // The folders as named (a link among them is replaced through its own folder, which is in the
  // chain) and as they resolve.
  char* resolved = ::realpath(folder.c_str(), nullptr);
  // A folder that does not exist cannot be resolved and is refused.
  if (!resolved) return false;
  const std::string real = resolved;
  std::free(resolved);
  for (const std::string& chain : {folder, real}) {
    // Relative paths are refused, including the "." that folder_of gives for a bare file name.
    if (chain.empty() || chain.front() != '/') return false;
    std::string at = chain;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    // True for the folder itself only: the sticky bit excuses a folder further up, not this one.
    bool first = true;
    for (;;) {
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) return false;
      // A link's own mode and owner are not tested; the folders it leads to are met in the
      // resolved chain.
      if (!S_ISLNK(st.st_mode)) {
        if (!S_ISDIR(st.st_mode) || (st.st_uid != ::getuid() && st.st_uid != 0)) return false;
        const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // With /tmp at mode 1777, /tmp/x can pass when its own mode does, while /tmp itself as the
        // asked folder fails.
        if (others_write && (first || (st.st_mode & S_ISVTX) == 0)) return false;
      }
      first = false;
      if (at == "/") break;
      const auto slash = at.rfind('/');
      // /home/u/lib goes to /home/u, /home and then "/"; a slash at position 0 would otherwise
      // leave an empty string and the loop would miss its end.
      at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
  }
  return true;
}

bool extension_file_trusted(const std::string& path) {
  checked_file file;
  const auto slash = path.rfind('/');
  // Root's files are refused here (`false`), unlike the regsvr32 program. The descriptor closes on
  // return, so register_dll opens the library itself and keeps it open.
  return file.open(path, false) && slash != std::string::npos &&
         folder_chain_trusted(slash == 0 ? std::string("/") : path.substr(0, slash));
}

namespace {

void log_refused_file(const std::string& path) {
  LogLine(LogLevel::Error) << "Fichier ignore (pas un fichier a soi, lien, modifiable par d'autres ou dans un dossier "
                              "modifiable par d'autres) : \""
                           << path << "\"";
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool check_extension_file(const std::string& path) {
  if (extension_file_trusted(path)) return true;
  log_refused_file(path);
  return false;
}

void register_dll(const std::string& path, bool register_it) {
  const std::string quoted = "\"" + path + "\"";
  checked_file library;
  if (!library.open(path, false) || !folder_chain_trusted(folder_of(path))) {
    log_refused_file(path);
    return;
  }
  LogLine(LogLevel::Info) << (register_it ? "Installation " : "Dsinstallation ") << quoted;
  const std::string tool_path = oscompat::program_folder() + "/regsvr32";
  checked_file tool;
  if (!tool.open(tool_path, true) || !folder_chain_trusted(folder_of(tool_path))) {
    struct stat st {};
    // This lookup only chooses the log line: a missing tool gets a warning, one that is there but
    // refused an error.
    if (::lstat(tool_path.c_str(), &st) != 0) {
      LogLine(LogLevel::Warn) << "regsvr32 " << quoted << " : lancement impossible";
    } else {
      LogLine(LogLevel::Error) << "regsvr32 " << quoted << " : programme refuse (lien, pas a soi, modifiable par "
                               << "d'autres ou dans un dossier modifiable par d'autres) : \"" << tool_path << "\"";
    }
    return;
  }
  // The parameter text as the system tool gets it, read back by its command-line rules, so a
  // path with blanks or quotes stays one argument. The library is the file just checked.
  const std::string parameters = std::string(register_it ? " /s " : "/u /s ") +
                                 oscompat::quote_command_line_argument(library.descriptor_path());
  // Waiting is required, not just convenient: the parameter names a descriptor of this process, so
  // `library` must stay open until regsvr32 is done with it.
  oscompat::exec_request request;
  request.file = tool_path;
  request.descriptor = tool.descriptor();
  request.args = oscompat::split_command_line(parameters);
  request.elevate = true;
  request.wait = true;
  request.timeout_ms = kRegistrationTimeoutMs;
  const oscompat::exec_record run = oscompat::shell_execute(request);
  if (!run.started) {
    LogLine(LogLevel::Warn) << "regsvr32 " << quoted << " : lancement impossible";
  } else if (run.timed_out) {
    LogLine(LogLevel::Warn) << "regsvr32 " << quoted << " : delai de " << kRegistrationTimeoutMs / 1000
                            << " s depasse, arrete";
  } else if (!run.exit_code || *run.exit_code != 0) {
    // A run that left no exit code is logged as -1.
    LogLine(LogLevel::Warn) << "regsvr32 " << quoted << " : code " << (run.exit_code ? *run.exit_code : -1);
  }
}

bool any_extension_registered() {
  bool any = false;
  // No early exit: three classes in two views always give six lookups and six log lines.
  for (const extension_class& c : kExtensionClasses) {
    const bool in64 = open_class(c.clsid, reg::view::wow64_64) == reg::ERROR_SUCCESS;
    const bool in32 = open_class(c.clsid, reg::view::wow64_32) == reg::ERROR_SUCCESS;
    LogLine(LogLevel::Info) << c.label << " 64 bits " << (in64 ? "OK" : "ko");
    LogLine(LogLevel::Info) << c.label << " 32 bits " << (in32 ? "OK" : "ko");
    any = any || in64 || in32;
  }
  return any;
}

bool overlay_registered() {
  return open_class(kCheckedOverlayClsid, reg::view::wow64_64) == reg::ERROR_SUCCESS ||
         open_class(kCheckedOverlayClsid, reg::view::wow64_32) == reg::ERROR_SUCCESS;
}

void probe_undesirable_overlays() {
  LogLine(LogLevel::Info) << "Rename undesirable overlays";
  const std::uint32_t rc64 = open_class(kForeignOverlayClsid, reg::view::wow64_64);
  open_class(kForeignOverlayClsid, reg::view::wow64_32);
  // 0 (ERROR_SUCCESS) in the log means that the 64-bit view has the class.
  LogLine(LogLevel::Info) << "Reg Open Key : " << static_cast<std::int32_t>(rc64);
}

// Works in two passes: all are asked to end first, so they shut down side by side, and only then
// is each waited for.
void terminate_explorers() {
  std::vector<oscompat::process_handle> asked;
  for (std::uint32_t pid : running_explorers()) {
    oscompat::process_handle process;
    // A handle is given for the user's own processes only, and the signal goes through it, so
    // an id taken over meanwhile by another process is never signalled.
    if (process.open(pid) && process.send_signal(SIGTERM)) asked.push_back(std::move(process));
  }
  // One deadline for all of them, while the wait after SIGKILL is counted per process: three that
  // ignore SIGTERM take at most about 5 + 3 x 2 = 11 s.
  const auto deadline = clock_type::now() + std::chrono::milliseconds(kStopTimeoutMs);
  for (auto& process : asked) {
    if (process.wait_for_end(left_ms(deadline))) continue;
    LogLine(LogLevel::Warn) << kExplorerName << " " << process.pid() << " encore present apres "
                            << kStopTimeoutMs / 1000 << " s, arrete de force";
    if (process.send_signal(SIGKILL)) process.wait_for_end(kKillTimeoutMs);
  }
}

void stop_and_restart_explorer() {
  terminate_explorers();
  restart_explorer_if_absent();
  // The other file managers' bridges are not restarted: told so, they take the registered
  // classes anew and draw every file again.
  oscompat::shell::change_notify(oscompat::shell::SHCNE_ASSOCCHANGED, oscompat::shell::SHCNF_IDLIST);
}

void restart_explorer_if_absent() {
  // One that outlived the stop, or was started by something else meanwhile, is enough; a second is
  // not added.
  if (!running_explorers().empty()) return;
  const char* windows = std::getenv("WINDIR");
  // An unset or empty WINDIR, or one that names no folder, ends the call without a log line.
  if (!windows || !*windows || !is_folder(windows)) return;
  std::string program = windows;
  if (program.back() != '/') program += '/';
  program += kExplorerName;
  // Only a program is started: anything else would go to the desktop's opener.
  struct stat st {};
  oscompat::exec_record start;
  // stat follows links, so here a link to an executable file is accepted, unlike in checked_file.
  if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0) {
    start = oscompat::shell_execute(oscompat::exec_request{program, {}, false, false});
  }
  if (!start.started) {
    LogLine(LogLevel::Warn) << "Impossible de lancer " << program;
    return;
  }
  const auto deadline = clock_type::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // A successful start does not mean that the process is listed yet, so the list is polled every
  // 100 ms for up to 10 s.
  while (running_explorers().empty()) {
    if (clock_type::now() >= deadline) {
      LogLine(LogLevel::Warn) << kExplorerName << " absent " << kStartTimeoutMs / 1000 << " s apres son lancement";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

}  // namespace helperinstaller
