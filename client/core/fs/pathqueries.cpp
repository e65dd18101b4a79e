/*
 * Answers questions about paths: existence, kind, size, times and contents from the disk; parent,
 * name and extension from the text. The kind and size queries clear the caller's error flag first
 * and raise it on failure, where they return false or 0, so such a result means little until the
 * flag is read. Overloads for strings and Boost paths forward to one another. Text cutting takes a
 * short route for the paths that plain_shape accepts and leaves the others to Boost.
 */
#include "fs/pathqueries.h"

#include <QFileInfo>
#include <QString>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "oscompat/filetimes.h"
#include "oscompat/xdgpaths.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/translations.h"

namespace bfs = boost::filesystem;
namespace bpt = boost::posix_time;

namespace {

// The flag is optional in these queries, so null is accepted here and in set_flag.
void clear_flag(bool* error) {
  if (error) *error = false;
}
void set_flag(bool* error) {
  if (error) *error = true;
}

void log_access_error(const std::string& path, const std::string& what) {
  log_error(get_message("CV2_PATH_ACCESS_ERROR", path, what));
}

// A path that runs through a file, such as "/a/file/x", fails with "not a directory" and counts as
// missing too.
bool is_not_found(const boost::system::error_code& ec) {
  return ec == boost::system::errc::no_such_file_or_directory || ec == boost::system::errc::not_a_directory;
}

const char* const kMissing = "Error, path does not exist";

// Ticks are 100 ns long, 10000000 to the second. Division rounds toward zero, so a time before
// 1970 leaves a negative rest, which is made positive by borrowing a second: one tick before 1970
// gives secs -1 and rest 9999999, that is 23:59:59.999999 on the day before.
bpt::ptime from_filetime(std::int64_t ticks) {
  const std::int64_t since_epoch = ticks - oscompat::kFiletimeEpochOffset;
  std::int64_t secs = since_epoch / 10000000;
  std::int64_t rest = since_epoch % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --secs;
  }
  return bpt::ptime(boost::gregorian::date(1970, 1, 1)) + bpt::seconds(secs) + bpt::microseconds(rest / 10);
}

}  // namespace

