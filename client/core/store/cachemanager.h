#pragma once
// The store: one process-wide object through which the program reaches its three databases
// (config.db, folderscache.db, statescache.db). Each operation locks its file's mutex, runs one
// statement function (store/cachedb.h) on the file's connection and leaves it as a fresh one
// would be. The connection stays open between operations (opening one per call cost more than
// most statements); it is opened again when the file on disk is no longer the one it holds.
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
//     across the statements), takes the file's connection, returns fn(db). When the
//     file cannot be opened, returns `empty` without calling fn; with cch_name it also logs
//     "[CCH] Impossible de trouver la base de donnee pour <cch_name>." at ERROR. The result
//     type is that of `empty`, or name it: run<qint64>(file, 0, fn), run<T*>(file, nullptr, fn).
//   - run_write(file, fn [, cch_name]): the same inside one transaction: fn(db) -> bool; true
//     commits ("COMMIT" under the busy rule), false rolls back; the result is whether it was
//     committed.
//   - Statement helpers with bound values, the busy rule and the transaction guard are in
//     store/cachedb.h. Every value goes through a bound parameter; only fixed texts (table
//     names chosen by the code, schema and version texts) are written into a statement.
//   - No operation calls another operation while it holds a lock. Lock order, when the start-up
//     holds several: folderscache, statescache, config.
//   - A storebatch on the thread (below) makes its operations join one transaction per file;
//     an operation's own transaction is then a savepoint of it, so nothing changes for fn.
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/cachedb.h"
#include "store/cachedb_eventnumbers.h"
#include "store/cachedb_states.h"
#include "store/cachedb_settings.h"
#include "store/configuration.h"
#include "store/overlaystatus.h"

#include <QSet>

struct sqlite3;
class FileInfoCustom;
class FolderInfoCustom;
class RemoteEventEntity;
class syncchange;

enum class dbfile { folderscache, statescache, config };

// The store writes of one event's handling (or of one batch of events), made durable together:
// while one lives on a thread, that thread's operations on a file join one transaction, committed
// when the thread's outermost storebatch ends; one sync to disk per file rather than per
// operation. An operation that fails still undoes only its own writes. Another thread's
// operation on the file commits the batch's writes first, so no other thread reads or builds on
// writes a kill could still take back. The transaction begins at the first operation on a file,
// never when the batch is made.
class storebatch {
 public:
  storebatch();
  ~storebatch();
  storebatch(const storebatch&) = delete;
  storebatch& operator=(const storebatch&) = delete;
};

// A thread's turn on one file, taken now for operations on that file the thread runs later:
// while it lasts, every other thread's operation on the file waits. Store writes decided under
// another lock (the folder trees') take the turn before that lock is released, so they reach
// the file in the order of the changes they record. Only operations on that file may run
// while the turn is held (the lock order).
class storeturn {
 public:
  explicit storeturn(dbfile file);
  ~storeturn();
  storeturn(const storeturn&) = delete;
  storeturn& operator=(const storeturn&) = delete;

 private:
  dbfile file_;
  std::unique_lock<std::mutex> lock_;
};

class cachemanager {
 public:
  // The process-wide store; the first call creates it and runs the start-up (initialise)
  // before publishing it. The first call must come from one thread before others use it.
  static cachemanager* getInstance();
  // Destroys the store; no operation may be running or start meanwhile.
  static void dropInstance();

  const std::string& path_of(dbfile file) const;
  std::mutex& lock_of(dbfile file);

