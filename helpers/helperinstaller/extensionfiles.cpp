/*
 * Compares the extension libraries waiting in HelperInstall with those in Bin by file version,
 * then moves, registers, updates or removes them. check_or_install is the centre: it lists both
 * folders, decides what is missing or older, and either answers with an exit code or acts, handing
 * over to update_dlls when update_mode is set. register_extensions calls it twice, first to ask
 * and then to install. Replaced or uninstalled libraries go through the trash folder, so
 * purge_trash and ensure_folder must run before anything is moved there. Shipped files are moved,
 * not copied, so an install uses them up.
 */
#include "extensionfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "diaglib/diaglog.h"
#include "helperinstaller/extensionlibraries.h"
#include "installerexit.h"
#include "pathchecks.h"
#include "oscompat/crossmove.h"
#include "oscompat/fileversion.h"
#include "oscompat/xdgpaths.h"
#include "registration.h"

namespace helperinstaller {
namespace {

namespace fs = std::filesystem;

const std::string kFffd = "\xEF\xBF\xBD";

// Moves a file to the temporary folder without replacing anything there.
bool park(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the move.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only a move between file systems goes on to the copying route. errno is tested first because
  // the lstat inside exists may overwrite it.
  if (errno != EXDEV || exists(to)) return false;
  return oscompat::crossmove::move_across(from, to);
}

}  // namespace

// Built once on first use, without the 64-bit names, so it holds three entries; the pending update
// uses a longer list of its own.
const std::vector<std::string>& known_dll_names() {
  static const std::vector<std::string> names = extension_libraries::file_names(false);
  return names;
}

bool is_newer(const DllVersion& version, const DllVersion& than) {
  if (version.major != than.major) return version.major > than.major;
  if (version.minor != than.minor) return version.minor > than.minor;
  if (version.build != than.build) return version.build > than.build;
  return version.revision > than.revision;
}

// An empty folder gives the bare name. "Bin/" and "Bin" both give "Bin/x.dll" for "x.dll", so
// callers may pass folders with or without the final slash.
std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + "/" + name;
}