namespace genericfilesystem {

bool exists(const std::string& path, bool* error) { return genericfilesystem::exists(bpath(path), error); }

// Follows links, so a link whose target is gone does not exist. The flag is raised for a plainly
// missing path as well as for a failed check, and nothing is logged.
bool exists(const bpath& path, bool* error) {
  clear_flag(error);
  boost::system::error_code ec;
  const bfs::file_status st = bfs::status(path, ec);
  if (bfs::exists(st)) return true;
  set_flag(error);
  return false;
}

bool exists_exact_case(const bpath& path, bool* error) { return genericfilesystem::exists_exact_case(path.string(), error); }

bool exists_exact_case(const std::string& path, bool* error) {
  bool err = false;
  if (!exists(path, &err) || err) {
    if (error) *error = err;
    return false;
  }
  clear_flag(error);
  // The name is compared with the parent's listing, since a file system that ignores case would
  // also accept another spelling. A path without a parent or a name cannot be checked this way and
  // raises the flag.
  const std::string parent = parent_path(path);
  const std::string name = filename(path);
  if (parent.empty() || name.empty()) {
    set_flag(error);
    return false;
  }
  std::vector<std::string> entries;
  // A parent that cannot be listed leaves the entries empty, and the answer is then false with the
  // flag down.
  list_folder(parent, entries, false);
  for (const std::string& e : entries) {
    if (filename(e) == name) return true;
  }
  return false;
}

bool is_directory(const std::string& path, bool* error) { return genericfilesystem::is_directory(bpath(path), error); }

bool is_directory(const bpath& path, bool* error) {
  clear_flag(error);
  boost::system::error_code ec;
  const bfs::file_status st = bfs::status(path, ec);
  // Tested before the general error, because a missing path also fills ec and would otherwise be
  // logged with the system's text.
  if (st.type() == bfs::file_not_found || (ec && is_not_found(ec))) {
    set_flag(error);
    log_access_error(path.string(), kMissing);
    return false;
  }
  if (ec || st.type() == bfs::status_error) {
    set_flag(error);
    log_access_error(path.string(), ec.message());
    return false;
  }
  return st.type() == bfs::directory_file;
}

bool is_regular_file(const std::string& path, bool* error) { return genericfilesystem::is_regular_file(bpath(path), error); }

bool is_regular_file(const bpath& path, bool* error) {
  clear_flag(error);
  boost::system::error_code ec;
  const bfs::file_status st = bfs::status(path, ec);
  // Unlike in is_directory, a missing path is a plain "no" here: no flag and no log line.
  // folder_size relies on this difference.
  if (st.type() == bfs::file_not_found || (ec && is_not_found(ec))) return false;
  if (ec || st.type() == bfs::status_error) {
    set_flag(error);
    log_access_error(path.string(), ec.message());
    return false;
  }
  return st.type() == bfs::regular_file;
}

bool is_empty(const std::string& path, bool* error) { return genericfilesystem::is_empty(bpath(path), error); }

bool is_empty(const bpath& path, bool* error) {
  clear_flag(error);
  boost::system::error_code ec;
  const bool empty = bfs::is_empty(path, ec);
  if (ec) {
    set_flag(error);
    log_access_error(path.string(), ec.message());
    return false;
  }
  return empty;
}

std::uint64_t file_size(const std::string& path, bool* error) { return genericfilesystem::file_size(bpath(path), error); }

std::uint64_t file_size(const bpath& path, bool* error) {
  clear_flag(error);
  boost::system::error_code ec;
  const boost::uintmax_t n = bfs::file_size(path, ec);
  if (ec) {
    set_flag(error);
    log_access_error(path.string(), ec.message());
    return 0;
  }
  return static_cast<std::uint64_t>(n);
}

std::uint64_t folder_size(const std::string& path, bool* error) { return genericfilesystem::folder_size(bpath(path), error); }

// All or nothing: any failure discards the sum and gives 0 with the flag raised. Items that are
// neither files nor folders add nothing.
std::uint64_t folder_size(const bpath& path, bool* error) {
  clear_flag(error);
  std::uint64_t total = 0;
  boost::system::error_code ec;
  bfs::recursive_directory_iterator it(path, ec), end;
  if (ec) {
    set_flag(error);
    return 0;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const bpath& p = it->path();
    boost::system::error_code lec;
    // A link adds nothing and is not followed.
    if (it->symlink_status(lec).type() == bfs::symlink_file && !lec) continue;
    bool err = false;
    if (is_regular_file(p, &err)) {
      total += file_size(p, &err);
      if (err) break;
    } else if (err) {
      break;
    } else {
      // Called for its error alone: an item that vanished during the walk passes is_regular_file
      // without a flag and is caught here.
      is_directory(p, &err);
      if (err) break;
    }
  }
  // Tested after the loop too, since a failed increment may turn the iterator into the end and so
  // leave the loop without reaching the test inside.
  if (ec) {
    set_flag(error);
    return 0;
  }
  // An error of the entry checks stops the walk with the iterator still valid.
  if (it != end) {
    set_flag(error);
    return 0;
  }
  return total;
}

bool free_space(const std::string& path, std::uint64_t& out) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) {
    log_fatal("[DBG] Impossible de recuperer le nombre de bytes disponibles");
    return false;
  }
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. On failure out keeps its old value.
  out = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  return true;
}

bpt::ptime creation_time(const bpath& path) { return genericfilesystem::creation_time(path.string()); }

bpt::ptime creation_time(const std::string& path) {
  bool err = false;
  is_directory(path, &err);  // logs a missing path
  if (err) return bpt::ptime(bpt::not_a_date_time);
  std::int64_t ticks = 0;
  // Zero ticks count as an unknown time. The is_directory call above does not limit this to
  // folders: a file answers false without an error and goes on.
  if (!oscompat::get_creation_filetime(path, ticks) || ticks == 0) return bpt::ptime(bpt::not_a_date_time);
  return from_filetime(ticks);
}

bpt::ptime last_write_time(const std::string& path) { return genericfilesystem::last_write_time(bpath(path)); }

