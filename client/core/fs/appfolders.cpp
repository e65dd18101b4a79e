#include "fs/appfolders.h"
#include "fs/linkguard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "fs/fileinfo.h"
#include "fs/folderholder.h"
#include "fs/namefilters.h"
#include "fs/pathqueries.h"
#include "fs/unreadentries.h"
#include "oscompat/xdgpaths.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/longpaths.h"
#include "runtime/translations.h"

namespace fsys = std::filesystem;

namespace {

const char kLegacyName[] = "Fenwaldtech Dadaz";
const char kMarkerName[] = "migration.done";
// Asked from every thread that needs a folder of the program's data (the log's among them).
std::atomic<bool> g_migration_ran{false};

std::string ensure(const std::string& dir_with_slash) {
  std::string d = dir_with_slash;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  oscompat::ensure_private_dir(d);
  return dir_with_slash;
}

bool exists_nofollow(const std::string& p) {
  std::error_code ec;
  return fsys::exists(fsys::symlink_status(p, ec));
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A file written by the program: created 0600, truncated.
bool write_private_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

void copy_entry(const fsys::path& from, const fsys::path& to) {
  fsys::file_status st = fsys::symlink_status(from);
  if (fsys::is_symlink(st)) {
    std::error_code ec;
    fsys::remove(to, ec);
    fsys::copy_symlink(from, to);
  } else if (fsys::is_directory(st)) {
    copy_folder_recursive(from.string(), to.string());
  } else {
    fsys::copy_file(from, to, fsys::copy_options::overwrite_existing);
  }
}

}  // namespace

namespace appfolders_internal {
std::string legacy_data_folder() { return oscompat::xdg_data_home() + "/" + kLegacyName; }
void reset_migration_guard() { g_migration_ran = false; }
}  // namespace appfolders_internal

// --- paths -----------------------------------------------------------------------------------

std::string app_data_folder() {
  const std::string folder = oscompat::app_data_dir();
  migrate_legacy_folder(appfolders_internal::legacy_data_folder(), folder);
  return ensure(folder + "/");
}

std::string config_folder() { return ensure(app_data_folder() + "Config/"); }
std::string config_db_path() { return config_folder() + "config.db"; }
std::string folderscache_db_path() { return config_folder() + "folderscache.db"; }
std::string statescache_db_path() { return config_folder() + "statescache.db"; }

std::string dumps_folder(bool create) {
  std::string d = app_data_folder() + "Dumps/";
  return create ? ensure(d) : d;
}

std::string log_file_path() { return ensure(app_data_folder() + "Logs/") + "log.txt"; }

QString log_file_qpath() { return QString::fromStdString(log_file_path()); }

std::string updates_folder() {
  ensure(app_data_folder() + "Updates/");
  return app_data_folder() + "Updates";
}

std::string downloads_temp_folder() { return ensure(oscompat::app_temp_dir() + "/Downloads/"); }
std::string uploads_temp_folder() { return ensure(oscompat::app_temp_dir() + "/Uploads/"); }
std::string reports_temp_folder() { return ensure(oscompat::app_temp_dir() + "/Reports/"); }

QString profile_picture_path() {
  return QString::fromStdString(ensure(oscompat::app_temp_dir() + "/") + "profile.png");
}

// --- migration -------------------------------------------------------------------------------

void write_migration_marker(const std::string& folder, const std::string& text) {
  try {
    oscompat::ensure_private_dir(folder);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &local);
    write_private_file(folder + "/" + kMarkerName, std::string(stamp) + " - " + text);
  } catch (...) {
  }
}

void copy_folder_recursive(const std::string& source, const std::string& destination) {
  fsys::create_directories(destination);
  ::chmod(destination.c_str(), 0700);
  for (const fsys::directory_entry& e : fsys::directory_iterator(source)) {
    copy_entry(e.path(), fsys::path(destination) / e.path().filename());
  }
}

