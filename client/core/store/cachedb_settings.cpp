/*
 * Reads and writes the settings, task, SyncFolders, property, tasksync and version tables of the
 * configuration database. read_settings turns one row of text columns into a configuration and
 * adds the tasks; write_settings replaces that row in one transaction, after which write_tasks
 * brings the task table in line in a second one. Settings columns are matched by position, so the
 * reader, the INSERT and the table definition must change together. Writers that need several
 * statements hold a transaction guard and commit at the end, or leave that to the caller through
 * an own_transaction flag.
 */
#include "store/cachedb_settings.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <unordered_set>

#include "runtime/applogger.h"
#include "fs/pathqueries.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"
#include "store/cachedb.h"
#include "store/cachedb_eventnumbers.h"

namespace {

// Store lines go to the program log only, never to the GUI (levels: 1 DEBUG ... 5 FATAL).
void log_at(int level, const std::string& text) {
  applogger::instance()->log(text, level, guilogging::LOG_ONLY);
}

// These two words are the ones strict_bool accepts, so what the writers store can be read back.
const char* bool_text(bool v) { return v ? "true" : "false"; }

// Exactly "true" or "false"; anything else (empty and NULL included) is invalid.
bool strict_bool(const std::string& text, bool& out) {
  // On any other text `out` keeps its value; the reader of the settings then gives up the whole
  // record.
  if (text == "true") {
    out = true;
    return true;
  }
  if (text == "false") {
    out = false;
    return true;
  }
  return false;
}

// A floating-point number at the start of the text, read as a stream reads it.
bool read_double(const std::string& text, double& out) {
  std::istringstream in(text);
  // The classic locale fixes the point as decimal sign. Under a global locale with a decimal
  // comma, "1.5" would otherwise read as 1.
  in.imbue(std::locale::classic());
  double v = 0;
  in >> v;
  // Text after the number is not looked at: "12.5 kb" reads as 12.5.
  if (in.fail()) return false;
  out = v;
  return true;
}

// DPAPI ties the result to the Windows account or machine that made it, so unprotect_text can fail
// on a database brought from elsewhere.
bool protect_text(const std::string& plain, std::string& out) {
  return dpapi_protect_base64(plain, out);
}

bool unprotect_text(const std::string& stored, std::string& out) {
  return dpapi_unprotect_base64(stored, out);
}

// Splits ids into IN-lists that stay within the connection's limit of bound values.
std::vector<std::vector<int>> chunk_ids(const std::vector<int>& ids, sqlite3* db) {
  // The value -1 asks for the limit without changing it.
  int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  // At least 1, or the loop below would not advance. With a limit of 999, 2000 ids give lists of
  // 999, 999 and 2.
  size_t per = static_cast<size_t>(std::max(1, std::min(limit, 30000)));
  std::vector<std::vector<int>> out;
  for (size_t i = 0; i < ids.size(); i += per) {
    out.emplace_back(ids.begin() + static_cast<long>(i),
                     ids.begin() + static_cast<long>(std::min(ids.size(), i + per)));
  }
  return out;
}

std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? ", ?" : "?");
  return s;
}

}  // namespace

namespace cachedb {

// to_chars writes the shortest text that reads back as the same double, with a point in any
// locale, which is the form read_double expects.
std::string speed_to_text(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  if (res.ec != std::errc()) return std::string();
  return std::string(buf, res.ptr);
}

// Skips leading blanks, takes one optional plus sign and then digits, and ignores what follows
// them: " +443x" gives 443. On false `value` is unchanged. `negative` is set when a minus stands
// directly before a digit, so "-5" sets it and "-x" does not.
bool read_unsigned(const std::string& text, unsigned& value, bool* negative) {
  if (negative) *negative = false;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') {
      if (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
        if (negative) *negative = true;
      }
      return false;
    }
    ++i;
  }
  size_t start = i;
  unsigned long long v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    // Checked after each digit, so v is at most UINT_MAX before the next multiplication and cannot
    // overflow its 64 bits. With a 32-bit unsigned, 4294967295 passes and 4294967296 fails.
    if (v > UINT_MAX) return false;
    ++i;
  }
  // No digit at all, as in an empty text or a lone plus sign, is a failure and not zero.
  if (i == start) return false;
  value = static_cast<unsigned>(v);
  return true;
}