bpt::ptime last_write_time(const bpath& path) {
  boost::system::error_code ec;
  const std::time_t t = bfs::last_write_time(path, ec);
  if (ec) {
    log_access_error(path.string(), ec.message());
    return bpt::ptime(bpt::not_a_date_time);
  }
  return epoch_seconds_to_ptime(static_cast<std::int64_t>(t));
}

file_stamp stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The time is in nanoseconds since 1970: 2 s and 5 ns give 2000000005. Two writes within one
  // second can thus differ here, though not in last_write_time, which has whole seconds.
  return {true, static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {

// "." and ".." are not hidden, but ".a" and "..a" are.
bool hidden_name(const char* name, std::size_t size) {
  return size > 1 && name[0] == '.' && !(size == 2 && name[1] == '.');
}

// lstat looks at the item itself, so a hidden link counts even when its target is gone.
bool exists_nofollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The general form, for paths with doubled or trailing separators.
bool is_hidden_general(const std::string& path, const std::string& top) {
  const bool path_is_top = path == top;
  std::string current = path;
  for (;;) {
    if (current.empty()) return false;
    const std::string name = filename(current);
    if (hidden_name(name.data(), name.size()) && exists_nofollow(current))
      return !is_dadaz_root(current);
    // When the path is the top itself, only its own name is judged.
    if (path_is_top) return false;
    std::string up = parent_path(current);
    if (up == current) return false;
    current.swap(up);
    // The top is passed as not inside itself, so the climb ends before its name is looked at: a
    // hidden folder above the synced items does not hide them.
    if (!top.empty() && !is_inside(top, current, false)) return false;
  }
}

}  // namespace

bool is_hidden(const std::string& path, const std::string& top) {
  // The names decide; the disk is asked only whether a hidden-looking item really exists.
  if (!detail::plain_shape(path)) return is_hidden_general(path, top);
  // A plain path's parents are its prefixes, each cut at a "/".
  const bool path_is_top = path == top;
  const bool bounded = !top.empty();
  const bool top_slashed = bounded && top.back() == '/';
  // The climb goes on only while end is greater than this. With top "/s/.t" it is 6; for
  // "/s/.t/a/.b/c" end goes from 12 to 10, where ".b" is found and looked up on disk. If it were
  // not there, end would go to 7 and then 5, and the climb would stop without judging ".t".
  const std::size_t top_size = top.size() + (top_slashed ? 0 : 1);  // with its "/"
  // The "/" after the top is required, so "/s/top2" is not under "/s/top". A path outside its top
  // has only its last name judged.
  const bool under_top = bounded && path.size() > top_size &&
                         path.compare(0, top.size(), top) == 0 &&
                         (top_slashed || path[top.size()] == '/');
  std::size_t end = path.size();
  for (;;) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (hidden_name(path.data() + start, end - start) && exists_nofollow(path.substr(0, end)))
      return true;  // a plain path with a hidden name is not the root
    if (path_is_top || slash == std::string::npos) return false;
    // For a slash at 0 the "/" itself is kept, so "/a" climbs to "/"; the next round then finds up
    // equal to end and stops.
    const std::size_t up = slash == 0 ? 1 : slash;
    if (up == end) return false;  // the root: nothing above it
    end = up;
    if (bounded && !(under_top && end > top_size)) return false;
  }
}

// Appends to out without clearing it, each folder before its contents. Errors are silent: what was
// found so far stays, and a subfolder that cannot be opened is listed without its contents.
void list_folder(const std::string& folder, std::vector<std::string>& out, bool recursive) {
  boost::system::error_code ec;
  bfs::directory_iterator it(bpath(folder), ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    out.push_back(it->path().string());
    if (recursive) {
      boost::system::error_code sec;
      // A link is not entered: a link back up the tree would never end.
      if (it->symlink_status(sec).type() == bfs::directory_file && !sec) {
        list_folder(it->path().string(), out, true);
      }
    }
  }
}

namespace detail {

// "/" itself is not plain, as it ends in a separator.
bool plain_shape(const std::string& p) {
  return !p.empty() && p.back() != '/' && p.find("//") == std::string::npos;
}

}  // namespace detail