void migrate_legacy_folder(const std::string& old_folder, const std::string& new_folder) {
  if (g_migration_ran.exchange(true)) return;
  try {
    if (exists_nofollow(new_folder + "/" + kMarkerName)) return;
    if (!exists_nofollow(old_folder + "/Config/config.db")) {
      write_migration_marker(new_folder, "aucune configuration Fenwaldtech Dadaz a migrer");
      return;
    }
    if (exists_nofollow(new_folder + "/Config/config.db")) {
      write_migration_marker(new_folder,
                             "configuration QueltDadaz deja en place, migration inutile");
      return;
    }
    if (!exists_nofollow(new_folder)) {
      std::error_code ec;
      fsys::rename(old_folder, new_folder, ec);
      if (!ec) {
        ::chmod(new_folder.c_str(), 0700);
        write_migration_marker(new_folder, "dossier Fenwaldtech Dadaz renomme");
        return;
      }
    }
    oscompat::ensure_private_dir(new_folder);
    for (const fsys::directory_entry& e : fsys::directory_iterator(old_folder)) {
      std::string name = e.path().filename().string();
      std::string lower = lower_ascii(name);
      if (lower == "bin" || lower == "logs" || lower == "dumps") continue;
      copy_entry(e.path(), fsys::path(new_folder) / name);
    }
    write_migration_marker(new_folder, "contenu de Fenwaldtech Dadaz copie");
  } catch (...) {
    // The marker stays missing; the next start tries again.
  }
}

// --- clean-up --------------------------------------------------------------------------------

std::string legacy_temp_folder() { return oscompat::xdg_cache_home() + "/Corvane"; }

void remove_legacy_temp_folder() {
  std::error_code ec;
  // remove_all removes links themselves, never what they point to.
  fsys::remove_all(legacy_temp_folder(), ec);
  if (!ec) {
    log_info(
        "[FS] fichiers temporaires ont \xef\xbf\xbd"
        "t\xef\xbf\xbd supprim\xef\xbf\xbd");
  } else {
    log_error("[FS] impossible de supprimer les fichiers temporaires");
  }
}

namespace {

// The creation time of a file as local time; its last write time when the file system keeps
// no creation time.
QDateTime local_creation_time(const std::string& path) {
  boost::posix_time::ptime t = genericfilesystem::creation_time(path);
  if (t.is_not_a_date_time()) t = genericfilesystem::last_write_time(path);
  if (t.is_not_a_date_time()) return QDateTime();
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  const qint64 ms = (t - epoch).total_milliseconds();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}

}  // namespace

void purge_temp_transfer_files() {
  const QDateTime now = QDateTime::currentDateTime();
  const int kDays = 7;
  const std::string folders[] = {downloads_temp_folder(), uploads_temp_folder()};
  log_info(QString("[FS] suppression des fichiers temporaires (>%1  jours)").arg(kDays));
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (fsys::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // Plain files only: no folder, no link, no hidden file.
      if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
      const std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      const QDateTime created = local_creation_time(it->path().string());
      if (!created.isValid()) continue;
      const qint64 days = created.date().daysTo(now.date());
      if (days < kDays) continue;
      const QString q_folder = QString::fromStdString(folder);
      const QString q_name = QString::fromStdString(name);
      std::error_code rec;
      if (fsys::remove(it->path(), rec) && !rec) {
        log_info(
            QString("[FS] suppression de \"%1/%2\" (%3 jours)").arg(q_folder, q_name).arg(days));
      } else {
        log_error(QString("[FS] impossible de supprimer de \"%1/%2\" (%3 jours)")
                      .arg(q_folder, q_name)
                      .arg(days));
      }
    }
  }
}

// --- task folders ----------------------------------------------------------------------------

