// Creation of new database files: the tables and indexes of each file, exactly as the
// program has always created them (SQLite keeps these texts as the files' schema).
#include <sqlite3.h>

#include "store/cachedb.h"
#include "store/storelog.h"

namespace cachedb {

namespace {

// Builds the same definition for LocalFolders and RemoteFolders. The name goes into the text
// because SQLite cannot bind identifiers, so pass fixed names. The table refers to itself: a
// folder's parent must be a row of the same task, a NULL parent is not checked, and deleting a
// folder takes its subtree along. SQLite applies these rules only on connections with foreign_keys
// switched on.
std::string folder_table_statement(const std::string& name) {
  return "CREATE TABLE " + name +
         "(task_id INTEGER, id INT, name TEXT, parent_id INT DEFAULT NULL, creation INT, "
         "modification DATE, PRIMARY KEY (id, task_id), FOREIGN KEY (parent_id, task_id) "
         "REFERENCES " +
         name + "(id, task_id) ON UPDATE CASCADE ON DELETE CASCADE )";
}

// Opens the file, runs the statements in list order and closes it on both ways out. A failed open
// is logged here under the given key; a failed statement adds no log line here.
bool create_with(const std::string& path, const std::vector<std::string>& statements,
                 const char* open_failure_key) {
  sqlite3* db = open_database(path);
  if (!db) {
    storelog::open_failed(open_failure_key, path);
    return false;
  }
  for (const std::string& s : statements) {
    // One statement at a time, no transaction, no retry: the first failure ends the run.
    if (!exec_statement(s, db)) {
      // With no transaction around the run, the tables created before the failing statement stay
      // in the file.
      close_database(db);
      return false;
    }
  }
  close_database(db);
  return true;
}

}  // namespace

// The list is built at the first call and lives until the program ends, so the reference stays
// valid. Column order is part of the contract: read_settings and write_settings address the 37
// settings columns by position, and the eventnumber, tasksync and version functions do likewise.
// Adding or moving a column means changing them too.
const std::vector<std::string>& config_db_statements() {
  static const std::vector<std::string> s = {
      "CREATE TABLE settings (apiHost TEXT, useSsl TEXT, port TEXT, accountid TEXT, username TEXT, "
      "access_token TEXT, refresh_token TEXT, helper TEXT, loggingtype TEXT, loggingLevel TEXT, "
      "maxUpload TEXT, maxDownload TEXT, secureCompare TEXT, apipath TEXT, startupLaunch TEXT, "
      "transfersNotifications TEXT, locksNotifications TEXT, acceptReports TEXT, fwTrash TEXT, "
      "osTrash TEXT, autoLock TEXT, useproxy TEXT, proxyauto TEXT, proxyhost TEXT, proxyport TEXT, "
      "proxytype TEXT, proxyuser TEXT, proxypass TEXT, lansyncstatus TEXT, usemulticast TEXT, "
      "multicastaddress TEXT, lansyncport TEXT, isConfigLocked TEXT, rightsenabled TEXT, "
      "firstname TEXT, lastname TEXT, email TEXT)",
      "CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT, local_folder TEXT UNIQUE, "
      "remote_folder_Id INT, sync_mode INT, override_mode INT, filewatchertype TEXT)",
      "CREATE TABLE SyncFolders (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_id INT, task_id INT)",
      "CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT, attempt TEXT, "
      "lastretrydate TEXT)",
      "CREATE TABLE property (name TEXT, value TEXT)",
      "CREATE TABLE version (major TEXT, minor TEXT, debug TEXT)",
      "CREATE TABLE tasksync(taskid TEXT, initsyncpriority TEXT, alreadysync TEXT)",
      "CREATE INDEX eventnumber_taskid_idx ON eventnumber (taskid)",
      "INSERT INTO version VALUES (\"2\", \"2\", \"1\");",
  };
  return s;
}

// Order matters for the indexes, since CREATE INDEX fails while its table does not exist. The key
// (id, task_id) of the folder tables is what the file tables and FolderRights refer to, so it must
// stay unique for those foreign keys to work. Deleting a folder then also deletes its files and,
// on the remote side, its rights.
const std::vector<std::string>& folderscache_db_statements() {
  static const std::vector<std::string> s = {
      folder_table_statement("LocalFolders"),
      folder_table_statement("RemoteFolders"),
      "CREATE TABLE FolderRights(task_id INT, folder_id INT, sync_type INT, PRIMARY KEY(task_id, "
      "folder_id), FOREIGN KEY(task_id, folder_id) REFERENCES RemoteFolders (task_id, id) ON "
      "DELETE CASCADE ON UPDATE CASCADE)",
      "CREATE TABLE Changes(id INTEGER PRIMARY KEY AUTOINCREMENT, task_id INT, target_id INT, "
      "parent_id INT, type INT, event_count INT, UNIQUE(task_id, target_id, type))",
      "CREATE TABLE LocalFiles (task_id INTEGER, id INT UNIQUE, guid TEXT UNIQUE, name TEXT, "
      "parent_id INT, size INT, hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, "
      "task_id), FOREIGN KEY (parent_id, task_id) REFERENCES LocalFolders(id, task_id) ON UPDATE "
      "CASCADE ON DELETE CASCADE )",
      "CREATE TABLE RemoteFiles (task_id INTEGER, id INT UNIQUE, guid TEXT UNIQUE, name TEXT, "
      "parent_id INT, size INT, hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, "
      "task_id), FOREIGN KEY (parent_id, task_id) REFERENCES RemoteFolders(id, task_id) ON UPDATE "
      "CASCADE ON DELETE CASCADE )",
      "CREATE INDEX lclfile_id_taskid_idx ON LocalFiles (id, task_id)",
      "CREATE INDEX rmtfile_id_taskid_idx ON RemoteFiles (id, task_id)",
      "CREATE INDEX lclfile_parentid_taskid_idx ON LocalFiles(parent_id, task_id)",
      "CREATE INDEX rmtfile_parentid_taskid_idx ON RemoteFiles(parent_id, task_id)",
      "CREATE INDEX lclfolder_id_taskid_idx ON LocalFolders (id, task_id)",
      "CREATE INDEX rmtfolder_id_taskid_idx ON RemoteFolders (id, task_id)",
      "CREATE INDEX lclfolder_parentid_taskid_idx ON LocalFolders(parent_id, task_id)",
      "CREATE INDEX rmtfolder_parentid_taskid_idx ON RemoteFolders(parent_id, task_id)",
  };
  return s;
}

// A name can stand once in state, where a second plain insert fails, but several times in syncdir,
// which has no unique rule.
const std::vector<std::string>& statescache_db_statements() {
  static const std::vector<std::string> s = {
      "CREATE TABLE state (name TEXT UNIQUE, state TEXT, lockstate TEXT)",
      "CREATE TABLE syncdir (name TEXT)",
      "CREATE INDEX state_name_idx ON state (name)",
      "CREATE INDEX syncdir_name_idx ON syncdir (name)",
  };
  return s;
}

// Meant for a new file: the statements lack IF NOT EXISTS, so on a file that already has the first
// table the run stops at once and returns false, leaving the existing tables as they were.
bool create_config_db(const std::string& path) {
  return create_with(path, config_db_statements(), "CV2_OPEN_SQLITEFILE_ERROR");
}

// Differs from create_config_db in the message key as well as in the list: a cache that does not
// open is logged under the cache key.
bool create_folderscache_db(const std::string& path) {
  return create_with(path, folderscache_db_statements(), "CV2_OPEN_CACHE_ERROR");
}

bool create_statescache_db(const std::string& path) {
  return create_with(path, statescache_db_statements(), "CV2_OPEN_CACHE_ERROR");
}

}  // namespace cachedb
