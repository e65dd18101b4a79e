/*
 * Brings the three SQLite files of the store up to the program's version. upgradeDatabases opens
 * them, checks each for damage, compares the version kept in config.db with the current one, then
 * runs the newer steps in ascending order. Steps reach the files through the connections of the
 * dbupgrade object, and run_step wraps each in one transaction per file, so the routines open none
 * themselves. A store of major version 1 is answered with reset_needed before any step runs. Each
 * return path closes the three connections first.
 */
#include "store/dbupgrade.h"

#include <QString>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachedb.h"
#include "store/cachedb_eventnumbers.h"
#include "store/cachedb_settings.h"
#include "store/foldercache.h"
#include "store/foldernames.h"

namespace {

// Store lines go to the program log only, never to the GUI (levels: 1 DEBUG ... 5 FATAL).
void log_at(int level, const std::string& text) {
  applogger::instance()->log(text, level, guilogging::LOG_ONLY);
}

using row = std::vector<std::string>;

// Whether a new file can be made beside the database (a rollback journal, a log): after a
// kill, the log files left there take writes even in a folder made read-only since. Empty when
// one can.
std::string folder_refusal(const std::string& path) {
  // The damage checks run on several threads, so the process id alone would not make the name
  // unique; the counter does.
  static std::atomic<unsigned> probes{0};
  const std::string probe = path + ".probe-" + std::to_string(::getpid()) + "-" + std::to_string(++probes);
  // O_EXCL and O_NOFOLLOW make the call fail on an existing file or link, so the unlink below can
  // only remove the file made here.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "no file can be made in its folder: " + std::string(std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace

// Gives the reason a file can't be used, or an empty text when it can. Reads come first and the
// trial write last, and the first problem found ends the check. Without a file name, the size and
// folder checks are skipped.
std::string store_damage_of(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  const std::string path = name ? name : "";
  // The header: a file that is no database fails here.
  std::int64_t page_size = 0, page_count = 0;
  {
    cachedb::statement size(db, "PRAGMA page_size");
    if (!size.prepared() || !size.next_row()) return cachedb::error_text(db);
    page_size = size.int64(0);
  }
  {
    cachedb::statement count(db, "PRAGMA page_count");
    if (!count.prepared() || !count.next_row()) return cachedb::error_text(db);
    page_count = count.int64(0);
  }
  // Cut short: without a log whose pages may lie past its end, the file holds every page its
  // header counts.
  struct stat file {}, log {};
  // With 4096-byte pages and a count of 10, the file must hold 40960 bytes; one of 36864 is
  // reported as cut short. A non-empty log skips the test, since the missing pages may be in it.
  if (!path.empty() && ::stat(path.c_str(), &file) == 0 &&
      (::stat((path + "-wal").c_str(), &log) != 0 || log.st_size == 0) &&
      file.st_size < page_count * page_size)
    return "the file holds " + std::to_string(file.st_size) + " of the " + std::to_string(page_count * page_size) +
           " bytes of its pages";
  // The schema, and each table's first and last leaves (a tree's pages reached from its root
  // on both edges).
  std::vector<std::string> tables;
  {
    // Virtual tables have no root page, so the condition leaves them out.
    cachedb::statement schema(db, "SELECT name FROM sqlite_master WHERE type='table' AND rootpage>0");
    if (!schema.prepared()) return cachedb::error_text(db);
    while (schema.next_row()) tables.push_back(schema.text(0));
    schema.finalize();
    // The row loop ends the same way at the last row and on an error, so the connection's error
    // state has to tell the two apart.
    if (!cachedb::succeeded(db)) return cachedb::error_text(db);
  }
  for (const std::string& table : tables) {
    std::string quoted = "\"";
    // Quotes inside a name are doubled, as SQL identifiers need: a"b becomes "a""b".
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    for (const std::string& text : {"SELECT * FROM " + quoted + " LIMIT 1", "SELECT max(rowid) FROM " + quoted}) {
      cachedb::statement read(db, text);
      if (!read.prepared()) return cachedb::error_text(db);
      // The row itself is not used. An empty table passes, and only an error left on the
      // connection counts.
      read.next_row();
      read.finalize();
      if (!cachedb::succeeded(db)) return cachedb::error_text(db);
    }
  }
  if (!path.empty()) {
    const std::string refused = folder_refusal(path);
    if (!refused.empty()) return refused;
  }
  // IMMEDIATE asks for the write lock now rather than at the first change. The table made next
  // forces a real change to the schema, and the rollback takes it away again, so the file keeps
  // its content.
  if (!cachedb::exec_statement("BEGIN IMMEDIATE", db)) return cachedb::error_text(db);
  const bool written = cachedb::exec_statement("CREATE TABLE quelt_write_probe(x)", db);
  // The error text is taken before the rollback, which would replace the connection's last error
  // with its own result.
  const std::string why = written ? std::string() : cachedb::error_text(db);
  cachedb::rollback_transaction(db);
  return why;
}

namespace {

// Reads every row of a query, `columns` texts each (NULL as the empty text). Nothing when the
// query cannot be prepared or leaves an error behind.
std::optional<std::vector<row>> read_rows(sqlite3* db, const std::string& text, int columns) {
  // An empty table gives an empty list and a failed query gives nothing. step_1_0_5 depends on the
  // difference: a store without tasks is fine, a failed read is not.
  cachedb::statement st(db, text);
  if (!st.prepared()) return std::nullopt;
  std::vector<row> rows;
  while (st.next_row()) {
    row r;
    for (int i = 0; i < columns; ++i) r.push_back(st.text(i));
    rows.push_back(std::move(r));
  }
  st.finalize();
  if (!cachedb::succeeded(db)) return std::nullopt;
  return rows;
}

// The first row of a query; nothing when there is none.
std::optional<row> read_first_row(sqlite3* db, const std::string& text, int columns) {
  auto rows = read_rows(db, text, columns);
  // Here a failed query and an empty table look the same, so a step that needs the settings row
  // fails in both cases.
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

// Stops at the first failure and undoes nothing itself; the rollback in run_step does that for the
// statements already run.
bool exec_all(sqlite3* db, std::initializer_list<const char*> texts) {
  for (const char* t : texts) {
    if (!cachedb::exec_statement(t, db)) return false;
  }
  return true;
}

// "INSERT INTO <table> VALUES (?, ?, ...)" with one bound text per value.
bool insert_texts(sqlite3* db, const std::string& head, const row& values) {
  std::string text = head + " (";
  cachedb::sqlparams params;
  for (size_t i = 0; i < values.size(); ++i) {
    text += i ? ", ?" : "?";
    params.emplace_back(values[i]);
  }
  text += ");";
  return cachedb::exec_statement(text, db, params);
}

// Rebuilds the settings table with `columns` and puts the one row back.
bool replace_settings(sqlite3* config, const std::string& columns, const row& values) {
  // The caller must have read the row before, as the drop destroys it. The insert names no
  // columns, so values must match the definitions in number and order.
  return cachedb::exec_statement("DROP TABLE settings", config) &&
         cachedb::exec_statement("CREATE TABLE settings (" + columns + ")", config) &&
         insert_texts(config, "INSERT INTO settings VALUES", values);
}

// Entries grouped by the NFC form of their names, groups and members in list order.
template <class T>
std::vector<std::pair<std::string, std::vector<T*>>> group_by_nfc(const std::vector<T*>& items) {
  std::vector<std::pair<std::string, std::vector<T*>>> groups;
  for (T* item : items) {
    // Names that look alike but are encoded differently share a key: an e followed by a combining
    // acute accent and the single character é end up in one group. The stored names are left as
    // they are.
    const std::string key = normalize_nfc_utf8(item->name);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&key](const auto& g) { return g.first == key; });
    if (it == groups.end()) {
      groups.push_back({key, {item}});
    } else {
      it->second.push_back(item);
    }
  }
  return groups;
}

// Removes the item from the list and destroys it.
template <class T>
void remove_and_destroy(std::vector<T*>& list, T* item) {
  // The list holds raw pointers, so erasing alone would not free the item. The caller's pointer is
  // dead afterwards.
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
  delete item;
}

// Re-reads a task's two cached trees, cleans them and stores them again (results not looked at).
void clean_task_trees(const taskconfig& task, sqlite3* folders) {
  // Both trees are owned here and freed on return. The flag picks the side, true for local and
  // false for remote. A missing remote tree doesn't stop the cleaning, a missing local one does.
  std::unique_ptr<FolderInfoCustom> local(
      cachedb::get_folder(folders, task.remote_folder_id, task.id, true));
  std::unique_ptr<FolderInfoCustom> remote(
      cachedb::get_folder(folders, task.remote_folder_id, task.id, false));
  if (!local) return;
  clean_duplicate_names(local.get(), remote.get());
  // Inside the step's transaction, so no transaction of their own.
  cachedb::add_folder_options options;
  options.own_transaction = false;
  options.or_replace = true;
  options.use_sync_types = false;
  cachedb::add_folder(folders, local.get(), task.id, true, options);
  if (remote) cachedb::add_folder(folders, remote.get(), task.id, false, options);
}

// Whether the task still waits for its initial sync: an unprocessed event number -1.
bool initial_sync_pending(int task_id, sqlite3* config) {
  for (const RemoteEventEntity& e : cachedb::read_task_eventnumbers(task_id, config)) {
    // A task with no such event, or with a cancelled one, counts as past its initial sync.
    if (e.eventId == -1 && !e.cancelled) return true;
  }
  return false;
}

// --- the version steps -----------------------------------------------------------------------

bool step_1_0_5(dbupgrade& u) {
  sqlite3* config = u.config_db();
  sqlite3* folders = u.folderscache_db();
  sqlite3* states = u.statescache_db();
  // Settings and tasks are read into memory before the tables go, because they are the only
  // content put back. Event numbers, properties, cached folders and files, and path states start
  // empty after this step.
  auto settings = read_first_row(
      config,
      "SELECT apiHost, useSsl, port, username, password, token, overlays, loggingtype, "
      "loggingLevel, maxUpload, maxDownload, secureCompare, apipath, startupLaunch, "
      "transfersNotifications, locksNotifications FROM settings LIMIT 1;",
      16);
  if (!settings) return false;
  auto tasks =
      read_rows(config, "SELECT localfolder, remotefolderid, syncmode, overridemode FROM task;", 4);
  if (!tasks) return false;

  if (!exec_all(config, {"DROP TABLE settings", "DROP TABLE task", "DROP TABLE eventnumber",
                         "DROP TABLE property", "DROP TABLE version"}))
    return false;
  if (!exec_all(folders, {"DROP TABLE folder", "DROP TABLE file"})) return false;
  if (!exec_all(states, {"DROP TABLE state", "DROP TABLE syncdir"})) return false;

  // The version table is created without a row; run_step writes it once the routine has succeeded.
  if (!exec_all(config,
                {"CREATE TABLE settings (apiHost TEXT, useSsl TEXT, port TEXT, username TEXT, "
                 "password TEXT, token TEXT, overlays TEXT, loggingtype TEXT, loggingLevel TEXT, "
                 "maxUpload TEXT, maxDownload TEXT, secureCompare TEXT, apipath TEXT, "
                 "startupLaunch TEXT, transfersNotifications TEXT, locksNotifications TEXT, "
                 "acceptReports TEXT, usetrash TEXT)",
                 "CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT, localfolder TEXT, "
                 "remotefolderid TEXT, syncmode TEXT, overridemode TEXT)",
                 "CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT)",
                 "CREATE TABLE property (name TEXT, value TEXT)",
                 "CREATE TABLE version (major TEXT, minor TEXT, debug TEXT)",
                 "CREATE INDEX eventnumber_taskid_idx ON eventnumber (taskid)"}))
    return false;
  if (!exec_all(folders,
                {"CREATE TABLE folder (taskid INTEGER, id TEXT, name TEXT, parentid TEXT, "
                 "creation TEXT, modification TEXT, localcache TEXT)",
                 "CREATE TABLE file (taskid INTEGER, id TEXT, name TEXT, parentid TEXT, size TEXT, "
                 "hash TEXT, creation TEXT, modification TEXT, localcache TEXT)",
                 "CREATE INDEX file_id_taskid_localcache_idx ON file (id, taskid, localcache)",
                 "CREATE INDEX file_parentid_taskid_localcache_idx ON file (parentid, taskid, "
                 "localcache)",
                 "CREATE INDEX folder_id_taskid_localcache_idx ON folder (id, taskid, localcache)",
                 "CREATE INDEX folder_parentid_taskid_localcache_idx ON folder (parentid, taskid, "
                 "localcache)"}))
    return false;
  if (!exec_all(states, {"CREATE TABLE state (name TEXT, state TEXT, lockstate TEXT)",
                         "CREATE TABLE syncdir (name TEXT)",
                         "CREATE INDEX state_name_idx ON state (name)",
                         "CREATE INDEX syncdir_name_idx ON syncdir (name)"}))
    return false;

  // The 16 values read plus these two fill the 18 columns of the new table, in the order of its
  // definition.
  row values = *settings;
  values.push_back("true");  // acceptReports
  values.push_back("true");  // usetrash
  if (!insert_texts(config, "INSERT INTO settings VALUES", values)) return false;
  for (const row& t : *tasks) {
    // NULL lets the table number the tasks afresh. No row kept by this step refers to an old id,
    // since the tables with a taskid were just emptied.
    if (!cachedb::exec_statement("INSERT INTO task VALUES (NULL, ?, ?, ?, ?);", config,
                                 {t[0], t[1], t[2], t[3]}))
      return false;
  }
  return true;
}

// Holds 17 definitions, up to acceptReports. The steps using it append the trash column as the
// 18th, named usetrash in one and fwTrash in the other.
const char* const kSettings18 =
    "apiHost TEXT, useSsl TEXT, port TEXT, username TEXT, password TEXT, token TEXT, helper TEXT, "
    "loggingtype TEXT, loggingLevel TEXT, maxUpload TEXT, maxDownload TEXT, secureCompare TEXT, "
    "apipath TEXT, startupLaunch TEXT, transfersNotifications TEXT, locksNotifications TEXT, "
    "acceptReports TEXT";

bool step_1_0_9(dbupgrade& u) {
  sqlite3* config = u.config_db();
  auto settings = read_first_row(
      config,
      "SELECT apiHost, useSsl, port, username, password, token, overlays, loggingtype, "
      "loggingLevel, maxUpload, maxDownload, secureCompare, apipath, startupLaunch, "
      "transfersNotifications, locksNotifications, acceptReports, usetrash FROM settings LIMIT 1;",
      18);
  if (!settings) return false;
  // The rebuild renames a column by position: the seventh value, read as overlays, goes into the
  // column now called helper.
  return replace_settings(config, std::string(kSettings18) + ", usetrash TEXT", *settings);
}

bool step_1_0_10(dbupgrade& u) {
  // From this step on loggingtype holds the path of the log file, whatever it held before.
  return cachedb::exec_statement("UPDATE settings SET loggingtype = ?", u.config_db(),
                                 {log_file_path()});
}

bool step_1_1_0(dbupgrade& u) {
  sqlite3* config = u.config_db();
  auto settings = read_first_row(
      config,
      "SELECT apiHost, useSsl, port, username, password, token, helper, loggingtype, "
      "loggingLevel, maxUpload, maxDownload, secureCompare, apipath, startupLaunch, "
      "transfersNotifications, locksNotifications, acceptReports, usetrash FROM settings LIMIT 1;",
      18);
  if (!settings) return false;
  // The old usetrash value is the 18th and so lands in fwTrash. With the two values added here the
  // row has the 20 columns of the new table.
  row values = *settings;
  values.push_back("false");  // osTrash
  values.push_back("true");   // autoLock
  if (!replace_settings(config, std::string(kSettings18) + ", fwTrash TEXT, osTrash TEXT, autoLock TEXT",
                        values))
    return false;
  // An added column without a default is NULL in existing rows, hence the update. SQLite reads the
  // double-quoted word as a text because no column has that name.
  return exec_all(config, {"ALTER TABLE task ADD filewatchertype TEXT;",
                           "UPDATE task SET filewatchertype = \"Automatic\";"});
}

bool step_1_1_3(dbupgrade& u) {
  // Adds seven columns to the 20 of the table, which gives the 27 that step_1_1_5 reads back. The
  // update replaces the NULLs they start with.
  return exec_all(u.config_db(),
                  {"ALTER TABLE settings ADD useproxy TEXT;", "ALTER TABLE settings ADD proxyauto TEXT;",
                   "ALTER TABLE settings ADD proxyhost TEXT;", "ALTER TABLE settings ADD proxyport TEXT;",
                   "ALTER TABLE settings ADD proxytype TEXT;", "ALTER TABLE settings ADD proxyuser TEXT;",
                   "ALTER TABLE settings ADD proxypass TEXT;",
                   "UPDATE settings SET useproxy = \"false\", proxyauto = \"false\", proxyhost  = "
                   "\"\", proxyport  = \"\", proxytype  = \"\", proxyuser  = \"\", proxypass  = "
                   "\"\";"});
}

const char* const kSelect27 =
    "apiHost, useSsl, port, username, password, token, helper, loggingtype, loggingLevel, "
    "maxUpload, maxDownload, secureCompare, apipath, startupLaunch, transfersNotifications, "
    "locksNotifications, acceptReports, fwTrash, osTrash, autoLock, useproxy, proxyauto, "
    "proxyhost, proxyport, proxytype, proxyuser, proxypass";

// The 27 columns of kSelect27 with accountid inserted as the fourth. The order matters, because
// rows are put back by position.
const char* const kSettings28 =
    "apiHost TEXT, useSsl TEXT, port TEXT, accountid TEXT, username TEXT, password TEXT, token "
    "TEXT, helper TEXT, loggingtype TEXT, loggingLevel TEXT, maxUpload TEXT, maxDownload TEXT, "
    "secureCompare TEXT, apipath TEXT, startupLaunch TEXT, transfersNotifications TEXT, "
    "locksNotifications TEXT, acceptReports TEXT, fwTrash TEXT, osTrash TEXT, autoLock TEXT, "
    "useproxy TEXT, proxyauto TEXT, proxyhost TEXT, proxyport TEXT, proxytype TEXT, proxyuser "
    "TEXT, proxypass TEXT";

bool step_1_1_5(dbupgrade& u) {
  sqlite3* config = u.config_db();
  auto settings = read_first_row(
      config, std::string("SELECT ") + kSelect27 + " FROM settings LIMIT 1;", 27);
  if (!settings) return false;
  // ALTER TABLE can only append a column, so placing accountid fourth takes a rebuild: 3 values,
  // the empty account id, then the other 24 make 28.
  row values(settings->begin(), settings->begin() + 3);
  values.push_back("");  // accountid
  values.insert(values.end(), settings->begin() + 3, settings->end());
  return replace_settings(config, kSettings28, values);
}

bool step_1_1_6(dbupgrade& u) {
  sqlite3* config = u.config_db();
  auto settings = read_first_row(
      config,
      "SELECT apiHost, useSsl, port, accountid, username, password, token, helper, loggingtype, "
      "loggingLevel, maxUpload, maxDownload, secureCompare, apipath, startupLaunch, "
      "transfersNotifications, locksNotifications, acceptReports, fwTrash, osTrash, autoLock, "
      "useproxy, proxyauto, proxyhost, proxyport, proxytype, proxyuser, proxypass FROM settings "
      "LIMIT 1;",
      28);
  if (!settings) return false;
  // Four more values follow the 28 read, in the order of the four columns appended to the
  // definition below.
  row values = *settings;
  values.push_back("1");
  values.push_back("true");
  values.push_back("239.255.0.1");
  values.push_back("30001");
  if (!replace_settings(config,
                        std::string(kSettings28) +
                            ", lansyncstatus TEXT, usemulticast TEXT, multicastaddress TEXT, lansyncport TEXT",
                        values))
    return false;

  // Read through the same connection, so it sees the table rebuilt above although nothing is
  // committed yet. Without a record there are no tasks to clean, and the step still succeeds.
  auto record = cachedb::read_settings(config);
  if (!record) return true;
  for (const taskconfig& t : record->tasks) clean_task_trees(t, u.folderscache_db());
  cachedb::exec_statement("DELETE FROM file WHERE parentid=\"0\";", u.folderscache_db());
  return true;
}

bool step_1_2_9(dbupgrade& u) {
  // Besides adding the lock flag, this sets both trash options to fixed values, replacing what the
  // row held.
  return exec_all(u.config_db(), {"ALTER TABLE settings ADD isConfigLocked TEXT;",
                                  "UPDATE settings SET isConfigLocked = \"false\";",
                                  "UPDATE settings SET osTrash = \"false\";",
                                  "UPDATE settings SET fwTrash = \"true\";"});
}

bool step_1_2_42(dbupgrade& u) {
  sqlite3* config = u.config_db();
  if (!cachedb::exec_statement(
          "CREATE TABLE IF NOT EXISTS tasksync (taskid TEXT, initsyncpriority TEXT, alreadysync "
          "TEXT)",
          config))
    return false;
  auto record = cachedb::read_settings(config);
  if (!record) return true;
  for (const taskconfig& t : record->tasks) {
    // Must be read before the next line: it deletes the event numbers before 0, and the pending
    // mark is event -1. A task that still has the mark gets alreadysync "false", any other "true".
    const bool already = !initial_sync_pending(t.id, config);
    cachedb::delete_eventnumbers_before(t.id, 0, config);
    if (!cachedb::exec_statement(
            "INSERT INTO tasksync (taskid, initsyncpriority, alreadysync) VALUES (?, ?, ?);",
            config, {std::to_string(t.id), "none", already ? "true" : "false"}))
      return false;
  }
  return true;
}

bool step_1_2_52(dbupgrade& u) {
  sqlite3* config = u.config_db();
  // With a DEFAULT, rows already in the table read the new column as that value, so no update is
  // needed as it was for the proxy columns.
  if (!cachedb::exec_statement("ALTER TABLE eventnumber ADD attempt TEXT DEFAULT \"0\";", config)) {
    log_at(5, 
        "[DBG] Impossible d'ajouter la colonne 'attempt' dans la table eventnumber du fichier "
        "config.db");
    return false;
  }
  if (!cachedb::exec_statement("ALTER TABLE eventnumber ADD lastretrydate TEXT DEFAULT \"\";",
                               config)) {
    log_at(5, 
        "[DBG] Impossible d'ajouter la colonne 'lastretrydate' dans la table eventnumber du "
        "fichier config.db");
    return false;
  }
  return true;
}

bool step_1_2_101(dbupgrade& u) {
  return cachedb::exec_statement("ALTER TABLE settings ADD rightsenabled TEXT DEFAULT \"true\";",
                                 u.config_db());
}

bool step_2_1_5(dbupgrade& u) {
  sqlite3* folders = u.folderscache_db();
  // Of the rows sharing a guid the one with the highest id stays: 4 and 9 with the same guid leave
  // 9. Rows with an empty guid are exempt, or they would be treated as copies of one another.
  if (!cachedb::exec_statement(
          "DELETE FROM RemoteFiles \n\tWHERE guid!='' \n\t\tAND id NOT IN ( \n\t\t\tSELECT "
          "MAX(id) FROM RemoteFiles GROUP BY guid \n\t\t)",
          folders))
    return false;
  // The second pass does the same for rows with equal name and parent, whatever their guid.
  return cachedb::exec_statement(
      "DELETE FROM RemoteFiles \n\tWHERE id NOT IN ( \n\t\tSELECT MAX(id) FROM RemoteFiles "
      "GROUP BY name, parent_id \n\t)",
      folders);
}

// Rebuilds both file tables because SQLite can't add a UNIQUE constraint to an existing one. Empty
// guids become NULL first, since NULLs don't collide under UNIQUE while empty texts do. The copy
// runs in ascending id order with OR REPLACE, so of two rows with one guid the higher id survives.
// It selects all columns, so the new table must keep the old column order.
bool step_2_1_35(dbupgrade& u) {
  static const char* const templates[] = {
      "UPDATE %0Files SET guid=NULL WHERE guid=''",
      "DROP TABLE IF EXISTS tmp_%0Files",
      "CREATE TABLE 'tmp_%0Files' (task_id INTEGER,id INT UNIQUE,guid TEXT UNIQUE,name "
      "TEXT,parent_id INT,size INT,hash TEXT,creation INT,modification TEXT,PRIMARY KEY(id, "
      "task_id),FOREIGN KEY(parent_id, task_id) REFERENCES %0Folders(id, task_id) ON UPDATE "
      "CASCADE ON DELETE CASCADE)",
      "INSERT OR REPLACE INTO tmp_%0Files SELECT * FROM %0Files ORDER BY id ASC",
      "DROP TABLE %0Files",
      "ALTER TABLE tmp_%0Files RENAME TO %0Files",
  };
  for (const char* t : templates) {
    for (const char* side : {"Local", "Remote"}) {
      // Each occurrence of %0 is replaced, so for Local the third text creates tmp_LocalFiles with
      // a foreign key to LocalFolders.
      const std::string text = QString::fromLatin1(t).replace("%0", side).toStdString();
      if (!cachedb::exec_statement(text, u.folderscache_db())) return false;
    }
  }
  return true;
}

void close_db(sqlite3*& db) {
  cachedb::close_database(db);
  // Nulling the pointer keeps the destructor, which calls close_all again, from closing the same
  // connection twice.
  db = nullptr;
}

}  // namespace

// Works on one level, then goes down into the subfolders left. Of files whose names are equal in
// NFC, at most one stays: the first whose hash equals that of the remote file of that name. With
// local hashes A and B and remote B, the first goes and the second stays. With no lookup or no
// remote match the whole group goes.
void clean_duplicate_names(FolderInfoCustom* local, FolderInfoCustom* remote) {
  if (!local) return;
  FolderNameLookup* const names = folder_names::handed();
  // The groups are separate lists of pointers, so items can be taken out of local->files while the
  // loop runs.
  for (auto& [name, group] : group_by_nfc(local->files)) {
    if (group.size() < 2) continue;
    FileInfoCustom* match = names ? names->fileByName(remote, name, false, false) : nullptr;
    bool kept = false;
    for (FileInfoCustom* f : group) {
      if (!kept && match && f->hash == match->hash) {
        kept = true;
        continue;
      }
      remove_and_destroy(local->files, f);
    }
  }
  for (auto& [name, group] : group_by_nfc(local->folders)) {
    if (group.size() < 2) continue;
    // Duplicate folders have no hash to decide by, so all the copies are dropped, and with them
    // the remote folder bearing the normalized name.
    if (remote) {
      auto it = std::find_if(remote->folders.begin(), remote->folders.end(),
                             [&name](const FolderInfoCustom* f) { return f->name == name; });
      if (it != remote->folders.end()) remove_and_destroy(remote->folders, *it);
    }
    for (FolderInfoCustom* f : group) remove_and_destroy(local->folders, f);
  }
  // Runs after the removals, so it never enters a destroyed folder and each name left is unique on
  // its level.
  for (FolderInfoCustom* sub : local->folders) {
    clean_duplicate_names(sub, names ? names->folderByName(remote, normalize_nfc_utf8(sub->name), false, false)
                                     : nullptr);
  }
}

std::function<void(std::vector<dbupgrade::step>&)>& dbupgrade::step_list_hook() {
  // One hook shared by all dbupgrade objects, built on first use. If set, it gets the built-in
  // list and may change it before a step is chosen.
  static std::function<void(std::vector<step>&)> hook;
  return hook;
}

dbupgrade::dbupgrade(std::string config_path, std::string folderscache_path,
                     std::string statescache_path)
    : config_path_(std::move(config_path)),
      folders_path_(std::move(folderscache_path)),
      states_path_(std::move(statescache_path)) {}

dbupgrade::~dbupgrade() { close_all(); }

void dbupgrade::close_all() {
  close_db(config_);
  close_db(folders_);
  close_db(states_);
}

// The list must stay in ascending version order, by number and not by text (1.0.10 after 1.0.9):
// upgradeDatabases looks for the first newer entry and runs everything from there.
void dbupgrade::buildSteps() {
  steps_.push_back({{1, 0, 5}, step_1_0_5});
  steps_.push_back({{1, 0, 9}, step_1_0_9});
  steps_.push_back({{1, 0, 10}, step_1_0_10});
  steps_.push_back({{1, 1, 0}, step_1_1_0});
  steps_.push_back({{1, 1, 3}, step_1_1_3});
  steps_.push_back({{1, 1, 5}, step_1_1_5});
  steps_.push_back({{1, 1, 6}, step_1_1_6});
  steps_.push_back({{1, 2, 9}, step_1_2_9});
  steps_.push_back({{1, 2, 42}, step_1_2_42});
  steps_.push_back({{1, 2, 52}, step_1_2_52});
  steps_.push_back({{1, 2, 101}, step_1_2_101});
  steps_.push_back({{2, 1, 5}, step_2_1_5});
  steps_.push_back({{2, 1, 35}, step_2_1_35});
}

// One step: a transaction on each file, the routine, then its version row in config.db's
// transaction; everything commits or everything is rolled back.
bool dbupgrade::run_step(const step& s) {
  sqlite3* dbs[] = {folders_, states_, config_};
  // Counts the transactions really opened, so the failure path rolls back those and no others.
  int begun = 0;
  for (sqlite3* db : dbs) {
    if (!cachedb::exec_statement("BEGIN TRANSACTION", db)) break;
    ++begun;
  }
  // The chain sets the order: the routine runs only with all three transactions open, and the
  // version row is written only if it succeeded.
  bool ok = begun == 3 && s.routine(*this) &&
            cachedb::write_version(s.version.major, s.version.minor, s.version.patch, config_,
                                   false);
  if (!ok) {
    for (int i = 0; i < begun; ++i) cachedb::rollback_transaction(dbs[i]);
    return false;
  }
  // config.db last: its commit records the step as done.
  for (int i = 0; i < 3; ++i) {
    if (!cachedb::commit_transaction(dbs[i])) {
      for (int k = i; k < 3; ++k) cachedb::rollback_transaction(dbs[k]);
      return false;
    }
  }
  return true;
}

int dbupgrade::upgradeDatabases() {
  // Each file is opened only if the one before it was, so one test below covers all three. Those
  // not reached keep their null pointers.
  config_ = cachedb::open_database(config_path_);
  if (config_) folders_ = cachedb::open_database(folders_path_);
  if (folders_) states_ = cachedb::open_database(states_path_);
  if (!config_ || !folders_ || !states_) {
    close_all();
    // The literal is split after \xe9 because a hex escape takes in all hex digits that follow,
    // and the next letter, e, is one.
    log_at(5, "[DBG] Impossible d'ouvrir les bases de donn\xe9" "es");
    return open_failed;
  }

  // A log a kill left beside a file stays as it is while the files are checked: moved into a
  // file found unusable at close, it would change the store kept for the user.
  for (sqlite3* db : {config_, folders_, states_}) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  bool damaged = false;
  const std::pair<sqlite3*, const std::string*> files[] = {
      {config_, &config_path_}, {folders_, &folders_path_}, {states_, &states_path_}};
  // The files are read whole side by side, each through its own connection (over a large tree
  // this is most of the store's start); what is wrong is logged in the files' order.
  std::string why[3];
  std::vector<std::thread> checks;
  // With the room reserved, adding a thread can't fail on memory for the list while another
  // already runs; destroying a joinable thread would end the program.
  checks.reserve(2);
  for (int i = 1; i < 3; ++i) {
    try {
      // The index is captured by value because the loop goes on changing it. The arrays are
      // captured by reference and outlive the threads, which are joined below.
      checks.emplace_back([&why, &files, i] { why[i] = store_damage_of(files[i].first); });
    } catch (const std::system_error&) {
      why[i] = store_damage_of(files[i].first);  // no thread to spare: in turn
    }
  }
  // The calling thread checks config.db itself, so two extra threads are enough for three files.
  why[0] = store_damage_of(files[0].first);
  for (std::thread& t : checks) t.join();
  for (int i = 0; i < 3; ++i) {
    // Goes through all three before returning, so one run logs each unusable file.
    if (why[i].empty()) continue;
    log_at(4, "[SQL] fina=\"" + *files[i].second + "\" Base de donnees illisible ou non modifiable : " + why[i]);
    damaged = true;
  }
  if (damaged) {
    close_all();
    return unusable;
  }

  unsigned major = 0, minor = 0, patch = 0;
  // One version, kept in config.db, stands for all three files.
  if (!cachedb::read_version(major, minor, patch, config_)) {
    log_at(5, "[DBG] Impossible de recuperer la version des bases de donn\xe9" "es");
    close_all();
    return version_unreadable;
  }
  stored_ = version_triple{major, minor, patch};

  const int c = compare_versions(stored_, current_version());
  if (c == 0) {
    log_at(2, get_message("CV2_DBS_ALREADY_UP_TO_DATE"));
    close_all();
    return up_to_date;
  }
  if (c > 0) {
    log_at(5, 
        "[DBG] Version des bases de donn\xe9" "es superieur \xe0 la version du logiciel "
        "(downgrade)");
    close_all();
    return newer_version;
  }
  if (stored_.major == 1) {
    close_all();
    return reset_needed;
  }

  buildSteps();
  if (step_list_hook()) step_list_hook()(steps_);

  // The size of the list means no step is newer. With 2.1.5 stored, the first newer entry is
  // 2.1.35, so that one alone of the built-in steps runs; with 2.0.0 stored both 2.x steps do.
  size_t first = steps_.size();
  for (size_t i = 0; i < steps_.size(); ++i) {
    if (compare_versions(steps_[i].version, stored_) == 1) {
      first = i;
      break;
    }
  }
  // All the steps due are looked at before the first one runs, so a missing routine is found while
  // the files are still unchanged. The built-in entries all have one; the hook can add an entry
  // without.
  for (size_t i = first; i < steps_.size(); ++i) {
    if (!steps_[i].routine) {
      log_at(2, get_message("CV2_DBS_UPDATE_NOT_AVAILABLE", version_to_string(steps_[first].version)));
      close_all();
      return reset_needed;
    }
  }
  // Steps completed before a failure stay committed with their own version, so the next run starts
  // again at the one that failed.
  for (size_t i = first; i < steps_.size(); ++i) {
    if (!run_step(steps_[i])) {
      log_at(4, get_message("CV_DB_UPDATE_FAILED", version_to_string(steps_[i].version)));
      close_all();
      return step_failed;
    }
  }

  const version_triple v = current_version();
  // The program's version can be higher than that of the last step. Storing it lets the next start
  // find equal versions and stop at the comparison.
  cachedb::write_version(v.major, v.minor, v.patch, config_);
  close_all();
  log_at(2, get_message("CV2_DBS_NOW_UP_TO_DATE"));
  return up_to_date;
}