namespace appfolders_internal {

bool check_task_folder(const std::string& folder, std::string& body) {
  // No handle of ours may pin the folder while it is checked.
  folderholder::instance().hold(folder);
  folderholder::instance().release(folder);
  if (genericfilesystem::exists(folder)) return false;
  log_error(get_message("CV2_TASK_DIRECTORY_NOT_FOUND", folder));
  body += get_message("CV_GUI_TASK_DIRECTORIES_NOT_FOUND3", folder);
  return true;
}

void report_missing_task_folders(int missing, const std::string& body) {
  if (missing == 0) return;
  std::string message;
  if (missing == 1) {
    message = get_message("CV_GUI_TASK_DIRECTORY_NOT_FOUND") + body +
              get_message("CV_GUI_TASK_DIRECTORY_NOT_FOUND2");
  } else {
    message = get_message("CV_GUI_TASK_DIRECTORIES_NOT_FOUND") + body +
              get_message("CV_GUI_TASK_DIRECTORIES_NOT_FOUND2");
  }
  applogger::instance()->log(message, 0, guilogging::ERROR_TEXT);
}

}  // namespace appfolders_internal

// --- local listing ---------------------------------------------------------------------------

namespace {

// A folder whose content cannot be read, or cannot be examined: its caller leaves it out and
// names it among the entries it could not read, never among the gone. Only the listed root
// itself fails the listing.
struct unreadable_folder : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Folders deeper than this are read by path, so a deep tree never holds a descriptor per level.
constexpr int kDeepestHeldFolder = 64;

struct listed_entry {
  std::string name;
  unsigned char type;
};

struct dir_closer {
  void operator()(DIR* d) const { ::closedir(d); }
};

FileInfoCustom* listed_file(std::string name, const std::string& entry, const struct stat& st,
                            FolderInfoCustom* parent, listed_paths paths) {
  auto* f = new FileInfoCustom();
  f->name = std::move(name);
  if (paths == listed_paths::all) f->local_path = QString::fromStdString(entry);
  f->parent = parent;
  f->modification.set_time(epoch_seconds_to_ptime(static_cast<std::int64_t>(st.st_mtime)));
  f->size = static_cast<std::uint64_t>(st.st_size);
  return f;
}

void log_vanished(const std::string& entry) {
  log_error(get_message("CV2_PATH_ACCESS_ERROR", entry,
                        "Impossible de rcuperer les informations du path car il n'existe pas"));
}

FolderInfoCustom* list_open_folder(int fd, const std::string& path, FolderInfoCustom* parent,
                                   int depth, listed_paths paths);

// The user is told once per run of the program of each folder left out unread.
void tell_unread_once(const std::string& path, const char* why) {
  static std::mutex mutex;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> g(mutex);
    if (!told.insert(path).second) return;
  }
  log_error(get_message("CV2_LOCAL_LISTING_ERROR", "API", path, why));
  applogger::instance()->log(get_message("CV_GUI_FOLDER_NOT_READABLE", path), 4, guilogging::ERROR_TEXT);
}

// A sub-folder that cannot be read stays out of the listing, named among the unread.
void leave_unread(std::vector<std::string>& unread, const std::string& name, const std::string& entry,
                  const char* why) {
  unread.push_back(name);
  tell_unread_once(entry, why);
}

// Whether an entry that could not be examined is gone: only "no such file" and "not a folder"
// say so. Any other error (rights above all) says nothing of it, so its folder's content is
// unknown.
void examine_failed(const std::string& entry, const std::string& folder) {
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) {
    log_vanished(entry);
    return;
  }
  throw unreadable_folder(std::string(std::strerror(err)) + ": \"" + folder + "\"");
}

// A sub-folder: listed unless it is ignored (null then); one that cannot be read is left out
// unread (null too).
FolderInfoCustom* list_subfolder(int at, const std::string& name, const std::string& entry,
                                 FolderInfoCustom* folder, int depth, std::vector<std::string>& unread,
                                 listed_paths paths) {
  if (is_ignored_path_remote(entry)) {
    log_error("[API] fona=" + entry + " Folder is ignored for upload");
    return nullptr;
  }
  const int fd = ::openat(at, at == AT_FDCWD ? entry.c_str() : name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(at, at == AT_FDCWD ? entry.c_str() : name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      examine_failed(entry, folder->local_path.toStdString());  // gone meanwhile, or not searchable
      return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) return nullptr;  // replaced meanwhile by something else
    leave_unread(unread, name, entry, std::strerror(err));
    return nullptr;
  }
  try {
    return list_open_folder(fd, entry, folder, depth + 1, paths);
  } catch (const unreadable_folder& e) {
    leave_unread(unread, name, entry, e.what());
    return nullptr;
  }
}

