#include "fs/appfolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "oscompat/xdgpaths.h"

namespace fsys = std::filesystem;

namespace {

const char kLegacyName[] = "Fenwaldtech Dadaz";
const char kMarkerName[] = "migration.done";
bool g_migration_ran = false;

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
    std::tm local {};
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
  if (g_migration_ran) return;
  g_migration_ran = true;
  try {
    if (exists_nofollow(new_folder + "/" + kMarkerName)) return;
    if (!exists_nofollow(old_folder + "/Config/config.db")) {
      write_migration_marker(new_folder, "aucune configuration Fenwaldtech Dadaz a migrer");
      return;
    }
    if (exists_nofollow(new_folder + "/Config/config.db")) {
      write_migration_marker(new_folder, "configuration QueltDadaz deja en place, migration inutile");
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