// A path without a separator comes back whole, and one that ends in a separator gives "".
std::string file_name_of(const std::string& path) {
  const auto at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::vector<std::string> list_known_dlls(const std::string& folder) {
  // The folder's own entries only: a library in a folder below (a pending update's copies
  // among them) is no installed file, and would be registered, or deleted by an uninstall.
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (struct dirent* e = ::readdir(dir)) {
    // Copied into a string because the entry belongs to the directory stream and may be
    // overwritten by the next readdir.
    const std::string name = e->d_name;
    bool known = false;
    for (const std::string& n : known_dll_names()) known = known || name == n;
    if (!known) continue;
    const std::string path = join_path(folder, name);
    struct stat st {};
    // stat follows links, so a link to a file is listed, while a dangling link or a folder with a
    // library's name is left out.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
  }
  ::closedir(dir);
  return out;
}

// Fills version only when it returns true; on false the caller's value is untouched. A file
// without a version gives false with no line in the log, so callers write their own.
bool read_dll_version(const std::string& path, DllVersion& version) {
  oscompat::fixed_file_info info {};
  const std::string quoted = "\"" + path + "\"";
  switch (oscompat::read_file_version(path, &info)) {
    case oscompat::file_version_read::no_version:
      return false;
    case oscompat::file_version_read::unreadable:
      LogLine(LogLevel::Error) << "Impossible de lire le numro de version de " << quoted;
      return false;
    case oscompat::file_version_read::no_block:
      LogLine(LogLevel::Error) << "Erreur lors de la lecture du numro de version de " << quoted;
      return false;
    case oscompat::file_version_read::ok:
      break;
  }
  if (info.signature != oscompat::kFixedFileInfoSignature) {
    LogLine(LogLevel::Error) << "Erreur lors de la lecture du numro de version de " << quoted << " (signature invalide)";
    return false;
  }
  // Each 32-bit word holds two 16-bit parts. With ms 0x0002000B and ls 0x00050003 the version is
  // 2.11.5.3.
  version.revision = info.file_version_ls & 0xFFFF;
  version.build = info.file_version_ls >> 16;
  version.minor = info.file_version_ms & 0xFFFF;
  version.major = info.file_version_ms >> 16;
  return true;
}

// Works in three stages: compare the folders, answer if that settles it, then install. Nothing is
// changed during the first two, so an error there leaves both folders as they were. install_list
// gets full paths of missing and older libraries, update_list only the bare names of the older
// ones, which means that update mode does not add a missing library.
int check_or_install(bool check, const std::string& helper_install_directory, const std::string& binaries_directory,
                     const std::string& trash_directory, bool restart_explorer) {
  const std::vector<std::string> installed = list_known_dlls(binaries_directory);
  const std::vector<std::string> shipped = list_known_dlls(helper_install_directory);
  std::vector<std::string> install_list, update_list;
  for (const std::string& s : shipped) {
    DllVersion shipped_version, installed_version;
    // A shipped file that is a link, or not the user's own, is refused like an unreadable one.
    if (!check_extension_file(s) || !read_dll_version(s, shipped_version)) {
      LogLine(LogLevel::Error) << "Exit code : RC_ERROR_OCCURRED";
      return RC_ERROR_OCCURRED;
    }
    const std::string t = join_path(binaries_directory, file_name_of(s));
    // A link in Bin is not a regular file here, so it counts as missing and the shipped file takes
    // its place.
    if (!is_regular_file(t)) {
      install_list.push_back(s);
      continue;
    }
    // An installed library whose version cannot be read stops the run; it is not taken for an old
    // one.
    if (!read_dll_version(t, installed_version)) {
      LogLine(LogLevel::Error) << "Exit code : RC_ERROR_OCCURRED";
      return RC_ERROR_OCCURRED;
    }
    if (is_newer(shipped_version, installed_version)) {
      install_list.push_back(s);
      LogLine(LogLevel::Info) << "file to update : " << s;
      update_list.push_back(file_name_of(s));
      LogLine(LogLevel::Info) << "dll to update : " << update_list.back();
    }
  }

  if (install_list.empty()) {
    // 3 is the number of names in known_dll_names and has to change with that list. With fewer
    // installed and nothing shipped to fill the gap, there is nothing to do.
    if (installed.size() < 3) {
      LogLine(LogLevel::Warn) << "Il manque des dll dans /bin";
      LogLine(LogLevel::Info) << "Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED";
      return RC_NO_INSTALL_OR_UPDATE_NEEDED;
    }
    // The registration only changes the answer of a check. An install with an empty list goes on
    // below and registers what is already in Bin.
    const bool registered = any_extension_registered();
    if (check) {
      if (registered) {
        LogLine(LogLevel::Info) << "Les dll sont bien en registres";
        LogLine(LogLevel::Info) << "Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED";
        return RC_NO_INSTALL_OR_UPDATE_NEEDED;
      }
      LogLine(LogLevel::Info) << "dll abstentes des registres";
      LogLine(LogLevel::Info) << "Exit code : RC_INSTALL_NEEDED";
      return RC_INSTALL_NEEDED;
    }
  } else if (check) {
    // One library in Bin is enough for the update answer, even if only missing ones are to be
    // added: two current libraries and a shipped third give RC_UPDATE_NEEDED.
    if (!installed.empty()) {
      LogLine(LogLevel::Info) << "dll dj prsentes dans /bin";
      LogLine(LogLevel::Info) << "Exit code : RC_UPDATE_NEEDED";
      return RC_UPDATE_NEEDED;
    }
    LogLine(LogLevel::Info) << "dll non prsentes dans /bin";
    LogLine(LogLevel::Info) << "Exit code : RC_INSTALL_NEEDED";
    return RC_INSTALL_NEEDED;
  }

  // Each branch for check has returned by now, so from here on files are changed.
  if (update_mode) return update_dlls(update_list, helper_install_directory, binaries_directory);

  LogLine(LogLevel::Info) << "Nettoyage dossier corbeille";
  // purge_trash removes the folder itself, so it has to be made again before old libraries can be
  // moved in.
  purge_trash(trash_directory, true);
  LogLine(LogLevel::Info) << "Recrer dossier corbeille";
  ensure_folder(trash_directory);
  for (const std::string& s : install_list) {
    const std::string name = file_name_of(s);
    const std::string t = join_path(binaries_directory, name);
    LogLine(LogLevel::Info) << "Installation/mise  jour de \"" << name << "'";
    if (is_regular_file(t)) {
      // Unregistered while the file is still at its registered path, before the move takes it
      // away.
      register_dll(t, false);
      LogLine(LogLevel::Info) << "Dplacement dans le dossier corbeille";
      // The extra look at the old path makes sure the place is free before the new file arrives.
      if (!move_file(t, join_path(trash_directory, name)) || exists(t)) {
        LogLine(LogLevel::Error) << "Impossible de dplacer \"" << t << "\" vers \"" << trash_directory
                                 << "\" (dossier corbeille)";
        LogLine(LogLevel::Error) << "Exit code : RC_ERROR_OCCURRED";
        return RC_ERROR_OCCURRED;
      }
    }
    LogLine(LogLevel::Info) << "Remplacement par la version plus rcente";
    if (!move_file(s, t) || !is_regular_file(t)) {
      LogLine(LogLevel::Error) << "Impossible de dplacer \"" << s << "\" vers \"" << t << "\"";
      LogLine(LogLevel::Error) << "Exit code : RC_ERROR_OCCURRED";
      return RC_ERROR_OCCURRED;
    }
  }
  // Covers all known libraries in Bin, not just the ones moved above, so current ones get
  // registered too.
  for (const std::string& file : list_known_dlls(binaries_directory)) register_dll(file, true);
  if (restart_explorer) stop_and_restart_explorer();
  // This second purge disposes of the libraries set aside in the loop, after the file manager has
  // been restarted without them.
  purge_trash(trash_directory, true);
  remove_path(helper_install_directory);
  LogLine(LogLevel::Info) << "Exit code : RC_INSTALL_OR_UPDATE_DONE";
  return RC_INSTALL_OR_UPDATE_DONE;
}

// Takes bare file names and joins them to both folders. It neither registers anything nor uses the
// trash: each move replaces the old file directly. An empty list still stops and restarts the file
// manager and counts as done.
int update_dlls(const std::vector<std::string>& update_list, const std::string& helper_install_directory,
                const std::string& binaries_directory) {
  LogLine(LogLevel::Info) << "Mise " << kFffd << " jour des dll";
  LogLine(LogLevel::Info) << "binaries_directory : " << binaries_directory << "\n"
                          << "helper_install_directory : " << helper_install_directory << "\n"
                          << "Dll Vector size : " << update_list.size();
  terminate_explorers();
  LogLine(LogLevel::Info) << "Arret de explorer.exe";
  for (const std::string& name : update_list) {
    LogLine(LogLevel::Info) << "Mise  jour de \"" << name << "'";
    const std::string source = join_path(helper_install_directory, name);
    const std::string destination = join_path(binaries_directory, name);
    if (!move_file(source, destination) || !is_regular_file(destination)) {
      LogLine(LogLevel::Error) << "Impossible de dplacer \"" << source << "\" vers \"" << binaries_directory << "\"";
      LogLine(LogLevel::Error) << "Exit code : RC_ERROR_OCCURRED";
      // The file manager was stopped above, so the failure path has to bring it back as well.
      restart_explorer_if_absent();
      return RC_ERROR_OCCURRED;
    }
  }
  LogLine(LogLevel::Info) << "Redmarrage de explorer.exe";
  restart_explorer_if_absent();
  LogLine(LogLevel::Info) << "Succs mise  jour";
  LogLine(LogLevel::Info) << "Exit code : RC_INSTALL_OR_UPDATE_DONE";
  return RC_INSTALL_OR_UPDATE_DONE;
}

// The admin form unregisters each library and moves it to the trash; the other form deletes the
// files directly. With no library in Bin both skip the file manager, still remove the trash and
// HelperInstall, and answer RC_UNINSTALL_DONE.
int uninstall_extensions(bool admin, const std::string& helper_install_directory,
                         const std::string& binaries_directory, const std::string& trash_directory) {
  // Tested before anything is touched, since purge_trash can't park stubborn files without this
  // folder.
  if (system_temp_folder().empty()) return RC_ERROR_OCCURRED;
  if (admin) {
    purge_trash(trash_directory, true);
    ensure_folder(trash_directory);
  }
  const std::vector<std::string> files = list_known_dlls(binaries_directory);
  if (!files.empty()) {
    // This form does not unregister, so it refuses while a registration exists, which would
    // otherwise point to a deleted file.
    if (!admin && any_extension_registered()) return RC_UNINSTALL_FAIL;
    for (const std::string& file : files) {
      if (admin) {
        register_dll(file, false);
        move_file(file, join_path(trash_directory, file_name_of(file)));
      } else if (!remove_path(file)) {
        return RC_UNINSTALL_FAIL;
      }
    }
    if (admin) stop_and_restart_explorer();
  }
  purge_trash(trash_directory, admin);
  remove_path(helper_install_directory);
  return RC_UNINSTALL_DONE;
}

// Asks first, then installs only if the answer calls for it. With three current but unregistered
// libraries the check gives RC_INSTALL_NEEDED, and the install moves nothing, registers all three
// and returns RC_INSTALL_OR_UPDATE_DONE.
bool register_extensions(const std::string& helper_install_directory, const std::string& binaries_directory,
                         const std::string& trash_directory) {
  purge_trash(trash_directory, true);
  ensure_folder(trash_directory);
  probe_undesirable_overlays();
  // The final true has no effect, because a check returns before the restart. The real install
  // passes false, as the restart comes at the end of this function.
  const int checked = check_or_install(true, helper_install_directory, binaries_directory, trash_directory, true);
  if (checked == RC_ERROR_OCCURRED) return false;
  if ((checked == RC_UPDATE_NEEDED || checked == RC_INSTALL_NEEDED) &&
      check_or_install(false, helper_install_directory, binaries_directory, trash_directory, false) !=
          RC_INSTALL_OR_UPDATE_DONE) {
    return false;
  }
  // Needed when the check answered RC_NO_INSTALL_OR_UPDATE_NEEDED, since no install has registered
  // anything then.
  for (const std::string& file : list_known_dlls(binaries_directory)) register_dll(file, true);
  stop_and_restart_explorer();
  purge_trash(trash_directory, true);
  return true;
}

// First tries to remove the folder in one go. Only if that leaves it standing are the known
// libraries renamed and moved out one by one, after which the removal is tried again.
void purge_trash(const std::string& trash_directory, bool schedule_deletion) {
  if (!is_folder(trash_directory)) return;
  remove_path(trash_directory);
  if (!exists(trash_directory)) return;
  const std::string temp = system_temp_folder();
  if (temp.empty()) return;
  for (const std::string& file : list_known_dlls(trash_directory)) {
    const std::string name = random_file_name();
    const std::string renamed = join_path(trash_directory, name);
    // Takes its random name while still in the trash; a file that can't be renamed is left there
    // and the next one is tried.
    if (!move_file(file, renamed)) continue;
    const std::string parked = join_path(temp, name);
    // Linux lets a file go once its last user does: what would be deleted at the next
    // restart is deleted now.
    if (park(renamed, parked) && schedule_deletion) ::unlink(parked.c_str());
  }
  remove_path(trash_directory);
}

bool move_file(const std::string& source, const std::string& destination) {
  // rename replaces an existing destination in one step, so there is no moment without a file
  // under that name. Only EXDEV leads to the copying route; other errors are final.
  if (::rename(source.c_str(), destination.c_str()) == 0) return true;
  return errno == EXDEV && oscompat::crossmove::move_across(source, destination);
}

bool remove_path(const std::string& path) {
  struct stat st {};
  // ENOTDIR means that a parent in the path is no folder, so nothing can be there either.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  // remove_all takes links for what they are, so nothing outside the folder goes.
  std::error_code ec;
  // With ec, file system errors are reported through the return value instead of an exception;
  // part of the tree may be gone by then.
  fs::remove_all(path, ec);
  return !ec;
}

// Also false when the folder was already there, so false alone doesn't mean failure.
bool ensure_folder(const std::string& path) {
  std::error_code ec;
  return fs::create_directories(path, ec);
}

std::string system_temp_folder() {
  const std::string temp = oscompat::app_temp_dir();
  return oscompat::ensure_private_dir(temp) ? temp : std::string();
}

// Maps 32 random bits to 0..61 by multiplying by 62 and keeping the upper half. For 2147483649 the
// product is 31 * 2^32 + 62, so the index is 31, which is "F". A short or interrupted read is
// simply repeated.
std::string random_file_name() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
  std::string name;
  while (name.size() < 10) {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) continue;
    const std::uint64_t product = static_cast<std::uint64_t>(value) * 62u;
    // The low part below 2^32 mod 62 would favour the first characters.
    if (static_cast<std::uint32_t>(product) < 4) continue;
    name.push_back(kAlphabet[product >> 32]);
  }
  return name;
}

// lstat makes a link fail this test, unlike list_known_dlls, which accepts one that leads to a
// file.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace helperinstaller
