#include "store/cachedb_states.h"

#include <sqlite3.h>

#include <algorithm>

#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachedb.h"

namespace {

// Store lines go to the program log only, never to the GUI (levels: 1 DEBUG ... 5 FATAL).
void log_at(int level, const std::string& text) {
  applogger::instance()->log(text, level, guilogging::LOG_ONLY);
}

// Rows or keys per statement: as many as the connection's limit of bound values allows.
size_t values_per_statement(sqlite3* db) {
  int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  return static_cast<size_t>(std::max(3, std::min(limit, 30000)));
}

}  // namespace

namespace cachedb {

std::string syncdir_path(const std::string& path) { return genericfilesystem::normalise(path); }

std::string state_path(const std::string& path) {
  std::string p = genericfilesystem::normalise(path);
  auto pos = p.find("://");
  if (pos != std::string::npos) p.replace(pos, 3, ":/");
  return p;
}

bool insert_state(const std::string& path, int syncstate, int lockstate, sqlite3* db) {
  transaction tr(db);
  if (!exec_statement("INSERT OR REPLACE INTO state VALUES(?, ?, ?)", db,
                      {state_path(path), std::to_string(syncstate), std::to_string(lockstate)}) ||
      !tr.commit()) {
    tr.rollback();
    log_at(1, get_message("CV2_ADD_STATE_TO_CACHE_ERROR", path));
    return false;
  }
  return true;
}

bool insert_states(const overlaystatemap& states, sqlite3* db) {
  static const std::string prefix = "INSERT OR REPLACE INTO state (name,state,lockstate) VALUES ";
  const size_t per = values_per_statement(db) / 3;
  transaction tr(db);
  auto it = states.begin();
  while (it != states.end()) {
    std::string text = prefix;
    sqlparams params;
    for (size_t n = 0; n < per && it != states.end(); ++n, ++it) {
      text += n ? ",(?,?,?)" : "(?,?,?)";
      params.emplace_back(it->first);
      params.emplace_back(std::to_string(it->second.syncstate));
      params.emplace_back(std::to_string(it->second.lockstate));
    }
    if (!exec_statement(text, db, params)) {
      tr.rollback();
      log_at(1, get_message("CV2_ADD_STATES_TO_CACHE_ERROR"));
      return false;
    }
  }
  if (!tr.commit()) {
    tr.rollback();
    log_at(1, get_message("CV2_ADD_STATES_TO_CACHE_ERROR"));
    return false;
  }
  return true;
}

bool delete_states(const overlaystatemap& states, sqlite3* db) {
  if (states.empty()) return true;
  const size_t per = values_per_statement(db);
  auto it = states.begin();
  while (it != states.end()) {
    std::string text = "DELETE FROM state WHERE name IN (";
    sqlparams params;
    for (size_t n = 0; n < per && it != states.end(); ++n, ++it) {
      text += n ? ", ?" : "?";
      params.emplace_back(state_path(it->first));
    }
    text += ");";
    if (!exec_with_retry(text, db, params)) {
      log_at(1, get_message("CV2_DELETE_STATES_FROM_CACHE_ERROR"));
      return false;
    }
  }
  return true;
}

std::vector<std::string> read_states_by_state(int syncstate, sqlite3* db) {
  std::vector<std::string> out;
  statement st(db, "SELECT * FROM state WHERE state=?;", {std::to_string(syncstate)});
  if (!st.prepared()) return out;
  while (st.next_row()) out.push_back(st.text(0));
  return out;
}

namespace {
bool delete_syncdir_rows(const std::string& stored, const std::string& shown, sqlite3* db) {
  if (exec_with_retry("DELETE FROM syncdir WHERE name=?", db, {stored})) return true;
  log_at(1, get_message("CV2_DELETE_TASKDIR_FROM_CACHE_ERROR", shown));
  return false;
}
}  // namespace

bool insert_syncdir(const std::string& path, sqlite3* db) {
  const std::string stored = syncdir_path(path);
  delete_syncdir_rows(stored, stored, db);
  if (exec_with_retry("INSERT INTO syncdir VALUES(?)", db, {stored})) return true;
  log_at(1, get_message("CV2_ADD_TASKDIR_TO_CACHE_ERROR", path));
  return false;
}

bool delete_syncdir(const std::string& path, sqlite3* db) {
  return delete_syncdir_rows(syncdir_path(path), path, db);
}

}  // namespace cachedb
