/*
 * Changes the local file system for the rest of the program: it creates, deletes, copies, moves
 * and swaps entries, sets file times and writes link files and folder icons. The create, delete,
 * copy and move paths first construct a rightsguard on the folders concerned, so its scope must
 * span the whole operation. Failures arrive as errno values, are turned into Windows codes by
 * win_code, and code 5 leads to a reading of the rights for the log text. Deletes, moves and swaps
 * ask oscompat::share_allows first, so an item held by the program itself fails with code 32. The
 * move variants share move_item, and delete_folder_content falls back on park, which is itself a
 * move.
 */
#include "fs/fileoperations.h"

#include <QDir>
#include <QDirIterator>
#include <QString>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fs/namevalidator.h"
#include "fs/ntfsrights.h"
#include "fs/rightsrepair.h"
#include "fs/pathqueries.h"
#include "oscompat/crossmove.h"
#include "oscompat/durable.h"
#include "oscompat/filetimes.h"
#include "oscompat/sharedopen.h"
#include "oscompat/shelllink.h"
#include "oscompat/trash.h"
#include "oscompat/xdgpaths.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/corvaneexception.h"
#include "runtime/longpaths.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"

namespace bfs = boost::filesystem;
namespace bpt = boost::posix_time;

namespace {

constexpr int kInfo = 2, kWarn = 3, kError = 4;
void log_at(int level, const std::string& text) { applogger::instance()->log(text, level, 0); }

// Windows codes for the errors the callers switch on.
int win_code(int err) {
  switch (err) {
    case 0: return 0;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case ENOENT:
    case ENOTDIR: return 3;
    case ENOSPC:
    case EDQUOT: return 112;
    case EEXIST:
    case ENOTEMPTY: return 183;
    case ENAMETOOLONG: return 206;
    case EXDEV: return 17;
    default: return err == oscompat::kSharingViolation ? 32 : 1;
  }
}

std::string strip_one_trailing_separator(std::string p) {
  // The size test keeps the root "/" intact. Only one separator goes: "/a/b/" becomes "/a/b",
  // while "/a//" becomes "/a/".
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Reads the rights of `read_path` into the detail text. 1: every right present, 0: a right is
// missing, -1: the rights could not be read.
int rights_diagnosis(const std::string& read_path, const std::string& shown_path,
                     const std::string& repair_path, std::string& detail) {
  try {
    bool w = true, m = true, d = true;
    fenwa::ntfs::get_rights(read_path, w, m, d);
    detail += shown_path + " --- W" + (w ? "1" : "0") + "M" + (m ? "1" : "0") + "D" + (d ? "1" : "0");
    // A right missing where the program was refused: its own entries have drifted from the
    // platform's rights, so they are rebuilt for the caller's next attempt.
    if (!(w && m && d) && rights_mirroring_on()) fenwa::ntfs::resolve_w0m0d0(repair_path);
    return (w && m && d) ? 1 : 0;
  } catch (const std::exception&) {
    // Also reached when the rebuild above throws, after the flags were already added to the text;
    // the caller then treats the rights as unknown.
    detail += " Erreur en checkant les droits";
    return -1;
  }
}

// Uses lstat, so a symbolic link whose target is gone still counts as occupying its name.
bool lexists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Letters and digits only, so the name can be appended to a folder path without adding a
// separator.
std::string park_name() {
  static const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
  return random_string(13, 13, alphabet);
}

// Moves an entry that cannot be deleted into the program's private temporary folder.
bool park(const std::string& entry) {
  const std::string dir = oscompat::app_temp_dir();
  if (!oscompat::ensure_private_dir(dir)) return false;
  unsigned kind = 0;
  // The move replaces an existing file, so the random name is what keeps two parked entries with
  // the same original name from overwriting each other. The error kind is dropped; callers only
  // learn whether the entry left its place.
  return genericfilesystem::move(entry, dir + "/" + park_name(), kind);
}

// The comparison is case-sensitive: "a.lnk" is returned as it is, while "a.LNK" becomes
// "a.LNK.lnk". The link functions all pass through here, so they agree on the file for a given
// path.
std::string link_file(const std::string& link_path) {
  const std::string ext = ".lnk";
  if (link_path.size() >= ext.size() && link_path.compare(link_path.size() - ext.size(), ext.size(), ext) == 0)
    return link_path;
  return link_path + ext;
}

struct timespec to_timespec(const bpt::ptime& t) {
  const bpt::ptime epoch(boost::gregorian::date(1970, 1, 1));
  const long long us = (t - epoch).total_microseconds();
  long long sec = us / 1000000;
  long long rem = us % 1000000;
  // Division truncates toward zero, so times before 1970 can leave a negative remainder, which a
  // timespec does not accept. One microsecond before the epoch gives sec 0 and rem -1, corrected
  // here to sec -1 and rem 999999, hence tv_nsec 999999000.
  if (rem < 0) {
    rem += 1000000;
    --sec;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * 1000);
  return ts;
}

// Shared by set_mtime and set_times; `what` only names the caller in the log. A special time value
// means "leave this one alone", so with two special values the call succeeds as soon as the path
// can be examined.
bool set_file_times(const char* what, const std::string& path, const bpt::ptime& creation,
                    const bpt::ptime& modification) {
  try {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      log_at(kWarn, std::string("[FS] ") + what + " CreateFileW failed, err=" +
                        std::to_string(win_code(errno)) + " path=\"" + path + "\"");
      return false;
    }
    bool ok = true;
    int err = 0;
    if (!modification.is_special()) {
      // The first slot is the access time; UTIME_OMIT keeps it as it is.
      const struct timespec ts[2] = {{0, UTIME_OMIT}, to_timespec(modification)};
      if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) {
        ok = false;
        err = errno;
      }
    }
    // The creation time is written only after the modification time was set or skipped, so a
    // failure in the first step leaves the creation time untouched. errno is saved at once because
    // building the log text could change it.
    if (ok && !creation.is_special()) {
      if (!oscompat::set_creation_filetime(path, ptime_to_filetime(creation))) {
        ok = false;
        err = errno;
      }
    }
    if (!ok)
      log_at(kWarn, std::string("[FS] ") + what + " SetFileTime failed, err=" +
                        std::to_string(win_code(err)) + " path=\"" + path + "\"");
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool create_directory(const std::string& path) {
  try {
    const std::string parent = genericfilesystem::parent_path(path);
    rightsguard guard(parent, true, true, true);
    boost::system::error_code ec;
    // The error_code form reports failure without throwing, so the code can be examined below.
    // Missing parent folders are created too.
    bfs::create_directories(bfs::path(path), ec);
    if (ec) {
      const int code = win_code(ec.value());
      if (code == 5) {
        std::string detail = "create_directory() - Code 5 : ";
        if (rights_mirroring_on()) rights_diagnosis(parent, parent, parent, detail);
        log_at(kError, get_message("CV2_CREATE_DIRECTORY_ERROR", path, detail));
      } else {
        log_at(kError, "[Mis] Erreur lors de la creation du repertoire create_directory() - Code : " +
                           std::to_string(code) + " - Message : " + ec.message());
      }
    }
    // The answer comes from the disk and not from the error code, so a folder that already
    // existed, or that something else created in the meantime, counts as success.
    return genericfilesystem::is_directory(path);
  } catch (const std::exception& e) {
    log_at(kError, get_message("CV2_CREATE_DIRECTORY_ERROR", path, e.what()));
    return false;
  }
}

bool delete_fle_or_folder(const std::string& path, bool to_recycle_bin, bool force) {
  const std::string parent = genericfilesystem::parent_path(path);
  rightsguard parent_guard(parent, true, true, true);
  rightsguard self_guard(path, true, true, true);
  try {
    if (genericfilesystem::is_directory(path) && rights_mirroring_on())
      fenwa::ntfs::clean_rights(genericfilesystem::to_native(path));
    // The shell deletion and the share check work on this native form without its trailing
    // separator.
    const std::string target = strip_one_trailing_separator(genericfilesystem::to_native(path));

    // An item that one of the program's opens holds without sharing deletion stays (error 32).
    auto shell_delete = [&target](bool to_bin) {
      if (!oscompat::share_allows(target, oscompat::kAccessDelete)) return 32;
      return oscompat::trash::shell_delete(target, to_bin);
    };
    int r = shell_delete(to_recycle_bin);
    // Presence on disk decides, not the returned code. An item still there gets one more attempt,
    // and if it survives that too the call fails even when the code was 0. An item held without
    // delete sharing takes this way: both attempts return 32 and nothing is touched.
    if (genericfilesystem::exists(target)) {
      r = shell_delete(to_recycle_bin);
      if (genericfilesystem::exists(target)) {
        log_at(kError, "[DBG] fina=\"" + target + "\" Impossible de supprime le fichier/dossier.");
        return false;
      }
    }
    if (r == 0) return true;
    if (to_recycle_bin) {
      const int r2 = shell_delete(to_recycle_bin);
      if (r2 == 0) return true;
      log_at(kError, "[DBG] Une erreur a eu lieu lors de la mise en corbeille du fichier/dossier avec fonction Qt " +
                         target + " : Code Erreur : " + std::to_string(r2));
      if (force && (r2 == 2 || r2 == 124)) {
        log_at(kError, "[DBG] L'option 'Forcer la suppression des fichiers/dossiers est activee'. Le dossier sera supprime sans passer par la corbeille.");
        QDirIterator it(QString::fromStdString(target),
                        QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden |
                            QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) delete_fle_or_folder(it.next().toStdString(), false, false);
        return delete_fle_or_folder(target, false, false);
      }
    }
    try {
      // Removing a path that does not exist is no error for remove_all, so a non-zero code from
      // the shell for an item that is in fact gone still ends in true.
      bfs::remove_all(bfs::path(path));
      return true;
    } catch (const bfs::filesystem_error& e) {
      const int code = win_code(e.code().value());
      std::string detail = "delete_fle_or_folder - Code " + std::to_string(code) + ": " + e.what();
      if (code == 5 && rights_mirroring_on()) rights_diagnosis(target, parent, parent, detail);
      log_at(kError, get_message("CV2_DELETE_FILE_OR_FOLDER_ERROR", path, detail));
      return false;
    }
  } catch (const std::exception& e) {
    log_at(kError, get_message("CV2_DELETE_FILE_OR_FOLDER_ERROR", path, e.what()));
    return false;
  }
}

bool set_mtime(const std::string& path, const bpt::ptime& modification) {
  // Tested here because set_file_times would take this value as "skip" and report success without
  // having set anything.
  if (modification.is_not_a_date_time()) return false;
  return set_file_times("set_mtime", path, bpt::ptime(bpt::not_a_date_time), modification);
}

bool set_times(const std::string& path, const bpt::ptime& creation, const bpt::ptime& modification) {
  return set_file_times("set_times", path, creation, modification);
}

bool create_shortcut(const std::string& link_path, const std::string& target,
                     const std::string& description, const std::string& icon_path, int icon_index) {
  oscompat::shelllink::link value;
  value.target = genericfilesystem::to_native(target);
  value.description = description;
  // Without an icon path the index is ignored too, and both icon fields keep their defaults.
  if (!icon_path.empty()) {
    value.icon_file = genericfilesystem::to_native(icon_path);
    value.icon_index = icon_index;
  }
  return oscompat::shelllink::save(genericfilesystem::to_native(link_file(link_path)), value);
}

bool set_shortcut_icon(const std::string& link_path, const std::string& icon_path, int icon_index) {
  const std::string file = genericfilesystem::to_native(link_file(link_path));
  oscompat::shelllink::link value;
  // The whole link is loaded first, so that saving it back keeps its target and description and
  // changes only the icon.
  if (!oscompat::shelllink::load(file, value)) return false;
  value.icon_file = genericfilesystem::to_native(icon_path);
  value.icon_index = icon_index;
  oscompat::shelllink::save(file, value);
  return true;
}

bool get_shortcut_icon(const std::string& link_path, std::string& icon_path, int& icon_index) {
  oscompat::shelllink::link value;
  // On failure both output arguments keep the values the caller gave them.
  if (!oscompat::shelllink::load(genericfilesystem::to_native(link_file(link_path)), value)) return false;
  icon_path = value.icon_file;
  icon_index = value.icon_index;
  return true;
}

// An empty result also stands for a link that could not be loaded.
std::string get_shortcut_target(const std::string& link_path) {
  oscompat::shelllink::link value;
  if (!oscompat::shelllink::load(genericfilesystem::to_native(link_file(link_path)), value)) return {};
  return value.target;
}

bool set_folder_icon(const std::string& folder, const std::string& icon_file, int icon_index) {
  if (!genericfilesystem::exists(folder) || !genericfilesystem::is_directory(folder)) return false;
  const std::string ini = folder + "/desktop.ini";
  // Keep whatever else the file holds; replace the icon of the folder section.
  std::vector<std::string> lines;
  {
    std::ifstream in(ini, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // The file is read in binary mode, so the carriage return of a CRLF line end is still there.
      // It is dropped here because "\r\n" is added to each line on writing; otherwise it would
      // double with each call.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  const std::string entry = "IconResource=" + icon_file + "," + std::to_string(icon_index);
  bool in_section = false, placed = false;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.empty() && l[0] == '[') {
      // A new section starts and the folder section had no icon line, so the entry goes in just
      // before this header. With "[.ShellClassInfo]", "A=1", "[X]" the entry lands between "A=1"
      // and "[X]".
      if (in_section && !placed) {
        out.push_back(entry);
        placed = true;
      }
      in_section = l == "[.ShellClassInfo]";
    } else if (in_section && l.compare(0, 13, "IconResource=") == 0) {
      // The first icon line is replaced in its place; further ones in the section are dropped, so
      // a single entry remains there.
      if (!placed) out.push_back(entry);
      placed = true;
      continue;
    }
    out.push_back(l);
  }
  // The folder section was the last one in the file, so no later header triggered the insertion.
  if (in_section && !placed) {
    out.push_back(entry);
    placed = true;
  }
  // Reached when there is no folder section at all, which includes a missing desktop.ini, since
  // that yields no lines.
  if (!placed) {
    out.push_back("[.ShellClassInfo]");
    out.push_back(entry);
  }
  std::string text;
  for (const std::string& l : out) text += l + "\r\n";
  // The text goes to a neighbour file that is then renamed over desktop.ini. Being in the same
  // folder, the rename replaces the file in one step, and a failed write leaves the old one as it
  // was.
  const std::string tmp = ini + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first in the expression so that the descriptor is released even after a failed or
  // short write. Its own failure also counts, since a write error may only show up there.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), ini.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

namespace genericfilesystem {

// Tries the whole folder first when it may go too, then works entry by entry so that one stuck
// item does not keep the others. Subfolders recurse with `also_self` set, so they are emptied
// before they are removed or parked. True may therefore mean that something was parked and not
// deleted.
bool delete_folder_content(const std::string& folder, bool also_self) {
  if (also_self && delete_fle_or_folder(folder, false, false)) return true;
  bool result = true;
  std::vector<std::string> entries;
  list_folder(folder, entries, false);
  for (const std::string& entry : entries) {
    if (delete_fle_or_folder(entry, false, false)) continue;
    bool err = false;
    // An entry whose type cannot be determined is not descended into; it is parked whole.
    if (is_directory(entry, &err) && !err) {
      if (!delete_folder_content(entry, true)) result = false;
    } else if (!park(entry)) {
      result = false;
    }
  }
  if (also_self) {
    // With its entries removed or parked the folder may now go. If it does, the result is true
    // even when an entry failed earlier, because nothing is left in it.
    if (delete_fle_or_folder(folder, false, false)) return true;
    if (!park(folder)) result = false;
  }
  return result;
}

bool copy(const std::string& source, const std::string& destination) {
  rightsguard source_guard(parent_path(source), true, true, true);
  rightsguard dest_guard(parent_path(destination), true, true, true);
  // The standard library's copy falls back to reading and writing when the kernel refuses to copy
  // between two kinds of file system (EXDEV); Boost's of this release does not.
  std::error_code ec;
  try {
    // With overwrite_existing an existing destination is no reason for a false result, so false
    // here comes with an error in `ec`.
    if (std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, ec))
      return true;
    const int code = win_code(ec.value());
    std::string detail = "genericfilesystem::copy() - Code " + std::to_string(code) + ": " + ec.message() + ": \"" +
                         source + "\", \"" + destination + "\"";
    if (code == 5 && rights_mirroring_on()) {
      const std::string parent = parent_path(destination);
      rights_diagnosis(destination, parent, destination, detail);
    }
    log_at(kInfo, "[Mis] Erreur lors de la copie du fichier :" + detail);
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool copy(const bfs::path& source, const bfs::path& destination) {
  return copy(source.string(), destination.string());
}

namespace {

// rename(2) that fails with EEXIST instead of replacing what is at `to`.
int rename_no_replace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// A move; without `replace`, a destination that exists (or appears meanwhile) is left alone and
// the move fails with *taken set, unlogged.
bool move_item(const std::string& source, const std::string& destination, unsigned& error_kind, bool replace,
               bool* taken, bool write_through = false) {
  const std::string dest_parent = parent_path(destination);
  rightsguard source_guard(parent_path(source), true, true, true);
  rightsguard dest_guard(dest_parent, true, true, true);
  error_kind = move_ok;
  const std::string from = to_native(source);
  const std::string to = to_native(destination);

  int err = 0;
  // An item that one of the program's opens holds without sharing deletion cannot move.
  if (!oscompat::share_allows(from, oscompat::kAccessDelete) ||
      (lexists(to) && !oscompat::share_allows(to, oscompat::kAccessDelete))) {
    err = oscompat::kSharingViolation;
  } else if (write_through && is_regular_file(from) && !oscompat::durable::flush_file(from)) {
    err = errno;
  } else if ((replace ? ::rename(from.c_str(), to.c_str()) : rename_no_replace(from.c_str(), to.c_str())) == 0) {
    if (write_through) {
      oscompat::durable::note_rename(from, to);
      oscompat::durable::flush_folder(parent_path(to));
    }
    return true;
  } else {
    err = errno;
    // The kernel can report different file systems without looking at whether the destination
    // exists. Changing the error here turns an occupied name into "taken" and keeps move_across
    // from being started on it.
    if (err == EXDEV && !replace && lexists(to)) err = EEXIST;
    if (err == EXDEV) {
      if (oscompat::crossmove::move_across(from, to)) return true;
      err = errno;
    }
  }
  // Callers that ask for no replacement expect collisions and react to them, for example with the
  // next candidate name. An EEXIST coming from move_across ends here too.
  if (!replace && err == EEXIST) {
    error_kind = move_failed;
    if (taken) *taken = true;
    return false;
  }

  error_kind = move_failed;
  const int code = win_code(err);
  std::string detail = " MoveFileExW() - Code " + std::to_string(code) + ": " + std::strerror(err);
  if (code == 5) {
    // When the rights cannot be read the result is -1 and the kind stays move_failed.
    const int rights = rights_diagnosis(dest_parent, dest_parent, destination, detail);
    if (rights == 1) error_kind = move_denied_all_rights;
    else if (rights == 0) error_kind = move_right_missing;
  }
  const int length = utf16_length(to);
  // The length is counted in UTF-16 units, as Windows limits are. With long paths off, a
  // destination of 260 units that fails with code 3 is reported as too long, while one of 259
  // stays a plain failure. ENAMETOOLONG is reported so at any length.
  if (err == ENAMETOOLONG || (code == 3 && !long_paths_enabled() && length > 259)) {
    detail += " Le chemin d'acces de destination est trop long : (" + std::to_string(length) + ")";
    error_kind = move_path_too_long;
  }
  log_at(kError, get_message("CV2_MOVE_FILE_ERROR", from, to, detail));
  if (code == 32) error_kind = move_sharing_violation;
  return false;
}

}  // namespace

exchange_result exchange(const std::string& source, const std::string& destination, bool write_through) {
  rightsguard source_guard(parent_path(source), true, true, true);
  rightsguard dest_guard(parent_path(destination), true, true, true);
  const std::string from = to_native(source);
  const std::string to = to_native(destination);
  int err = 0;
  if (!oscompat::share_allows(from, oscompat::kAccessDelete) || !oscompat::share_allows(to, oscompat::kAccessDelete)) {
    err = oscompat::kSharingViolation;
  } else if (write_through && is_regular_file(from) && !oscompat::durable::flush_file(from)) {
    err = errno;
  } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    if (write_through) {
      oscompat::durable::note_rename(from, to);
      oscompat::durable::flush_folder(parent_path(to));
    }
    return exchanged;
  } else {
    err = errno;
    // These errors say that the swap itself is not available here, not that the files are at
    // fault. They return unlogged so that the caller can choose another way.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EXDEV) return exchange_unsupported;
  }
  if (err != ENOENT)
    log_at(kError, get_message("CV2_MOVE_FILE_ERROR", from, to,
                               " Code " + std::to_string(win_code(err)) + ": " + std::strerror(err)));
  // Logging may have overwritten errno, and the caller reads it to learn the reason.
  errno = err;
  return exchange_failed;
}

bool move(const std::string& source, const std::string& destination, unsigned& error_kind, bool write_through) {
  return move_item(source, destination, error_kind, true, nullptr, write_through);
}

bool move(const bfs::path& source, const bfs::path& destination, unsigned& error_kind, bool write_through) {
  return move(source.string(), destination.string(), error_kind, write_through);
}

bool move_no_replace(const std::string& source, const std::string& destination, unsigned& error_kind,
                     bool& taken, bool write_through) {
  // Cleared first because move_item only ever sets it to true; a leftover value from an earlier
  // call would otherwise look like a collision.
  taken = false;
  return move_item(source, destination, error_kind, false, &taken, write_through);
}

std::string renamed_candidate(const std::string& destination, const std::string& label, unsigned attempt) {
  const bfs::path dest(destination);
  const std::string parent = dest.parent_path().string();
  // The label goes before the last extension only. For "/a/report.txt" and label "copy", attempt 1
  // gives "/a/report copy.txt" and attempt 2 "/a/report copy (2).txt"; "archive.tar.gz" becomes
  // "archive.tar copy.gz".
  std::string name = dest.filename().stem().string() + " " + label;
  if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
  name += dest.filename().extension().string();
  // The new name stays one element of the same folder, whatever the label holds.
  if (!namevalidator::is_valid_name(name)) return std::string();
  return (parent.empty() ? std::string() : parent + "/") + name;
}

// `rename_used` and `moved_to` are written only on success; after false they hold what the caller
// put there. The length check throws instead of returning false, for the destination as well as
// for each candidate.
bool move_with_rename(const std::string& source, const std::string& destination,
                      const std::string& label, unsigned max_attempts, bool always_rename,
                      bool& rename_used, std::string* moved_to) {
  auto too_long = [](const std::string& p) {
    if (check_path_length(to_native(p)))
      throw corvaneexception(8, "corvaneexception::PathTooLong", "genericfilesystem::move_with_rename()");
  };
  if (!always_rename) {
    too_long(destination);
    unsigned kind = 0;
    // This first attempt replaces an existing destination file, so a conflict name is used only
    // when that fails or when renaming is demanded.
    if (move(source, destination, kind)) {
      rename_used = false;
      if (moved_to) *moved_to = destination;
      return true;
    }
  }
  for (unsigned i = 1; max_attempts == 0 || i <= max_attempts; ++i) {
    const std::string candidate = renamed_candidate(destination, label, i);
    if (candidate.empty()) return false;
    too_long(candidate);
    // Spares a move attempt on a name already in use. It guarantees nothing by itself; the
    // no-replace move below settles a race.
    if (exists(candidate)) continue;
    unsigned kind = 0;
    bool taken = false;
    // Never over an item that took the name since the check.
    if (move_item(source, candidate, kind, false, &taken)) {
      rename_used = true;
      if (moved_to) *moved_to = candidate;
      return true;
    }
    // Someone else won the name, which says nothing against the next one, so the search goes on.
    // With a limit, other failures also go on to the next number until the limit is reached.
    if (taken) continue;
    // Without a limit, a move that fails onto a free name would fail again on every other one.
    if (max_attempts == 0 || i == 0xFFFFFFFFu) break;
  }
  return false;
}

}  // namespace genericfilesystem