void add_subfolder(int at, const std::string& name, const std::string& entry,
                   FolderInfoCustom* folder, int depth, std::vector<std::string>& unread,
                   listed_paths paths) {
  if (FolderInfoCustom* sub = list_subfolder(at, name, entry, folder, depth, unread, paths))
    folder->folders.push_back(sub);
}

// Threads that list the sub-folders of a listed folder side by side: a listing is mostly one
// system call per entry, and a start over a large tree waits for it.
std::size_t listing_threads() {
  constexpr std::size_t kMost = 4;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  std::size_t n = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cpus))
                                                                 : std::thread::hardware_concurrency();
  return std::max<std::size_t>(1, std::min(n, kMost));
}

struct subfolder_entry {
  std::string name;
  std::string entry;
};

// The sub-folders, listed by a few threads, join the folder in the order given, as one thread
// listing them in turn would leave it: the first failure in that order fails the folder.
void add_subfolders_side_by_side(int at, const std::vector<subfolder_entry>& subs, FolderInfoCustom* folder,
                                 int depth, std::vector<std::string>& unread, listed_paths paths) {
  struct outcome {
    std::unique_ptr<FolderInfoCustom> listed;
    std::vector<std::string> unread;
    std::exception_ptr failed;
  };
  std::vector<outcome> out(subs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < subs.size();) {
      try {
        out[i].listed.reset(list_subfolder(at, subs[i].name, subs[i].entry, folder, depth, out[i].unread, paths));
      } catch (...) {
        out[i].failed = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(listing_threads(), subs.size()) - 1;
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to spare: fewer list it
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (outcome& o : out) {
    if (o.failed) std::rethrow_exception(o.failed);
    if (o.listed) folder->folders.push_back(o.listed.release());
    for (std::string& name : o.unread) unread.push_back(std::move(name));
  }
}

// Read from names the listing has anyway: a start needs no look of its own into each folder to
// know whether its marker is there.
void note_marker(FolderInfoCustom& folder, const std::string& name) {
  const long long id = marker_folder_id(name);
  if (id > 0) folder.listed_marker = folder.listed_marker == 0 ? id : -1;
}

// The entries of one folder into its record (fd is the open folder, taken over).
FolderInfoCustom* list_open_folder(int fd, const std::string& path, FolderInfoCustom* parent,
                                   int depth, listed_paths paths) {
  std::unique_ptr<DIR, dir_closer> dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    throw unreadable_folder(std::string(std::strerror(err)) + ": \"" + path + "\"");
  }
  std::unique_ptr<FolderInfoCustom> folder(new FolderInfoCustom());
  folder->name = genericfilesystem::filename(path);
  folder->local_path = QString::fromStdString(path);
  folder->parent = parent;
  if (parent) folder->parent_id = parent->id;

  // One directory read first.
  std::vector<listed_entry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0)
        throw unreadable_folder(std::string(std::strerror(errno)) + ": \"" + path + "\"");
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    entries.push_back(listed_entry{n, e->d_type});
  }
  // Entries are reached through the open folder: one system call each, no path walk.
  int at = ::dirfd(dir.get());
  if (depth >= kDeepestHeldFolder) {
    dir.reset();
    at = AT_FDCWD;
  }
  const std::string prefix = path == "/" ? path : path + "/";
  std::vector<std::string> unread;
  // The listed folder's own sub-folders are listed side by side once its files are.
  const bool side_by_side = depth == 0 && at != AT_FDCWD;
  std::vector<subfolder_entry> subs;
  auto sub_folder = [&](listed_entry& e, const std::string& entry) {
    if (side_by_side)
      subs.push_back(subfolder_entry{e.name, entry});
    else
      add_subfolder(at, e.name, entry, folder.get(), depth, unread, paths);
  };
  for (listed_entry& e : entries) {
    const std::string entry = prefix + e.name;
    const char* where = at == AT_FDCWD ? entry.c_str() : e.name.c_str();
    if (e.type == DT_DIR) {
      sub_folder(e, entry);
      continue;
    }
    if (e.type != DT_REG && e.type != DT_LNK && e.type != DT_UNKNOWN) continue;  // pipes, devices
    struct stat st {};
    if (::fstatat(at, where, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      examine_failed(entry, path);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is neither followed nor synchronised, whatever it names.
      linkguard::tell_once(entry);
    } else if (S_ISREG(st.st_mode)) {
      if (e.name[0] == '.') note_marker(*folder, e.name);
      if (!is_ignored_path_self(entry, false))
        folder->files.push_back(listed_file(std::move(e.name), entry, st, folder.get(), paths));
    } else if (S_ISDIR(st.st_mode)) {
      sub_folder(e, entry);
    }
  }
  if (subs.size() == 1)
    add_subfolder(at, subs[0].name, subs[0].entry, folder.get(), depth, unread, paths);
  else if (!subs.empty())
    add_subfolders_side_by_side(at, subs, folder.get(), depth, unread, paths);
  unreadentries::set(path, std::move(unread));
  return folder.release();
}

