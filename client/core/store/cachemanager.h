#pragma once
// The store: one process-wide object through which the program reaches its three databases
// (config.db, folderscache.db, statescache.db). Each operation locks its file's mutex, opens a
// fresh connection, runs one statement function (store/cachedb.h), closes the connection.
//
// Adding an operation (in its own store/*.cpp; declare it below in its section):
//
//   bool cachemanager::setSomething(int task_id, const std::string& name) {
//     return run(dbfile::config, false, [&](sqlite3* db) {
//       return cachedb::exec_statement("UPDATE t SET name=? WHERE id=?", db, {name, task_id});
//     });
//   }
//
//   - run(file, empty, fn [, cch_name]): the per-call pattern. Locks the file (scoped, held
//     across open, statements and close), opens a fresh connection, returns fn(db). When the
//     file cannot be opened, returns `empty` without calling fn; with cch_name it also logs
//     "[CCH] Impossible de trouver la base de donnee pour <cch_name>." at ERROR.
//   - run_write(file, fn [, cch_name]): the same inside one transaction: fn(db) -> bool; true
//     commits ("COMMIT" under the busy rule), false rolls back; the result is whether it was
//     committed.
//   - Statement helpers with bound values, the busy rule and the transaction guard are in
//     store/cachedb.h. Every value goes through a bound parameter; only fixed texts (table
//     names chosen by the code, schema and version texts) are written into a statement.
//   - No operation calls another operation while it holds a lock. Lock order, when the start-up
//     holds several: folderscache, statescache, config.
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

#include <string>
#include <utility>

#include "store/cachedb.h"

struct sqlite3;

enum class dbfile { folderscache, statescache, config };

class cachemanager {
 public:
  // The process-wide store; the first call creates it and runs the start-up (initialise)
  // before publishing it. The first call must come from one thread before others use it.
  static cachemanager* getInstance();
  // Destroys the store; no operation may be running or start meanwhile.
  static void dropInstance();

  const std::string& path_of(dbfile file) const;
  QMutex& lock_of(dbfile file);

  // The per-call pattern (see above).
  template <class R, class Fn>
  R run(dbfile file, R empty, Fn&& fn, const char* cch_name = nullptr) {
    QMutexLocker locker(&lock_of(file));
    sqlite3* db = cachedb::open_database(path_of(file));
    if (!db) {
      if (cch_name) log_cch_open_failure(cch_name);
      return empty;
    }
    struct closer {
      sqlite3* db;
      ~closer() { cachedb::close_database(db); }
    } close_at_end{db};
    return std::forward<Fn>(fn)(db);
  }

  template <class Fn>
  bool run_write(dbfile file, Fn&& fn, const char* cch_name = nullptr) {
    return run(file, false,
               [&](sqlite3* db) {
                 cachedb::transaction tr(db);
                 if (!std::forward<Fn>(fn)(db)) return false;
                 return tr.commit();
               },
               cch_name);
  }

  // The task-relative form of a path as the folder caches know it: relative to the task's
  // local root when the folder-tree registry knows the task, else the path unchanged.
  static QString relativeTaskPath(int task_id, const QString& path);

  // --- store start-up ----------------------------------------------------------------------
  // Brings the three files into a usable state; run by the first getInstance under all three
  // locks.
  void initialise();

  // --- folder caches (store/foldercache.cpp) -----------------------------------------------

  // --- event numbers -----------------------------------------------------------------------

  // --- configuration, tasks, properties ----------------------------------------------------

  // --- path states -------------------------------------------------------------------------

  // --- folder sync types and path queries --------------------------------------------------

  // --- pending sync changes ----------------------------------------------------------------

 private:
  cachemanager();
  ~cachemanager() = default;
  cachemanager(const cachemanager&) = delete;
  cachemanager& operator=(const cachemanager&) = delete;

  static void log_cch_open_failure(const char* name);

  QMutex folderscache_lock_;
  std::string folderscache_path_;
  QMutex statescache_lock_;
  std::string statescache_path_;
  QMutex config_lock_;
  std::string config_path_;
};
