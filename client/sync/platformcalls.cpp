/*
 * Sends each platform request through one shared table of functions that can be replaced while the
 * program runs. A request copies the table under the mutex, releases it, then calls the copied
 * function, so an install or reset made meanwhile affects only later requests. The table starts
 * from the defaults, and install merges into it, so all six entries stay callable.
 */
#include "platformcalls.h"

#include <mutex>

#include "api/apimanager.h"

namespace platformcalls {
namespace {

// Until the client offers these requests, they answer as a platform that cannot be reached
// would, except the token check, which reports nothing the engine acts on.
table defaults() {
  table t;
  t.get_folder_path = [](apifunctions&, qint64) { return std::string(); };
  t.get_object_path = [](apifunctions&, qint64, qint64, bool) { return 11; };
  t.check_token = [](apifunctions&) { return 7; };
  t.account_check = [](apifunctions&) { return 4; };
  t.reconnect = [](bool) { return 1; };
  t.connection_state = [] { return apimanager::instance()->get_connection_state(); };
  return t;
}

std::mutex g_mutex;
// Returns the shared table itself, so the caller must hold g_mutex for as long as it uses the
// reference.
table& current() {
  static table t = defaults();
  return t;
}

table snapshot() {
  std::lock_guard<std::mutex> g(g_mutex);
  return current();
}

}  // namespace

void install(const table& e) {
  std::lock_guard<std::mutex> g(g_mutex);
  table& t = current();
  // Calling an empty std::function throws, so only set entries are taken: a table holding just
  // reconnect leaves the other five as they were.
  if (e.get_folder_path) t.get_folder_path = e.get_folder_path;
  if (e.get_object_path) t.get_object_path = e.get_object_path;
  if (e.check_token) t.check_token = e.check_token;
  if (e.account_check) t.account_check = e.account_check;
  if (e.reconnect) t.reconnect = e.reconnect;
  if (e.connection_state) t.connection_state = e.connection_state;
}

void reset() {
  std::lock_guard<std::mutex> g(g_mutex);
  current() = defaults();
}

std::string get_folder_path(apifunctions& client, qint64 folder_id) {
  return snapshot().get_folder_path(client, folder_id);
}
int get_object_path(apifunctions& client, qint64 root_id, qint64 object_id, bool is_file) {
  return snapshot().get_object_path(client, root_id, object_id, is_file);
}
int check_token(apifunctions& client) { return snapshot().check_token(client); }
int account_check(apifunctions& client) { return snapshot().account_check(client); }
int reconnect(bool retry) { return snapshot().reconnect(retry); }
int connection_state() { return snapshot().connection_state(); }

}  // namespace platformcalls