std::optional<std::vector<taskconfig>> read_tasks(sqlite3* db) {
  statement st(db, "SELECT * FROM task");
  if (!st.prepared()) return std::nullopt;
  std::vector<taskconfig> tasks;
  bool any = false;
  while (st.next_row()) {
    any = true;
    taskconfig t;
    // Columns are matched by name here, unlike in the settings reader, so their order is free and
    // unknown ones are skipped.
    for (int col = st.column_count() - 1; col >= 0; --col) {
      const std::string name = st.column_name(col);
      if (name == "id") {
        t.id = st.int32(col);
      } else if (name == "local_folder") {
        t.local_folder = st.text(col);
      } else if (name == "remote_folder_Id") {
        t.remote_folder_id = st.int64(col);
      } else if (name == "sync_mode") {
        t.sync_mode = st.int32(col);
      } else if (name == "override_mode") {
        t.override_mode = st.int32(col);
      }
    }
    tasks.push_back(std::move(t));
  }
  st.finalize();
  // A table without rows gives nullopt just as a failed prepare does; read_settings and
  // write_tasks both stop on it.
  if (!any) return std::nullopt;
  return tasks;
}

std::unique_ptr<configuration> read_settings(sqlite3* db) {
  statement st(db, "SELECT * FROM settings LIMIT 1;");
  if (!st.prepared()) return nullptr;
  if (!st.next_row()) return nullptr;
  // The last position used below is the 37th column, index 36, so a narrower table is refused
  // before any column is read.
  if (st.column_count() < 37) return nullptr;

  auto rec = std::make_unique<configuration>();
  auto fatal = [](const std::string& key, const std::string& arg) {
    log_at(5, get_message(key, arg));
  };
  // Positions count from 1, as the columns do in the table definition; the statement counts from
  // 0.
  auto text = [&st](int pos) { return st.text(pos - 1); };
  auto boolean = [&](int pos, bool& field) { return strict_bool(text(pos), field); };
  // An optional unsigned column: empty keeps the default.
  auto optional_number = [&](int pos, int& field) {
    const std::string t = text(pos);
    if (t.empty()) return true;
    unsigned v = 0;
    // The target fields are int, so a value that fits unsigned but passes INT_MAX is refused
    // before the cast.
    if (!read_unsigned(t, v) || v > static_cast<unsigned>(INT_MAX)) return false;
    field = static_cast<int>(v);
    return true;
  };
  // Empty text means no limit. A stored "0" is an error and not another way to say unlimited, and
  // the form !(v > 0) would turn away NaN as well.
  auto speed = [&](int pos, bool& limited, double& value, const char* key) {
    const std::string t = text(pos);
    if (t.empty()) {
      limited = false;
      return true;
    }
    double v = 0;
    if (!read_double(t, v) || !(v > 0)) {
      fatal(key, t);
      return false;
    }
    limited = true;
    value = v;
    return true;
  };

  // Called on the spot, so that a return at the first bad column leads to the common finalize
  // below. Later columns are then not read, and the partly filled record is dropped.
  bool ok = [&]() {
    rec->apiHost = text(1);
    if (rec->apiHost.empty()) {
      log_at(5, get_message("CV2_API_HOST_UNDEFINED_ERROR"));
      return false;
    }
    if (!boolean(2, rec->useSsl)) return false;
    {
      const std::string t = text(3);
      unsigned v = 0;
      bool negative = false;
      // A negative port is logged here and one above 65535 at the range check; text that is no
      // number returns false without a log line.
      if (!read_unsigned(t, v, &negative)) {
        if (negative) fatal("CV2_INVALID_REMOTEPORT_ERROR", t);
        return false;
      }
      if (v < 1 || v > 65535) {
        fatal("CV2_INVALID_REMOTEPORT_ERROR", t);
        return false;
      }
      rec->port = static_cast<int>(v);
    }
    rec->accountid = text(4);
    rec->username = text(5);
    {
      std::string plain;
      // A token that cannot be unprotected does not fail the load: the field keeps its default and
      // the other settings still come in. The proxy password further down is stricter.
      if (unprotect_text(text(6), plain)) rec->access_token = plain;
      plain.clear();
      if (unprotect_text(text(7), plain)) rec->refresh_token = plain;
    }
    if (!boolean(8, rec->helper)) return false;
    {
      const std::string t = text(9);
      // "console" is a reserved word that write_settings stores for console logging, so a log file
      // cannot have exactly that name.
      if (t == "console") {
        rec->consoleLogging = true;
        rec->logFile.clear();
      } else {
        rec->consoleLogging = false;
        rec->logFile = t;
      }
    }
    {
      std::string word = text(10);
      // Lowers the letters A to Z alone, whatever the locale, so "Debug" and "debug" give the same
      // level. The error message shows the lowered word.
      std::transform(word.begin(), word.end(), word.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      });
      if (!logging_level_from_word(word, rec->loggingLevel)) {
        fatal("CV2_INVALID_LOGLEVEL_ERROR", word);
        return false;
      }
    }
    if (!speed(11, rec->uploadLimited, rec->maxUpload, "CV2_INVALID_MAXUPLOADSPEED_ERROR"))
      return false;
    if (!speed(12, rec->downloadLimited, rec->maxDownload, "CV2_INVALID_MAXDOWNLOADSPEED_ERROR"))
      return false;
    if (!boolean(13, rec->secureCompare)) return false;
    // position 14 (apipath) is not read
    if (!boolean(15, rec->startupLaunch)) return false;
    if (!boolean(16, rec->transfersNotifications)) return false;
    if (!boolean(17, rec->locksNotifications)) return false;
    if (!boolean(18, rec->acceptReports)) return false;
    if (!boolean(19, rec->fwTrash)) return false;
    if (!boolean(20, rec->osTrash)) return false;
    // The column must hold a valid flag like its neighbours, but the record leaves this function
    // with false whatever was stored.
    rec->osTrash = false;
    if (!boolean(21, rec->autoLock)) return false;
    if (!boolean(22, rec->proxy.useproxy)) return false;
    if (!boolean(23, rec->proxy.proxyauto)) return false;
    rec->proxy.host = text(24);
    if (!optional_number(25, rec->proxy.port)) return false;
    if (!optional_number(26, rec->proxy.type)) return false;
    rec->proxy.user = text(27);
    {
      const std::string t = text(28);
      // An empty password is stored as empty text and not as protected text, so it must not go to
      // unprotect_text. Text that is there but does not unprotect fails the whole load.
      if (t.empty()) {
        rec->proxy.password.clear();
      } else if (!unprotect_text(t, rec->proxy.password)) {
        return false;
      }
    }
    if (!optional_number(29, rec->lansyncstatus)) return false;
    if (!boolean(30, rec->usemulticast)) return false;
    rec->multicastaddress = text(31);
    {
      unsigned v = 0;
      // Unlike the optional numbers, this port has no default to fall back on: empty text fails
      // the load.
      if (!read_unsigned(text(32), v) || v < 1 || v > 65535) return false;
      rec->lansyncport = static_cast<int>(v);
    }
    if (!boolean(33, rec->isConfigLocked)) return false;
    if (!boolean(34, rec->rightsenabled)) return false;
    // qtext takes the index from 0, unlike the helpers above: 34 is the 35th column, firstname.
    rec->firstname = st.qtext(34);
    rec->lastname = st.qtext(35);
    rec->email = st.qtext(36);
    return true;
  }();
  st.finalize();
  // Asked before read_tasks, whose own statement would replace the connection's last result.
  if (!ok || !succeeded(db)) return nullptr;

  auto tasks = read_tasks(db);
  if (!tasks) return nullptr;
  rec->tasks = std::move(*tasks);
  return rec;
}

