#include "store/cachedb_states.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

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

namespace {

// The entries of a batch in the order of their paths: rows then go into the table's indexes
// one after the other instead of at random places, which keeps large batches linear.
std::vector<const overlaystatemap::value_type*> by_path(const overlaystatemap& states) {
  std::vector<const overlaystatemap::value_type*> sorted;
  sorted.reserve(states.size());
  for (const auto& entry : states) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return sorted;
}

constexpr const char* kUnchangedRowsKept =
    " ON CONFLICT(name) DO UPDATE SET state=excluded.state, lockstate=excluded.lockstate"
    " WHERE state IS NOT excluded.state OR lockstate IS NOT excluded.lockstate";

// A row that already holds its state is left as it is: every start publishes the state of each
// path of the task, most of them unchanged. A table of an older layout, without a unique name,
// cannot take the conflict clause and gets the rows replaced as before.
bool skips_unchanged_rows(sqlite3* db) {
  return statement(db, "INSERT INTO state (name,state,lockstate) VALUES (?,?,?)" + std::string(kUnchangedRowsKept))
      .prepared();
}

}  // namespace

bool insert_states(const overlaystatemap& states, sqlite3* db) {
  const bool keep_unchanged = skips_unchanged_rows(db);
  const std::string prefix = keep_unchanged ? "INSERT INTO state (name,state,lockstate) VALUES "
                                            : "INSERT OR REPLACE INTO state (name,state,lockstate) VALUES ";
  const std::string suffix = keep_unchanged ? kUnchangedRowsKept : "";
  const size_t per = values_per_statement(db) / 3;
  const auto sorted = by_path(states);
  transaction tr(db);
  // Full statements have the same text: prepared once, bound again for each.
  std::unique_ptr<statement> full;
  for (size_t first = 0; first < sorted.size(); first += per) {
    const size_t n = std::min(per, sorted.size() - first);
    sqlparams params;
    params.reserve(n * 3);
    for (size_t i = first; i < first + n; ++i) {
      params.emplace_back(sorted[i]->first);
      params.emplace_back(std::to_string(sorted[i]->second.syncstate));
      params.emplace_back(std::to_string(sorted[i]->second.lockstate));
    }
    auto text = [&] {
      std::string t = prefix;
      t.reserve(prefix.size() + n * 8);
      for (size_t i = 0; i < n; ++i) t += i ? ",(?,?,?)" : "(?,?,?)";
      return t + suffix;
    };
    bool ok;
    if (n == per) {
      if (!full) full = std::make_unique<statement>(db, text());
      ok = full->prepared() && bind_all(full->handle(), params) &&
           full->step() == statement::done_code();
      if (full->prepared()) full->reset();
    } else {
      ok = exec_statement(text(), db, params);
    }
    if (!ok) {
      full.reset();
      tr.rollback();
      log_at(1, get_message("CV2_ADD_STATES_TO_CACHE_ERROR"));
      return false;
    }
  }
  full.reset();
  if (!tr.commit()) {
    tr.rollback();
    log_at(1, get_message("CV2_ADD_STATES_TO_CACHE_ERROR"));
    return false;
  }
  return true;
}

bool visit_state_rows(const std::string& prefix, const staterowvisitor& visit, sqlite3* db) {
  if (!skips_unchanged_rows(db)) return false;
  // The names that begin with the prefix lie between it and the first text above them all.
  std::string above = prefix;
  while (!above.empty() && static_cast<unsigned char>(above.back()) == 0xff) above.pop_back();
  if (!above.empty()) above.back() = static_cast<char>(static_cast<unsigned char>(above.back()) + 1);
  statement st(db,
               above.empty() ? "SELECT name, state, lockstate FROM state WHERE name >= ? ORDER BY name"
                             : "SELECT name, state, lockstate FROM state WHERE name >= ? AND name < ? ORDER BY name",
               above.empty() ? sqlparams{prefix} : sqlparams{prefix, above});
  if (!st.prepared()) return false;
  auto column = [&st](int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), col));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(st.handle(), col)))
                : std::string_view();
  };
  int rc;
  while ((rc = st.step()) == statement::row_code()) visit(column(0), column(1), column(2));
  return rc == statement::done_code();
}

bool delete_states(const overlaystatemap& states, sqlite3* db) {
  if (states.empty()) return true;
  const size_t per = values_per_statement(db);
  std::vector<std::string> names;
  names.reserve(states.size());
  for (const auto& entry : states) names.push_back(state_path(entry.first));
  std::sort(names.begin(), names.end());
  for (size_t first = 0; first < names.size(); first += per) {
    const size_t n = std::min(per, names.size() - first);
    std::string text = "DELETE FROM state WHERE name IN (";
    sqlparams params;
    params.reserve(n);
    for (size_t i = first; i < first + n; ++i) {
      text += i != first ? ", ?" : "?";
      params.emplace_back(std::move(names[i]));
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