// Paths of the plain shape are cut as text; the rest (doubled or trailing separators, network
// roots) as Boost cuts them.
std::string parent_path(const std::string& path) {
  if (!detail::plain_shape(path)) return bpath(path).parent_path().string();
  const auto slash = path.rfind('/');
  // A bare name has no parent and gives "", while "/a" gives "/".
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}
std::string parent_path(const bpath& path) { return path.parent_path().string(); }
std::string filename(const std::string& path) {
  if (!detail::plain_shape(path)) return bpath(path).filename().string();
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  return path.substr(path.rfind('/') + 1);
}
std::string filename(const bpath& path) { return path.filename().string(); }
std::string extension(const std::string& path) {
  if (!detail::plain_shape(path)) return bpath(path).extension().string();
  const auto start = path.rfind('/') + 1;
  const auto dot = path.rfind('.');
  // A dot before the last name belongs to a folder: "/a.b/c" has no extension. A name such as ".x"
  // is all extension.
  if (dot == std::string::npos || dot < start) return std::string();
  // "." and ".." have no extension.
  const auto size = path.size() - start;
  // Compares one or two characters, according to the size, so "." and ".." match but "a." does not
  // and has the extension ".".
  if ((size == 1 || size == 2) && dot == path.size() - 1 && path.compare(start, size, "..", size) == 0)
    return std::string();
  return path.substr(dot);
}
std::string extension(const bpath& path) { return path.extension().string(); }

std::string normalise(const std::string& path) { return bpath(path).generic_string(); }

std::string to_native(const std::string& path) {
  bpath p(path);
  p.make_preferred();
  return p.string();
}

// Skips as many elements as base has, without comparing them, so path must lie below base. Base
// "/a/b" counts three ("/", "a", "b"), and "/a/b/c/d" gives "c/d"; an equal path gives "".
std::string relative_path(const std::string& base, const std::string& path) {
  size_t n = 0;
  for (const bpath& e : bpath(base)) {
    if (e != ".") ++n;
  }
  std::string out;
  size_t i = 0;
  for (const bpath& e : bpath(path)) {
    if (i++ < n) continue;
    if (e == ".") continue;
    if (!out.empty()) out += '/';
    out += e.string();
  }
  return out;
}

// Any run of slashes is the root; an empty path is not.
bool is_dadaz_root(const std::string& path) {
  return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

// Judged on the text, without resolving links or "..". The folder "/" becomes empty, so every
// absolute path lies inside it.
bool is_inside(std::string_view folder, std::string_view path, bool when_equal) {
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) return when_equal;
  // The path is longer than the folder by now, so the index is valid. Requiring "/" there keeps
  // "/a/bc" out of "/a/b".
  return path[folder.size()] == '/';
}

}  // namespace genericfilesystem

bool is_file_qt(const std::string& path, bool* error) {
  if (error) *error = false;
  return QFileInfo(QString::fromStdString(path)).isFile();
}

std::vector<std::string> split_path(const boost::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& e : path) out.push_back(e.string());
  return out;
}

std::string long_path_prefix(const std::string& path) { return genericfilesystem::to_native(path); }

// The result ends in "/", so a file name can be appended directly.
std::string temp_folder_path() {
  const std::string dir = oscompat::app_temp_dir();
  oscompat::ensure_private_dir(dir);
  return dir + "/";
}

std::string local_appdata_path() { return oscompat::xdg_data_home(); }

// An empty result means that the folder could not be made ready.
std::string known_links_folder() {
  const std::string dir = oscompat::links_dir();
  return oscompat::ensure_private_dir(dir) ? dir : std::string();
}

// The reverse of from_filetime, to the microsecond. A special value such as not_a_date_time gives
// 0, which creation_time reads as unknown.
std::int64_t ptime_to_filetime(const boost::posix_time::ptime& t) {
  if (t.is_special()) return 0;
  const bpt::time_duration d = t - bpt::ptime(boost::gregorian::date(1970, 1, 1));
  return d.total_microseconds() * 10 + oscompat::kFiletimeEpochOffset;
}