// Opens no transaction. write_settings calls it inside its own, so a later failure there brings
// the old row back.
bool delete_settings(sqlite3* db) {
  if (exec_with_retry("DELETE FROM settings", db)) return true;
  log_at(4, get_message("CV2_DELETE_CONFIG_FROM_CACHE_ERROR"));
  return false;
}

bool write_settings(const configuration& r, sqlite3* db) {
  {
    // The block ends this transaction before write_tasks opens its own, since SQLite does not nest
    // them. A false from write_tasks therefore comes when the new settings row is already
    // committed.
    transaction tr(db);
    if (!delete_settings(db)) return false;
    const std::string level = logging_level_word(r.loggingLevel);
    std::string access, refresh, proxypass;
    if (!protect_text(r.access_token, access)) return false;
    // An empty password is left unprotected, as read_settings expects empty text for it. The
    // tokens are protected even when empty.
    if (!r.proxy.password.empty() && !protect_text(r.proxy.password, proxypass)) return false;
    if (!protect_text(r.refresh_token, refresh)) return false;

    // One value for each of the 37 columns, in table order. The lone empty text is the 14th,
    // apipath, which the reader skips. A new setting needs a value here, one more placeholder, a
    // column and a position in the reader.
    const sqlparams values = {
        r.apiHost,
        bool_text(r.useSsl),
        std::to_string(r.port),
        r.accountid,
        r.username,
        access,
        refresh,
        bool_text(r.helper),
        r.consoleLogging ? std::string("console") : r.logFile,
        level,
        r.uploadLimited ? speed_to_text(r.maxUpload) : std::string(),
        r.downloadLimited ? speed_to_text(r.maxDownload) : std::string(),
        bool_text(r.secureCompare),
        "",
        bool_text(r.startupLaunch),
        bool_text(r.transfersNotifications),
        bool_text(r.locksNotifications),
        bool_text(r.acceptReports),
        bool_text(r.fwTrash),
        bool_text(r.osTrash),
        bool_text(r.autoLock),
        bool_text(r.proxy.useproxy),
        bool_text(r.proxy.proxyauto),
        r.proxy.host,
        std::to_string(r.proxy.port),
        std::to_string(r.proxy.type),
        r.proxy.user,
        proxypass,
        std::to_string(r.lansyncstatus),
        bool_text(r.usemulticast),
        r.multicastaddress,
        std::to_string(r.lansyncport),
        bool_text(r.isConfigLocked),
        bool_text(r.rightsenabled),
        r.firstname,
        r.lastname,
        r.email,
    };
    statement st(db,
                 "INSERT INTO settings VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                 "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                 values);
    if (!st.prepared()) return false;
    // This step runs once, without the retry of exec_with_retry; any other result leaves the
    // transaction uncommitted.
    if (st.step() != statement::done_code()) return false;
    st.finalize();
    if (!tr.commit()) return false;
  }
  return write_tasks(r.tasks, db);
}

