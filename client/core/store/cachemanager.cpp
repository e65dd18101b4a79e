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

// The calling thread's batches: how deep they nest, and the files (bits by dbfile) where its
// batch may hold a transaction open.
struct threadbatch {
  int depth = 0;
  unsigned files = 0;
};
thread_local threadbatch t_batch;
// The files (bits by dbfile) whose storeturn the calling thread holds.
thread_local unsigned t_turns = 0;

unsigned bit_of(dbfile file) { return 1u << static_cast<int>(file); }
}  // namespace

storebatch::storebatch() { ++t_batch.depth; }

storebatch::~storebatch() {
  if (--t_batch.depth > 0 || !t_batch.files) return;
  const unsigned files = t_batch.files;
  t_batch.files = 0;
  if (g_instance) g_instance->end_batch(files);
}

storeturn::storeturn(dbfile file) : file_(file), lock_(cachemanager::getInstance()->lock_for_operation(file)) {
  t_turns |= bit_of(file_);
}

storeturn::~storeturn() { t_turns &= ~bit_of(file_); }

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
  // What a batch holds open was written as the operations reported: it is kept.
  for (dbfile file : {dbfile::folderscache, dbfile::statescache, dbfile::config}) {
    keptconnection& k = kept_of(file);
    if (k.db && k.batch_owner != std::thread::id()) commit_batch(file);
    drop_connection(file);
  }
}

void cachemanager::drop_connection(dbfile file) {
  keptconnection& k = kept_of(file);
  // A statement left unfinalized would keep the closed connection, and its file, open.
  k.statements.finalize_all();
  // Whatever closes it, the file goes back to the rollback journal it is stored in; a statement
  // some operation left unfinished holds no lock once reset, so it does not stop that. A store
  // the start-up found unusable is kept as it is, mode included.
  if (usable_ && k.db && holds_file_at_path(file)) {
    for (sqlite3_stmt* st = sqlite3_next_stmt(k.db, nullptr); st; st = sqlite3_next_stmt(k.db, st)) sqlite3_reset(st);
    if (!sqlite3_get_autocommit(k.db)) sqlite3_exec(k.db, "ROLLBACK", nullptr, nullptr, nullptr);
    cachedb::leave_write_ahead_log(k.db);
  }
  cachedb::close_database(k.db);
  k = keptconnection();
}

void cachemanager::end_batch(unsigned files) {
  const auto me = std::this_thread::get_id();
  for (dbfile file : {dbfile::folderscache, dbfile::statescache, dbfile::config}) {
    if (!(files & bit_of(file))) continue;
    std::lock_guard<std::mutex> locker(lock_of(file));
    if (kept_of(file).db && kept_of(file).batch_owner == me) commit_batch(file);
  }
}

bool cachemanager::flush_to_disk(dbfile file) {
  std::unique_lock<std::mutex> locker = lock_unless_turn(file);
  if (closed_.load()) return false;
  if (!usable_) return true;
  if (!connection_of(file)) return false;
  // A checkpoint cannot run inside a transaction.
  if (kept_of(file).batch_owner == std::this_thread::get_id()) commit_batch(file);
  sqlite3* db = connection_of(file);
  if (!db) return false;
  int logged = 0, moved = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &moved);
  return rc == SQLITE_OK && moved >= logged;
}

void cachemanager::commit_batch(dbfile file) {
  keptconnection& k = kept_of(file);
  k.batch_owner = std::thread::id();
  if (!cachedb::commit_transaction(k.db)) {
    storelog::error("[CCH] Les ecritures groupees n'ont pas pu etre enregistrees dans " + path_of(file) +
                    " (error=\"" + cachedb::error_text(k.db) + "\").");
    cachedb::rollback_transaction(k.db);
  }
  if (k.close_after_batch) drop_connection(file);
}

std::unique_lock<std::mutex> cachemanager::lock_for_operation(dbfile file) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> own(lock_of(file));
  const std::thread::id owner = kept_of(file).batch_owner;
  if (owner == std::thread::id() || owner == me) return own;
  // The earlier files' locks cannot be taken while this one is held (lock order).
  own.unlock();
  const int last = static_cast<int>(file);
  std::unique_lock<std::mutex> held[3];
  for (int i = 0; i <= last; ++i) held[i] = std::unique_lock<std::mutex>(lock_of(static_cast<dbfile>(i)));
  const std::thread::id now = kept_of(file).batch_owner;
  if (now != std::thread::id() && now != me) {
    for (int i = 0; i <= last; ++i) {
      if (kept_[i].db && kept_[i].batch_owner == now) commit_batch(static_cast<dbfile>(i));
    }
  }
  return std::move(held[last]);
}

