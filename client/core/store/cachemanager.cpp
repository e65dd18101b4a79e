#include "store/cachemanager.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>

#include "fs/appfolders.h"
#include "fs/folderlistsmanager.h"
#include "runtime/corvaneexception.h"
#include "store/storelog.h"

namespace {
cachemanager* g_instance = nullptr;
}

cachemanager::cachemanager()
    : folderscache_path_(folderscache_db_path()),
      statescache_path_(statescache_db_path()),
      config_path_(config_db_path()) {}

cachemanager* cachemanager::getInstance() {
  if (!g_instance) {
    auto* made = new cachemanager();
    made->initialise();
    g_instance = made;
  }
  return g_instance;
}

void cachemanager::dropInstance() {
  delete g_instance;
  g_instance = nullptr;
}

const std::string& cachemanager::path_of(dbfile file) const {
  switch (file) {
    case dbfile::folderscache:
      return folderscache_path_;
    case dbfile::statescache:
      return statescache_path_;
    case dbfile::config:
      break;
  }
  return config_path_;
}

std::mutex& cachemanager::lock_of(dbfile file) {
  switch (file) {
    case dbfile::folderscache:
      return folderscache_lock_;
    case dbfile::statescache:
      return statescache_lock_;
    case dbfile::config:
      break;
  }
  return config_lock_;
}

void cachemanager::close_for_exit() {
  // The locks in the start-up's order: every operation in progress ends first.
  std::lock_guard<std::mutex> a(folderscache_lock_);
  std::lock_guard<std::mutex> b(statescache_lock_);
  std::lock_guard<std::mutex> c(config_lock_);
  closed_ = true;
  close_connections();
}

cachemanager::~cachemanager() { close_connections(); }

void cachemanager::close_connections() {
  for (keptconnection& k : kept_) {
    cachedb::close_database(k.db);
    k = keptconnection();
  }
}

sqlite3* cachemanager::connection_of(dbfile file) {
  keptconnection& k = kept_of(file);
  const std::string& path = path_of(file);
  struct stat now;
  const bool exists = ::stat(path.c_str(), &now) == 0;
  // The kept connection holds its file open, so a file deleted or replaced under it keeps its
  // inode busy: another inode at the path means another file.
  if (k.db && exists && now.st_dev == k.device && now.st_ino == k.inode) return k.db;
  cachedb::close_database(k.db);
  k = keptconnection();
  sqlite3* db = cachedb::open_database(path);
  if (!db) return nullptr;
  if (::stat(path.c_str(), &now) != 0) {
    cachedb::close_database(db);
    return nullptr;
  }
  k.db = db;
  k.device = now.st_dev;
  k.inode = now.st_ino;
  return db;
}

void cachemanager::end_operation(dbfile file) {
  keptconnection& k = kept_of(file);
  if (!k.db) return;
  if (sqlite3_next_stmt(k.db, nullptr) != nullptr) {
    cachedb::close_database(k.db);
    k = keptconnection();
    return;
  }
  if (!sqlite3_get_autocommit(k.db)) sqlite3_exec(k.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void cachemanager::log_cch_open_failure(const char* name) {
  storelog::error(std::string("[CCH] Impossible de trouver la base de donnee pour ") + name + ".");
}

QString cachemanager::relativeTaskPath(int task_id, const QString& path) {
  const std::string root = folderlistsmanager::get_instance()->get_root_path(task_id);
  QString result = path;
  if (!root.empty()) result = QDir(QString::fromStdString(root)).relativeFilePath(path);
  // A backslash is an ordinary character of a local name here, so it is kept.
  return result;
}

qint64 cachemanager::taskRootId(int task_id) {
  try {
    return folderlistsmanager::get_instance()->get_root_folder_id(task_id, false);
  } catch (const corvaneexception&) {
    return 0;
  }
}