// Removes the events of the tasks as well as the tasks. eventnumber declares no foreign key, so no
// cascade would do it. Without own_transaction, a false can come after some deletions, and the
// caller has to roll them back.
bool delete_tasks(const std::vector<int>& ids, bool own_transaction, sqlite3* db) {
  if (ids.empty()) return true;
  std::unique_ptr<transaction> tr;
  if (own_transaction) tr = std::make_unique<transaction>(db);
  for (int id : ids) {
    if (!delete_task_eventnumbers(id, db)) return false;
  }
  for (const auto& chunk : chunk_ids(ids, db)) {
    // The chunk's size sets both the number of placeholders and of bound ids, so the two always
    // match.
    sqlparams params(chunk.begin(), chunk.end());
    if (!exec_with_retry("DELETE FROM task WHERE id IN (" + placeholders(chunk.size()) + ");",
                         db, params)) {
      log_at(1, get_message("CV2_DELETE_TASKDIRSCONFIG_FROM_CACHE_ERROR"));
      return false;
    }
  }
  if (tr) return tr->commit();
  return true;
}

// Compares the wanted list with the stored one by id. With 1, 2 and 3 stored and a list of a new
// task (id 0) and 2, tasks 1 and 3 are deleted, the new one is inserted, and 2 is updated if its
// watcher type differs. Other changed fields of a stored task are not written, and a nonzero id
// that is not stored is passed over.
bool write_tasks(const std::vector<taskconfig>& tasks, sqlite3* db) {
  auto stored = read_tasks(db);
  if (!stored) return false;

  // Pointers into the caller's vector, valid because it does not change during the call.
  std::vector<const taskconfig*> to_update, to_insert;
  std::vector<int> to_delete;
  for (const auto& t : tasks) {
    if (t.id == 0) {
      to_insert.push_back(&t);
      continue;
    }
    for (const auto& s : *stored) {
      if (s.id == t.id && s.filewatchertype != t.filewatchertype) {
        to_update.push_back(&t);
        break;
      }
    }
  }
  for (const auto& s : *stored) {
    bool kept = std::any_of(tasks.begin(), tasks.end(),
                            [&s](const taskconfig& t) { return t.id == s.id; });
    if (!kept) to_delete.push_back(s.id);
  }

  transaction tr(db);
  // Deletions come first because local_folder is UNIQUE: a new task may take the folder of one
  // removed in the same call, and its insert would fail while the old row stood.
  if (!delete_tasks(to_delete, false, db)) return false;
  auto failed = [&tr]() {
    tr.rollback();
    log_at(5, get_message("CV2_ADD_TASKDIRSCONFIG_TO_CACHE_ERROR"));
    return false;
  };
  for (const taskconfig* t : to_update) {
    if (!exec_with_retry("UPDATE task SET filewatchertype=? WHERE id=?;", db,
                         {filewatchertype_name(t->filewatchertype), t->id}))
      return failed();
  }
  // NULL in the first place lets SQLite assign the id. The caller's taskconfig keeps its id 0, so
  // the new id must be read back from the table.
  for (const taskconfig* t : to_insert) {
    if (!exec_with_retry("INSERT INTO task VALUES(NULL, ?, ?, ?, ?, ?)", db,
                         {genericfilesystem::normalise(t->local_folder),
                          static_cast<long long>(t->remote_folder_id), t->sync_mode,
                          t->override_mode, filewatchertype_name(t->filewatchertype)}))
      return failed();
  }
  return tr.commit();
}

