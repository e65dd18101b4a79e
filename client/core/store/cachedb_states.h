#pragma once
// Statement functions on the statescache.db tables state and syncdir. Each runs on a
// connection that its caller opened.
#include <string>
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
// Entries sorted by path (as stored): for each, whether its row already holds those states. All
// false when the rows cannot be read or the table, of the older layout, may hold a path twice.
std::vector<bool> rows_holding(const std::vector<std::pair<std::string, OverlayStatus>>& sorted, sqlite3* db);
std::vector<std::string> read_states_by_state(int syncstate, sqlite3* db);
bool insert_syncdir(const std::string& path, sqlite3* db);
bool delete_syncdir(const std::string& path, sqlite3* db);

}  // namespace cachedb
