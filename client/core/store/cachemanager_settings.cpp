// Operations of the store on the settings, task, SyncFolders, property and tasksync tables of
// config.db.
#include "store/cachedb_settings.h"
#include "store/cachemanager.h"
#include "store/storelog.h"

std::unique_ptr<configuration> cachemanager::loadConfiguration() {
  return run(dbfile::config, std::unique_ptr<configuration>(),
             [](sqlite3* db) { return cachedb::read_settings(db); });
}

bool cachemanager::saveConfiguration(const configuration& record) {
  return run(dbfile::config, false,
             [&record](sqlite3* db) { return cachedb::write_settings(record, db); });
}

bool cachemanager::hasSettingsWithoutTask() {
  return run(dbfile::config, false, [](sqlite3* db) {
    return cachedb::read_account_id(db).has_value() && !cachedb::read_tasks(db).has_value();
  });
}

QString cachemanager::getAccountId() {
  return run(dbfile::config, QString(), [](sqlite3* db) {
    auto id = cachedb::read_account_id(db);
    return id ? QString::fromStdString(*id) : QString();
  });
}

int cachemanager::addTask(const taskconfig& task) {
  return run(dbfile::config, 0, [&task](sqlite3* db) { return cachedb::insert_task(task, db); });
}

std::vector<taskconfig> cachemanager::getTasks() {
  return run(dbfile::config, std::vector<taskconfig>(),
             [](sqlite3* db) { return cachedb::read_tasks(db).value_or(std::vector<taskconfig>()); });
}

bool cachemanager::deleteTask(int task_id) {
  return run(dbfile::config, false,
             [task_id](sqlite3* db) { return cachedb::delete_task(task_id, db); });
}

bool cachemanager::addSyncFolders(int task_id, const QList<qint64>& folder_ids) {
  return run(dbfile::config, false, [&](sqlite3* db) {
    return cachedb::insert_sync_folders(task_id, folder_ids, db);
  });
}

QList<qint64> cachemanager::getSyncFolders(int task_id) {
  return run(dbfile::config, QList<qint64>(),
             [task_id](sqlite3* db) { return cachedb::read_sync_folders(task_id, db); });
}

bool cachemanager::getProperty(const std::string& name, std::string& value, bool& found) {
  return run(dbfile::config, false,
             [&](sqlite3* db) { return cachedb::read_property(name, value, found, db); });
}

bool cachemanager::setProperty(const std::string& name, const std::string& value) {
  return run(dbfile::config, false,
             [&](sqlite3* db) { return cachedb::write_property(name, value, db); });
}

bool cachemanager::delete_property(const std::string& name) {
  return run(dbfile::config, false,
             [&](sqlite3* db) { return cachedb::delete_property(name, db); });
}

bool cachemanager::addTaskSync(int task_id, const std::string& priority, bool already_synced) {
  return run(dbfile::config, false, [&](sqlite3* db) {
    return cachedb::insert_tasksync(task_id, priority, already_synced, db);
  });
}

bool cachemanager::deleteTaskSync(int task_id) {
  return run(dbfile::config, false,
             [task_id](sqlite3* db) { return cachedb::delete_tasksync(task_id, db); });
}

int cachemanager::getTaskSync(int task_id, std::string& priority, bool& already_synced) {
  return run(dbfile::config, 0, [&](sqlite3* db) {
    return cachedb::read_tasksync(task_id, priority, already_synced, db);
  });
}

QList<tasksyncentry> cachemanager::getAllTaskSync() {
  return run(dbfile::config, QList<tasksyncentry>(),
             [](sqlite3* db) { return cachedb::read_all_tasksync(db); });
}

bool cachemanager::setTaskSync(int task_id, bool already_synced, const std::string& priority) {
  // The row says the trees hold the task and the feed position is theirs: they reach the disk
  // first. Commits are synced only at checkpoints, file by file: a power cut could otherwise
  // keep this row with the position and take back the trees, and the next start would resume
  // the feed past what they never held. Without it the next start synchronises as a first time.
  if (already_synced && !flush_to_disk(dbfile::folderscache)) {
    storelog::error("[CCH] Le cache des dossiers n'a pas pu etre ecrit sur le disque, la tache n'est pas notee "
                    "synchronisee taid=" + std::to_string(task_id));
    return false;
  }
  return run(dbfile::config, false, [&](sqlite3* db) {
    return cachedb::update_tasksync(task_id, already_synced, priority, db);
  });
}

bool cachemanager::setTaskAlreadySynced(int task_id, bool already_synced) {
  return run(dbfile::config, false, [&](sqlite3* db) {
    return cachedb::update_tasksync_synced(task_id, already_synced, db);
  });
}