// Returns the new id, or 0 on failure; AUTOINCREMENT ids start at 1, so 0 is free for that. A row
// with the same local_folder is replaced, not updated: the old one is deleted and the task gets a
// new id, which leaves rows of other tables pointing to the old id.
int insert_task(const taskconfig& task, sqlite3* db) {
  statement st(db,
               "INSERT OR REPLACE INTO task(local_folder, remote_folder_Id, sync_mode, "
               "override_mode) VALUES (?, ?, ?, ?)",
               {task.local_folder, static_cast<long long>(task.remote_folder_id),
                task.sync_mode, task.override_mode});
  if (!st.prepared()) return 0;
  if (st.step() != statement::done_code()) return 0;
  // Read straight after the insert, as the next insert on this connection changes it.
  return static_cast<int>(sqlite3_last_insert_rowid(db));
}

// Deletes the task row alone; delete_tasks is the one that also takes the task's events.
bool delete_task(int task_id, sqlite3* db) {
  return exec_with_retry("DELETE FROM task WHERE id=?", db, {task_id});
}

bool insert_sync_folders(int task_id, const QList<qint64>& folder_ids, sqlite3* db) {
  // An empty list stores nothing and reports false, where delete_tasks reports true for one.
  if (folder_ids.isEmpty()) return false;
  int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  // Each row binds two values, so a statement takes half the limit: 499 rows at a limit of 999. A
  // list of 1200 folders then runs as 499, 499 and 202.
  const int per = std::max(1, std::min(limit, 30000) / 2);
  // Several statements only when the list passes the limit of bound values; they then run
  // in one transaction so the list is stored whole or not at all.
  std::unique_ptr<transaction> tr;
  if (folder_ids.size() > per) tr = std::make_unique<transaction>(db);
  for (int i = 0; i < folder_ids.size(); i += per) {
    const int n = std::min(per, folder_ids.size() - i);
    std::string text = "INSERT OR REPLACE INTO SyncFolders(folder_id, task_id) VALUES ";
    sqlparams params;
    for (int k = 0; k < n; ++k) {
      text += (k ? ", (?, ?)" : "(?, ?)");
      params.emplace_back(static_cast<long long>(folder_ids[i + k]));
      params.emplace_back(task_id);
    }
    statement st(db, text, params);
    if (!st.prepared()) return false;
    if (st.step() != statement::done_code()) return false;
  }
  if (tr) return tr->commit();
  return true;
}

