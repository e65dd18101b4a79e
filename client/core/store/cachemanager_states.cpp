// Operations of the store on statescache.db: the last published overlay state of each path and
// the registered task roots.
#include "store/cachedb_states.h"
#include "store/cachemanager.h"

// The lambda captures the arguments by reference. That holds because its result is what the method
// returns, so it has to be called while the caller's string is still alive.
bool cachemanager::add_state(const std::string& path, int syncstate, int lockstate) {
  return run(dbfile::statescache, false, [&](sqlite3* db) {
    return cachedb::insert_state(path, syncstate, lockstate, db);
  });
}

// The whole map goes down within a single run on the database, where repeated add_state calls
// would make one run per path.
bool cachemanager::add_states(const overlaystatemap& states) {
  return run(dbfile::statescache, false,
             [&](sqlite3* db) { return cachedb::insert_states(states, db); });
}

bool cachemanager::delete_states(const overlaystatemap& states) {
  return run(dbfile::statescache, false,
             [&](sqlite3* db) { return cachedb::delete_states(states, db); });
}

// The visitor is handed on inside the run on statescache.db, so its code should not assume that
// this run has ended.
bool cachemanager::visit_state_rows(const std::string& prefix, const cachedb::staterowvisitor& visit) {
  return run(dbfile::statescache, false, [&](sqlite3* db) { return cachedb::visit_state_rows(prefix, visit, db); });
}

// A bare list has no room for an error flag, unlike the bool results of the other operations here.
std::vector<std::string> cachemanager::getStatesByState(int syncstate) {
  return run(dbfile::statescache, std::vector<std::string>(),
             [syncstate](sqlite3* db) { return cachedb::read_states_by_state(syncstate, db); });
}

bool cachemanager::add_syncdir(const std::string& path) {
  return run(dbfile::statescache, false,
             [&](sqlite3* db) { return cachedb::insert_syncdir(path, db); });
}

bool cachemanager::delete_syncdir(const std::string& path) {
  return run(dbfile::statescache, false,
             [&](sqlite3* db) { return cachedb::delete_syncdir(path, db); });
}