FolderInfoCustom* list_local_folder(const std::string& path, FolderInfoCustom* parent,
                                    listed_paths paths) {
  bool err = false;
  if (!genericfilesystem::exists(path, &err) || err) {
    log_error(get_message("CV2_FOLDER_NOT_FOUND", path));
    return nullptr;
  }
  if (!genericfilesystem::is_directory(path, &err) || err) {
    log_error(get_message("CV2_INVALID_FOLDER", path));
    return nullptr;
  }
  if (is_ignored_path_remote(path)) {
    log_error("[API] fona=" + path + " Folder is ignored for upload");
    return nullptr;
  }
  try {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw unreadable_folder(std::string(std::strerror(errno)) + ": \"" + path + "\"");
    return list_open_folder(fd, path, parent, 0, paths);
  } catch (const std::exception& e) {
    log_error(get_message("CV2_LOCAL_LISTING_ERROR", "API", path, e.what()));
    return nullptr;
  }
}

}  // namespace

FolderInfoCustom* get_local_folder_info(const std::wstring& path, FolderInfoCustom* parent) {
  return list_local_folder(wstring_to_utf8(path), parent, listed_paths::all);
}

FolderInfoCustom* get_local_folder_info(const std::string& path, listed_paths paths) {
  return list_local_folder(path, nullptr, paths);
}

void fill_listed_file_paths(FolderInfoCustom* listing) {
  if (!listing) return;
  const QString prefix = listing->local_path == QLatin1String("/") ? listing->local_path
                                                                  : listing->local_path + QLatin1Char('/');
  for (FileInfoCustom* f : listing->files)
    if (f && f->local_path.isEmpty()) f->local_path = prefix + QString::fromStdString(f->name);
  for (FolderInfoCustom* sub : listing->folders) fill_listed_file_paths(sub);
}

// --- too-long paths --------------------------------------------------------------------------

bool collect_too_long_paths(FolderInfoCustom* folder, const std::string& path,
                            std::vector<std::string>* collector) {
  if (!folder) return false;
  bool found = false;
  if (check_path_length(path)) {
    if (!collector) return true;
    collector->push_back(genericfilesystem::to_native(path));
    found = true;
  }
  for (FileInfoCustom* f : folder->files) {
    const std::string p = path + "/" + f->name;
    if (check_path_length(p)) {
      if (!collector) return true;
      collector->push_back(genericfilesystem::to_native(p));
      found = true;
    }
  }
  for (FolderInfoCustom* sub : folder->folders) {
    if (collect_too_long_paths(sub, path + "/" + sub->name, collector)) {
      if (!collector) return true;
      found = true;
    }
  }
  return found;
}
