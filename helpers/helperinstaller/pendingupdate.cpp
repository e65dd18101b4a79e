/*
 * Applies an update whose libraries wait in a folder inside Bin, or tells whether one is needed.
 * Both folders are listed and compared by version, then the chosen files are moved over the
 * installed ones. A marker file in the pending folder is written before the first change and goes
 * away with the folder after full success. If a later run finds it, the earlier attempt did not
 * finish, and the whole set is applied again.
 */
#include "pendingupdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "diaglib/diaglog.h"
#include "helperinstaller/extensionlibraries.h"
#include "extensionfiles.h"
#include "installerexit.h"
#include "pathchecks.h"
#include "registration.h"

namespace helperinstaller {
namespace {

// The file manager lets go of the libraries some time after it ended.
constexpr int kReleaseWaitMs = 5000;

}  // namespace

// Includes the 64-bit names, so six in all: each library's plain name followed by its "64" one.
const std::vector<std::string>& pending_dll_names() {
  static const std::vector<std::string> names = extension_libraries::file_names(true);
  return names;
}

// Appends to the caller's lists in the order of pending_dll_names. exists doesn't follow links, so
// even a dangling link is listed; the file check comes later, before the move.
void collect_pending_dlls(const std::string& binaries_directory, std::vector<std::string>& installed,
                          std::vector<std::string>& pending) {
  const std::string pending_folder = join_path(binaries_directory, kPendingFolderName) + "/";
  for (const std::string& name : pending_dll_names()) {
    const std::string in_bin = join_path(binaries_directory, name);
    const std::string waiting = pending_folder + name;
    if (exists(in_bin)) installed.push_back(in_bin);
    if (exists(waiting)) pending.push_back(waiting);
  }
  for (const std::string& path : installed) LogLine(LogLevel::Info) << "bin : " << path;
  for (const std::string& path : pending) LogLine(LogLevel::Info) << "ex : " << path;
}

void create_marker_file(const std::string& path) {
  // O_NOFOLLOW makes the open fail if the name is a link, so no other file gets emptied. A failed
  // open is ignored and the update goes on without a marker.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, "\n", 1);
  (void)n;
  ::fsync(fd);
  ::close(fd);
}

// A check may also do the update: it only answers RC_DLL_UPDATE_NEEDED when the overlay is
// registered or an earlier attempt failed, and otherwise goes on like a finalize.
int check_or_finalize_update(bool check, const std::string& helper_install_directory,
                             const std::string& binaries_directory, const std::string& trash_directory) {
  LogLine(LogLevel::Info) << "Rcupration des .dll";
  std::vector<std::string> installed, pending;
  collect_pending_dlls(binaries_directory, installed, pending);
  LogLine(LogLevel::Info) << "Rcupration des versions des .dll";
  // Runs parallel to pending: flags[i] tells whether pending[i] is to be moved into Bin.
  std::vector<bool> flags(pending.size(), false);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const std::string name = file_name_of(pending[i]);
    const std::string* counterpart = nullptr;
    for (const std::string& path : installed) {
      if (file_name_of(path) == name) {
        counterpart = &path;
        break;
      }
    }
    // A library that Bin doesn't have yet is taken without comparing versions.
    if (!counterpart) {
      flags[i] = true;
      continue;
    }
    DllVersion installed_version, pending_version;
    const std::string* failed = nullptr;
    if (!read_dll_version(*counterpart, installed_version)) {
      failed = counterpart;
    } else if (!read_dll_version(pending[i], pending_version)) {
      failed = &pending[i];
    }
    // One unreadable version ends the run before the marker is written or a file is moved, so the
    // pending set stays as it was.
    if (failed) {
      LogLine(LogLevel::Error) << "Impossible de recuperer la version de la .dll \"" << *failed << "\"";
      LogLine(LogLevel::Info) << "Exit code : RC_FINALIZE_INSTALL_FAIL";
      return RC_FINALIZE_INSTALL_FAIL;
    }
    flags[i] = is_newer(pending_version, installed_version);
  }