// An empty list stands for both no folders and a failed statement.
QList<qint64> read_sync_folders(int task_id, sqlite3* db) {
  QList<qint64> out;
  statement st(db, "SELECT folder_id FROM SyncFolders WHERE task_id=?", {task_id});
  if (!st.prepared()) return out;
  while (st.next_row()) out.append(st.int64(0));
  return out;
}

// nullopt means no settings row or a failed statement; an account id stored as empty text comes
// back as an empty string.
std::optional<std::string> read_account_id(sqlite3* db) {
  statement st(db, "SELECT accountid FROM settings LIMIT 1");
  if (!st.prepared()) return std::nullopt;
  if (!st.next_row()) return std::nullopt;
  return st.text(0);
}

// The return value tells whether the reading worked and `found` whether the property exists, so a
// missing property is true with found false. `value` changes just when a row was found and the
// statement ended well.
bool read_property(const std::string& name, std::string& value, bool& found, sqlite3* db) {
  statement st(db, "SELECT value FROM property WHERE name=? LIMIT 1;", {name});
  if (!st.prepared()) return false;
  if (!st.next_row()) {
    st.finalize();
    found = false;
    return succeeded(db);
  }
  if (st.column_count() != 1) return false;
  std::string v = st.text(0);
  st.finalize();
  if (!succeeded(db)) return false;
  value = std::move(v);
  found = true;
  return true;
}

bool delete_property(const std::string& name, sqlite3* db) {
  if (exec_with_retry("DELETE FROM property WHERE name=?", db, {name})) return true;
  log_at(4, get_message("CV2_DELETE_PROPERTY_FROM_CACHE_ERROR", name));
  return false;
}

bool write_property(const std::string& name, const std::string& value, sqlite3* db) {
  // One transaction: a failed insert must not leave the property deleted.
  transaction tr(db);
  // The property table has no unique key; deleting first is what keeps one row per name.
  if (!delete_property(name, db)) return false;
  if (!exec_with_retry("INSERT INTO property VALUES(?, ?)", db, {name, value})) {
    log_at(1, get_message("CV2_ADD_PROPERTY_TO_CACHE_ERROR", name));
    return false;
  }
  return tr.commit();
}

bool insert_tasksync(int task_id, const std::string& priority, bool already_synced,
                     sqlite3* db) {
  transaction tr(db);
  if (!exec_with_retry("INSERT INTO tasksync VALUES(?, ?, ?);", db,
                       {task_id, priority, bool_text(already_synced)})) {
    // Copied before the rollback, which may replace the connection's last error.
    std::string err = error_text(db);
    tr.rollback();
    log_at(4, "[DB] Impossible d'ajouter le statut de la tache de synchronisation : " + err);
    return false;
  }
  return tr.commit();
}

bool delete_tasksync(int task_id, sqlite3* db) {
  return exec_with_retry("DELETE FROM tasksync WHERE taskid=?", db, {task_id});
}

