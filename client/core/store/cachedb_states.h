#pragma once
// Statement functions on the statescache.db tables state and syncdir. Each runs on a
// connection that its caller opened.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/overlaystatus.h"

struct sqlite3;

namespace cachedb {

// The stored form of a path: its generic form; for state rows the first "://" also becomes
// ":/".
std::string state_path(const std::string& path);
std::string syncdir_path(const std::string& path);

bool insert_state(const std::string& path, int syncstate, int lockstate, sqlite3* db);
// The whole map in one transaction: stored entirely or not at all. Paths are kept as given.
bool insert_states(const overlaystatemap& states, sqlite3* db);
bool delete_states(const overlaystatemap& states, sqlite3* db);
// A state row as stored: its name and its two states' text.
using staterowvisitor = std::function<void(std::string_view name, std::string_view sync, std::string_view lock)>;
// Each row whose name begins with `prefix`, in the order of the name index. False when the rows
// cannot be read whole (what was visited then counts for nothing) or the table, of the older
// layout, may hold a path twice (nothing is visited).
bool visit_state_rows(const std::string& prefix, const staterowvisitor& visit, sqlite3* db);
std::vector<std::string> read_states_by_state(int syncstate, sqlite3* db);
bool insert_syncdir(const std::string& path, sqlite3* db);
bool delete_syncdir(const std::string& path, sqlite3* db);

}  // namespace cachedb