  // The per-call pattern (see above).
  template <class R, class Fn>
  R run(dbfile file, R empty, Fn&& fn, const char* cch_name = nullptr) {
    std::unique_lock<std::mutex> locker = lock_unless_turn(file);
    if (closed_.load()) return empty;  // the program is leaving: nothing is opened any more
    sqlite3* db = begin_operation(file);
    if (!db) {
      if (cch_name) log_cch_open_failure(cch_name);
      return empty;
    }
    struct ender {
      cachemanager* store;
      dbfile file;
      ~ender() { store->end_operation(file); }
    } end_at_exit{this, file};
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

  // Before the program exits (a restart): waits for the operations in progress, then every
  // later operation answers as for a file it cannot open, without opening or writing anything.
  // For good: the files may then be deleted or taken over by the next process.
  void close_for_exit();
  bool closed_for_exit() const { return closed_.load(); }

  // The task-relative form of a path as the folder caches know it: relative to the task's
  // local root when the folder-tree registry knows the task, else the path unchanged.
  static QString relativeTaskPath(int task_id, const QString& path);
  // The id of the task's root row, where the path lookups start: the root of the task's tree
  // in the folder-tree registry, which is the task's remote root (see foldertrees.h); 0 when
  // the registry does not know the task.
  static qint64 taskRootId(int task_id);

  // --- store start-up ----------------------------------------------------------------------
  // Brings the three files into a usable state; run by the first getInstance under all three
  // locks.
  void initialise();
  // False when the start-up left the files unusable (damaged, write-protected, or an upgrade
  // that failed); nothing was deleted then, and the start-up stops the tasks.
  bool usable() const { return usable_; }

  // --- folder caches (store/foldercache.cpp) -----------------------------------------------
  // `local` selects the local tree (LocalFolders, LocalFiles), else the remote one. Records
  // passed in stay the caller's; records returned belong to the caller.
  bool add_file(FileInfoCustom* file, int task_id, bool local, bool or_replace);
  bool add_folder(FolderInfoCustom* folder, int task_id, bool local, bool or_replace,
                  bool use_sync_types);
  bool updateFile(FileInfoCustom* file, int task_id, bool local);
  bool updateFolder(FolderInfoCustom* folder, int task_id, bool local);
  bool update_folder_dates(FolderInfoCustom* folder, int task_id, bool local);
  bool renameFolder(int task_id, qint64 folder_id, const std::string& name, bool local);
  bool setFilesGuid(qint64 file_id, const QString& guid);
  bool delete_file(qint64 file_id, int task_id, bool local);
  bool removeFiles(const QList<qint64>& ids, bool local, unsigned* count = nullptr);
  bool delete_folder(qint64 folder_id, int task_id, bool local);
  bool delete_task_caches(int task_id);
  // Empties statescache.db's state and syncdir tables, then the four tree tables.
  void deleteAllCaches();
  bool fileExists(int task_id, qint64 file_id, bool local);
  bool fileExistsByGuid(int task_id, const QString& guid, bool local);
  bool folderExists(int task_id, qint64 folder_id, bool local);
  bool localFolderExists(qint64 folder_id);
  QString getFileGuid(qint64 file_id, int task_id, bool local);
  qint64 getFileParentId(qint64 file_id, int task_id, bool local);
  qint64 getFolderParentId(qint64 folder_id, int task_id, bool local);
  bool getFolderFileIds(int task_id, qint64 folder_id, QList<qint64>& ids, bool local);
  bool getFileWithoutGuid(qint64* file_id);
  int getTaskIdOfFile(qint64 file_id);
  int getTaskIdOfFolder(qint64 folder_id);
  QList<QSharedPointer<FileInfoCustom>> getRemoteFilesMissingLocally(int task_id);
  QList<QSharedPointer<FolderInfoCustom>> getRemoteFoldersMissingLocally(int task_id);
  FolderInfoCustom* get_folder(qint64 folder_id, int task_id, bool local);
  FolderInfoCustom* get_folder_tree(qint64 root_id, int task_id, bool local);

  // --- event numbers (store/cachemanager_eventnumbers.cpp) ---------------------------------
  // An event id below 1 is not stored (true). insert_only: insert; otherwise update the row of
  // (event id, task id) when there is one, insert when not.
  bool addEventNumber(const RemoteEventEntity& event, bool insert_only);
  // Updates the row of (event id, task id), never inserting one for that task; when processed,
  // also marks the event processed for every other task that has no row for it.
  bool saveEventNumber(qint64 event_id, bool processed, int task_id, int attempt,
                       const QDateTime& date, bool force);
  bool updateEventNumber(const RemoteEventEntity& event);
  bool updateEventNumberWithTask(const RemoteEventEntity& event);
  bool deleteEventNumber(qint64 event_id);  // the rows of every task
  bool delete_eventnumbers(int task_id);
  bool delete_eventnumbers_after(int task_id, qint64 event_id);
  bool delete_eventnumbers_before(int task_id, qint64 event_id);
  bool deleteAllEventNumbers();
  // The first row of the event, whatever its task; event id 0 when none.
  RemoteEventEntity getEventNumber(qint64 event_id);
  QList<RemoteEventEntity> getEventNumbers(int task_id);
  QList<RemoteEventEntity> getAllEventNumbers();
  // The highest event id stored for any task (where listening resumes); 0 when none.
  qint64 getEventNumberList();
  // The task's event ids in numeric order, owned by the caller; null on failure.
  eventnumberlist* getEventNumbersSorted(int task_id);
  // Saves a batch in one transaction.
  bool add_eventnumbers(const eventnumberbatch* batch);

  // --- configuration, tasks, properties (store/cachemanager_settings.cpp) ------------------
  // A new record owned by the caller, or null (no row, an invalid value, no task).
  std::unique_ptr<configuration> loadConfiguration();
  bool saveConfiguration(const configuration& record);
  // Whether a settings row is stored (valid or not) while the task table holds no row: the
  // one state loadConfiguration reads as no configuration although settings were saved.
  bool hasSettingsWithoutTask();
  QString getAccountId();
  int addTask(const taskconfig& task);  // the new row id, 0 on failure
  std::vector<taskconfig> getTasks();   // the task rows, in table order (none when unreadable)
  bool deleteTask(int task_id);
  bool addSyncFolders(int task_id, const QList<qint64>& folder_ids);
  QList<qint64> getSyncFolders(int task_id);
  bool getProperty(const std::string& name, std::string& value, bool& found);
  bool setProperty(const std::string& name, const std::string& value);
  bool delete_property(const std::string& name);
  bool addTaskSync(int task_id, const std::string& priority, bool already_synced);
  bool deleteTaskSync(int task_id);
  // 1 found, -1 no row, 0 failure; the out-values change only when found.
  int getTaskSync(int task_id, std::string& priority, bool& already_synced);
  QList<tasksyncentry> getAllTaskSync();
  bool setTaskSync(int task_id, bool already_synced, const std::string& priority);
  bool setTaskAlreadySynced(int task_id, bool already_synced);

  // --- path states (store/cachemanager_states.cpp) -------------------------------------------
  bool add_state(const std::string& path, int syncstate, int lockstate);
  bool add_states(const overlaystatemap& states);
  bool delete_states(const overlaystatemap& states);
  // Each state row whose name begins with `prefix`, in name order; false when they could not be
  // read whole, or may hold a path twice (cachedb::visit_state_rows).
  bool visit_state_rows(const std::string& prefix, const cachedb::staterowvisitor& visit);
  std::vector<std::string> getStatesByState(int syncstate);
  bool add_syncdir(const std::string& path);
  bool delete_syncdir(const std::string& path);

  // --- folder sync types and path queries (store/cachemanager_synctypes.cpp) ---------------
  // Sync types are the bits of SyncType (store/synctype.h); the getters give the low 8 bits,
  // 0 for a folder without a row. Paths are taken relative to the task's folder first.
  int getFolderSyncType(int task_id, qint64 folder_id);
  int getFolderSyncType(int task_id, const QString& path);
  // One sync type for every folder of the list, all rows or none; true when a row changed.
  bool setFolderSyncType(int task_id, const QList<FolderInfoCustom*>& folders, const int* sync_type);
  // Sets the bits (creating the row when there is none) or clears them.
  bool enableFolderSyncType(int task_id, qint64 folder_id, const int* bits);
  bool disableFolderSyncType(int task_id, qint64 folder_id, const int* bits);
  // Folders of the task whose sync type has bit 2 or 4.
  QList<qint64> getFoldersWithSyncContent(int task_id);
  bool getFileIdByPath(const QString& path, int task_id, bool local);
  FileInfoCustom* getFileByPath(const QString& path, int task_id, bool local);  // caller owns
  bool getFolderIdByPath(const QString& path, int task_id, bool local);
  FolderInfoCustom* getFolderByPath(const QString& path, int task_id, bool local);  // caller owns
  qint64 getLocalFolderIdByPath(int task_id, const QString& path);
  // Adds the ids of the folder's children of the task, or with `recursive` of all folders
  // below it; never the folder itself.
  bool getSubfolderIds(int task_id, qint64 folder_id, QSet<qint64>& ids, bool recursive, bool local);

  // --- pending sync changes (store/cachemanager_syncchanges.cpp) ---------------------------
  // A new "Pending" change; its id, or 0 when it was not stored (already there).
  qint64 addSyncChange(int task_id, quint64 target_id, quint64 parent_id, quint32 type);
  // Stores the changes not stored yet (same task, target and type are skipped).
  bool addSyncChange(int task_id, const QList<syncchange*>& changes);
  // Replaces the task's changes by the list, or leaves them as they were.
  bool setSyncChanges(int task_id, const QList<syncchange*>& changes);
  bool deleteSyncChange(quint64 change_id);
  bool deleteSyncChange(const QList<quint64>& change_ids);
  // Appends the task's changes in id order.
  bool getSyncChanges(int task_id, QList<syncchange>& out);
  // The change with the smallest id above change_id, of any task.
  bool getNextSyncChange(quint64 change_id, syncchange& out);
  bool hasUnfinishedSyncChanges();  // a "Pending" change exists
  bool setEventCount(quint64 change_id, int count);
  // Counts down; with `check`, a change whose count is then below 1 wakes the event engine
  // (EngineCommands::postSyncChangeEvent for the change's task), after the lock is released.
  bool decrementEventCount(quint64 change_id, int amount, bool check);
  bool resetSyncChanges();  // "Running" changes become "Pending" again

 private:
  cachemanager();
  ~cachemanager();
  cachemanager(const cachemanager&) = delete;
  cachemanager& operator=(const cachemanager&) = delete;

  static void log_cch_open_failure(const char* name);

  friend class storebatch;
  friend class storeturn;

  // The file's lock for an operation of this thread. When another thread's batch holds a
  // transaction open there, that batch's transactions on this file and on the files before it
  // are committed first, in lock order under those locks, so that a kill never keeps a later
  // file's writes of a batch without the earlier ones (config.db's event numbers last).
  std::unique_lock<std::mutex> lock_for_operation(dbfile file);
  // lock_for_operation, or nothing when the calling thread holds its storeturn on the file.
  std::unique_lock<std::mutex> lock_unless_turn(dbfile file);
  // Whether the file's kept connection is open on the file now at its path.
  bool holds_file_at_path(dbfile file);
  // The file's kept connection, under its lock: opened when there is none or when the file at
  // its path is not the one it holds (deleted, replaced); null when the file cannot be opened.
  sqlite3* connection_of(dbfile file);
  // Before an operation, under the file's lock: the kept connection, with no other thread's
  // batch open on it and, in a batch of this thread, its transaction open and joined.
  sqlite3* begin_operation(dbfile file);
  // After an operation, under the file's lock: what a close would have undone is undone (an
  // open transaction rolled back, or in a batch the operation's own savepoints); a connection
  // with a statement left unfinished is closed, in a batch once the batch has committed it.
  void end_operation(dbfile file);
  void close_connections();
  // The end of a thread's outermost batch: commits its transactions, the files in lock order.
  void end_batch(unsigned files);
  // Moves the file's log into it, both synced to the disk, so that a power cut keeps every
  // commit made so far (this thread's batch on the file is committed first). True when nothing
  // is left to move, or when the file is kept without a log (an unusable store).
  bool flush_to_disk(dbfile file);

  struct keptconnection {
    sqlite3* db = nullptr;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // The thread whose batch holds the connection's transaction open; none when no batch does.
    std::thread::id batch_owner;
    // A statement was left unfinished inside the batch: closed once the batch is committed.
    bool close_after_batch = false;
    cachedb::keptstatements statements;
  };
  // Finalizes the connection's kept statements, closes it and forgets it.
  void drop_connection(dbfile file);
  // Commits the batch's transaction on the file (its lock held); a failure is logged and
  // rolled back, the writes lost as by a kill before them.
  void commit_batch(dbfile file);
  keptconnection& kept_of(dbfile file) { return kept_[static_cast<int>(file)]; }

  // std::mutex rather than QMutex: a thread checker sees it.
  std::mutex folderscache_lock_;
  std::string folderscache_path_;
  std::mutex statescache_lock_;
  std::string statescache_path_;
  std::mutex config_lock_;
  std::string config_path_;
  keptconnection kept_[3];  // by dbfile, each under its file's lock
  std::atomic<bool> closed_{false};
  bool usable_ = true;  // set by initialise before the store is published
};