std::unique_lock<std::mutex> cachemanager::lock_unless_turn(dbfile file) {
  if (t_turns & bit_of(file)) return {};
  return lock_for_operation(file);
}

bool cachemanager::holds_file_at_path(dbfile file) {
  const keptconnection& k = kept_of(file);
  struct stat now;
  // The kept connection holds its file open, so a file deleted or replaced under it keeps its
  // inode busy: another inode at the path means another file.
  return k.db && ::stat(path_of(file).c_str(), &now) == 0 && now.st_dev == k.device && now.st_ino == k.inode;
}

sqlite3* cachemanager::connection_of(dbfile file) {
  keptconnection& k = kept_of(file);
  const std::string& path = path_of(file);
  if (holds_file_at_path(file)) return k.db;
  // The log beside the path still holds the old file's last commits: they are moved into the
  // old file and the log emptied, or the file now at the path would be read through them.
  if (k.db) {
    if (!sqlite3_get_autocommit(k.db)) sqlite3_exec(k.db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(k.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  drop_connection(file);
  sqlite3* db = cachedb::open_database(path);
  if (!db) return nullptr;
  // A store the start-up found unusable is kept as it is, mode included, and a log a kill left
  // beside it is not moved into it.
  if (usable_)
    cachedb::use_write_ahead_log(db);
  else
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  struct stat now;
  if (::stat(path.c_str(), &now) != 0) {
    cachedb::close_database(db);
    return nullptr;
  }
  k.db = db;
  k.device = now.st_dev;
  k.inode = now.st_ino;
  return db;
}

sqlite3* cachemanager::begin_operation(dbfile file) {
  sqlite3* db = connection_of(file);
  if (!db) return nullptr;
  keptconnection& k = kept_of(file);
  const auto me = std::this_thread::get_id();
  if (t_batch.depth > 0) {
    if (k.batch_owner != me && sqlite3_get_autocommit(db) &&
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK) {
      k.batch_owner = me;
      t_batch.files |= bit_of(file);
    }
    if (k.batch_owner == me) cachedb::join_batch(db);
  }
  cachedb::use_kept_statements(db, &k.statements);
  return db;
}

void cachemanager::end_operation(dbfile file) {
  keptconnection& k = kept_of(file);
  const int left_open = cachedb::leave_batch();
  cachedb::use_kept_statements(nullptr, nullptr);
  if (!k.db) return;
  const bool batch = k.batch_owner == std::this_thread::get_id();
  if (batch) {
    for (int i = 0; i < left_open; ++i) cachedb::undo_savepoint(k.db);
    if (sqlite3_get_autocommit(k.db)) {
      // SQLite ended the transaction itself (some errors roll all of it back): the batch's
      // earlier writes went with it.
      k.batch_owner = std::thread::id();
      storelog::error("[CCH] Les ecritures groupees dans " + path_of(file) + " ont ete annulees (error=\"" +
                      cachedb::error_text(k.db) + "\").");
    }
  }
  bool unfinished = false;
  for (sqlite3_stmt* st = sqlite3_next_stmt(k.db, nullptr); st && !unfinished; st = sqlite3_next_stmt(k.db, st))
    unfinished = !k.statements.holds(st) || sqlite3_stmt_busy(st);
  if (unfinished) {
    // A statement left running would hold a commit back.
    for (sqlite3_stmt* st = sqlite3_next_stmt(k.db, nullptr); st; st = sqlite3_next_stmt(k.db, st)) sqlite3_reset(st);
    if (k.batch_owner != std::thread::id()) {
      // Committed with the batch's other files, in their order.
      k.close_after_batch = true;
      return;
    }
    drop_connection(file);
    return;
  }
  if (!batch && !sqlite3_get_autocommit(k.db)) sqlite3_exec(k.db, "ROLLBACK", nullptr, nullptr, nullptr);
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