// Returns 1 when found, -1 when the task has no row and 0 when the reading failed. The two outputs
// change just for 1, so callers must test the number itself and not treat it as a bool.
int read_tasksync(int task_id, std::string& priority, bool& already_synced, sqlite3* db) {
  statement st(db, "SELECT * FROM tasksync WHERE taskid=?;", {task_id});
  if (!st.prepared()) return 0;
  if (!st.next_row()) {
    st.finalize();
    return -1;
  }
  std::string p = st.text(1);
  bool synced = st.text(2) == "true";
  st.finalize();
  if (!succeeded(db)) return 0;
  priority = std::move(p);
  already_synced = synced;
  return 1;
}

QList<tasksyncentry> read_all_tasksync(sqlite3* db) {
  QList<tasksyncentry> out;
  statement st(db, "SELECT * FROM tasksync;");
  if (!st.prepared()) return out;
  while (st.next_row()) {
    const std::string t = st.text(0);
    const char* begin = t.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise look like a new one.
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    // Ends at the first task id that does not read and keeps the entries before it. ERANGE catches
    // overflow where long has 32 bits; the INT bounds do so where it has 64.
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) break;
    tasksyncentry e;
    e.taskid = static_cast<int>(v);
    e.alreadysync = st.text(2) == "true";
    out.append(e);
  }
  return out;
}

namespace {
// Shared by both updates; `text` must bind its values in the order of `params`, the task id last
// as key. A task without a row is no error, since the UPDATE then simply matches nothing.
bool run_tasksync_update(int task_id, const std::string& text, const sqlparams& params,
                         sqlite3* db) {
  transaction tr(db);
  if (!exec_with_retry(text, db, params)) {
    std::string err = error_text(db);
    tr.rollback();
    log_at(4, "[DB] Impossible de mettre a jour le statut de la tache de synchronisation taid=" +
              std::to_string(task_id) + " : " + err);
    return false;
  }
  return tr.commit();
}
}  // namespace

bool update_tasksync(int task_id, bool already_synced, const std::string& priority,
                     sqlite3* db) {
  return run_tasksync_update(
      task_id, "UPDATE tasksync SET initsyncpriority=?, alreadysync=? WHERE taskid=?;",
      {priority, bool_text(already_synced), task_id}, db);
}

// Leaves the stored priority as it is, for callers that know just the new flag.
bool update_tasksync_synced(int task_id, bool already_synced, sqlite3* db) {
  return run_tasksync_update(task_id, "UPDATE tasksync SET alreadysync=? WHERE taskid=?;",
                             {bool_text(already_synced), task_id}, db);
}

bool read_version(unsigned& major, unsigned& minor, unsigned& debug, sqlite3* db) {
  statement st(db, "SELECT * FROM version LIMIT 1;");
  if (!st.prepared()) return false;
  if (!st.next_row()) return false;
  if (st.column_count() != 3) return false;
  unsigned a = 0, b = 0, c = 0;
  // All three go to locals first, so the caller's numbers are either all replaced or all
  // unchanged.
  if (!read_unsigned(st.text(0), a) || !read_unsigned(st.text(1), b) ||
      !read_unsigned(st.text(2), c))
    return false;
  st.finalize();
  if (!succeeded(db)) return false;
  major = a;
  minor = b;
  debug = c;
  return true;
}

// Replaces the row by a deletion and an insert. Without own_transaction the caller should hold
// one, or a failed insert leaves the table empty and read_version then returns false.
bool write_version(unsigned major, unsigned minor, unsigned debug, sqlite3* db,
                   bool own_transaction) {
  std::unique_ptr<transaction> tr;
  if (own_transaction) tr = std::make_unique<transaction>(db);
  if (!exec_statement("DELETE FROM version", db)) return false;
  if (!exec_statement("INSERT INTO version VALUES(?, ?, ?);", db,
                      {std::to_string(major), std::to_string(minor), std::to_string(debug)}))
    return false;
  if (tr) return tr->commit();
  return true;
}

}  // namespace cachedb
