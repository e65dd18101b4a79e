#pragma once
// The platform requests the engine makes that the platform client does not offer yet: folder
// paths, object paths, the token check, the account check and the reconnection. Each runs on
// the caller's own copy of the current client. They stand behind one table so that a single
// place switches them to the client's calls; tests answer them through the same table.
#include <functional>
#include <string>

#include <QtGlobal>

class apifunctions;

namespace platformcalls {

struct table {
  // "/"-separated ancestor ids of the folder, or "404", "403", "401", "no_connection", or "".
  std::function<std::string(apifunctions& client, qint64 folder_id)> get_folder_path;
  // Status of the object's path below the root (0: it is below it).
  std::function<int(apifunctions& client, qint64 root_id, qint64 object_id, bool is_file)> get_object_path;
  // 0 accepted, 1 refused, 2 payment required, 3 unavailable, 4 no answer, 7 other.
  std::function<int(apifunctions& client)> check_token;
  // Result kind of the account request (4: no usable answer).
  std::function<int(apifunctions& client)> account_check;
  // 0 when the connection is back.
  std::function<int(bool retry)> reconnect;
  // The connection state (0 connected, 1 disconnected, 2 disconnect mode, 3 paused, 4 no task).
  std::function<int()> connection_state;
};

// Replaces the entries that are set; an empty entry keeps the one in place.
void install(const table& entries);
// Back to the defaults.
void reset();

std::string get_folder_path(apifunctions& client, qint64 folder_id);
int get_object_path(apifunctions& client, qint64 root_id, qint64 object_id, bool is_file);
int check_token(apifunctions& client);
int account_check(apifunctions& client);
int reconnect(bool retry);
int connection_state();

}  // namespace platformcalls