  // A final "/" in binaries_directory gives a double slash here, which the system reads as one.
  const std::string pending_folder = binaries_directory + "/" + kPendingFolderName;
  const std::string marker = pending_folder + "/" + kMarkerName;
  bool previous_attempt_failed = false;
  bool re_register = false;
  if (is_regular_file(marker)) {
    LogLine(LogLevel::Info) << "Une tentative de mise  jour a dj eu lieu mais a choue";
    // The versions no longer count: a half-finished run may have moved some files already. It may
    // also have unregistered the libraries, hence re_register.
    flags.assign(flags.size(), true);
    previous_attempt_failed = true;
    re_register = true;
  }
  bool any = false;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!flags[i]) continue;
    any = true;
    LogLine(LogLevel::Info) << "Copie de \"" << pending[i] << "\"";
  }
  LogLine(LogLevel::Info) << "Gnration de la mise  jour termine";
  if (!any) {
    LogLine(LogLevel::Info) << "Aucune mise a jour de DLL necessaire";
    // What waits here is not newer than Bin, so it is dropped, even in a check. The same state
    // gives RC_DLL_UPDATE_NOT_NEEDED to a check and RC_FINALIZE_INSTALL_FAIL to a finalize.
    remove_path(pending_folder);
    if (check) {
      LogLine(LogLevel::Info) << "Exit code : RC_DLL_UPDATE_NOT_NEEDED";
      return RC_DLL_UPDATE_NOT_NEEDED;
    }
    LogLine(LogLevel::Info) << "Exit code : RC_FINALIZE_INSTALL_FAIL";
    return RC_FINALIZE_INSTALL_FAIL;
  }
  if (check && (overlay_registered() || previous_attempt_failed)) {
    LogLine(LogLevel::Info) << "Exit code : RC_DLL_UPDATE_NEEDED";
    return RC_DLL_UPDATE_NEEDED;
  }

  // Written before unregistering and moving, so that an interruption from here on is noticed by
  // the next run.
  create_marker_file(marker);
  if (overlay_registered()) {
    LogLine(LogLevel::Info) << "Les .dll sont actuellement presentes dans les registres.";
    for (const std::string& file : list_known_dlls(binaries_directory)) register_dll(file, false);
    stop_and_restart_explorer();
    std::this_thread::sleep_for(std::chrono::milliseconds(kReleaseWaitMs));
    re_register = true;
  }
  // A file that cannot be moved (or that fails the check) stays with the marker, so the next
  // run applies the set again instead of losing it with the folder.
  bool all_moved = true;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!flags[i]) {
      // Not newer than the installed library, so the waiting copy is deleted and not moved.
      remove_path(pending[i]);
      continue;
    }
    const std::string destination = binaries_directory + "/" + file_name_of(pending[i]);
    // The order matters: a file that fails the check is never moved, and the last test confirms
    // that a real file arrived.
    if (check_extension_file(pending[i]) && move_file(pending[i], destination) && is_regular_file(destination)) {
      LogLine(LogLevel::Info) << "Copie de \"" << pending[i] << "\"";
    } else {
      LogLine(LogLevel::Error) << "Erreur de la copie de \"" << pending[i] << "\"";
      all_moved = false;
    }
  }
  if (all_moved) remove_path(pending_folder);
  // Also done after a failed move, so that the libraries unregistered above don't stay that way.
  if (re_register) register_extensions(helper_install_directory, binaries_directory, trash_directory);
  if (!all_moved) {
    LogLine(LogLevel::Info) << "Exit code : RC_FINALIZE_INSTALL_FAIL";
    return RC_FINALIZE_INSTALL_FAIL;
  }
  LogLine(LogLevel::Info) << "Exit code : RC_FINALIZE_INSTALL_SUCCESS";
  return RC_FINALIZE_INSTALL_SUCCESS;
}

}  // namespace helperinstaller
