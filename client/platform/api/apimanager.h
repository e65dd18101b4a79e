#pragma once
// The connection manager: the one current platform client, the connection state the GUI
// shows, and the record of the logged-in account. Every thread that talks to the platform
// works on its own copy of the client, taken here.
//
// Lock order: connect_mutex (only ever tried), update_mutex, api_mutex, state_mutex,
// account_mutex. Readers and setters take exactly one of the last three.
#include <memory>
#include <mutex>

#include "api/accountinfos.h"
#include "api/apifunctions.h"

// What get_connection_state reports.
namespace connection_state {
enum value { connected = 0, disconnected = 1, disconnect_mode = 2, paused = 3, no_task = 4 };
}

class apimanager {
 public:
  // Creates the manager on first use and installs the hooks the lower libraries call. The
  // start-up creates it before any other thread uses it.
  static apimanager* instance();
  // Frees the manager at shutdown; no other thread may use it then.
  static void destroy();

  // A copy of the current client: later changes of the current client do not reach it.
  apifunctions get_api_client();
  // A copy of the account record; an empty record when there is none.
  accountinfos get_account_infos();
  bool has_account();
  int get_connection_state();
  void set_paused(bool paused);
  void set_has_tasks(bool has_tasks);

  // Marks the connection lost and drops the account; the client keeps its token and nothing
  // is sent to the platform.
  void disconnect();
  // The program runs without a platform connection.
  void enter_disconnect_mode();
  void set_trash(bool flag);

 private:
  apimanager();
  ~apimanager();
  apimanager(const apimanager&) = delete;
  apimanager& operator=(const apimanager&) = delete;

  std::mutex connect_mutex;
  std::mutex update_mutex;
  std::mutex api_mutex;
  apifunctions client;
  std::mutex state_mutex;
  int state = connection_state::disconnected;  // 0, 1 or 2
  bool paused = false;
  bool no_task = true;
  std::mutex account_mutex;
  std::unique_ptr<accountinfos> account;
};
