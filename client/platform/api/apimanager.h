#pragma once
// The connection manager: the one current platform client, the connection state the GUI
// shows, and the record of the logged-in account. Every thread that talks to the platform
// works on its own copy of the client, taken here.
//
// Lock order: connect_mutex (only ever tried), update_mutex, api_mutex, state_mutex,
// account_mutex. Readers and setters take exactly one of the last three.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "api/accountinfos.h"
#include "api/apifunctions.h"

class OAuth;
class PlatformConnection;
class PlatformQueries;
class configurationmanager;
struct configuration;

// What get_connection_state reports.
namespace connection_state {
enum value { connected = 0, disconnected = 1, disconnect_mode = 2, paused = 3, no_task = 4 };
}

// What a connection procedure or a connection check returns (2 and 9 are never made).
namespace connect_result {
enum value {
  connected = 0,
  credentials_required = 1,
  content_deleted = 2,  // the user's content was deleted on the platform
  payment_required = 3,
  platform_deactivated = 4,
  failed = 5,
  address_not_found = 6,
  not_a_platform = 7,
  incompatible_platform = 8,
  watermark_enabled = 10,
};
}

class apimanager {
 public:
  // Creates the manager on first use. The start-up creates it before any other thread uses it.
  static apimanager* instance();
  // The connection as the lower libraries reach it: the current manager's, with every transfer
  // of the speed manager; the manager's part does nothing while there is none. For the process.
  static PlatformConnection& connection();
  // Frees the manager at shutdown; no other thread may use it then.
  static void destroy();
  // What the lower libraries ask the platform, handed by the composition root: each question on
  // a fresh copy of the current client (any thread); while there is no manager, no answer.
  static PlatformQueries& platform_queries();

  // A copy of the current client: later changes of the current client do not reach it.
  apifunctions get_api_client();
  // A copy of the account record; an empty record when there is none.
  accountinfos get_account_infos();
  bool has_account();
  int get_connection_state();
  void set_paused(bool paused);
  void set_has_tasks(bool has_tasks);

  // Reads the account with the client's token; a record read becomes the current account.
  // Never changes the state.
  int check_connection(apifunctions& client);
  // The connection procedure: checks the stored token, renews it or (with browser_login)
  // logs in through the browser when refused, then installs the new client and marks the
  // connection up. The record given wins over the holder's; with neither, failed. Without
  // browser_login a token nothing renews ends it with credentials_required. With retries,
  // every turn after a failed login asks with the stored token (the holder's when given) first.
  int connect(const configuration* record, configurationmanager* holder, bool retry, bool browser_login = true);
  int connect_with(const configuration& record, bool retry, bool browser_login = true);
  int reconnect(configurationmanager* holder, bool retry);
  // One renewal, then, when the renewal is refused (and browser_login allows it), one browser
  // login.
  int oauth_login(apifunctions& client, configuration& record, bool browser_login = true);
  void apply_proxy_settings(const configuration& record);
  // A browser login for the first-run page, which owns the object; a Connected result
  // installs its client and marks the connection up.
  OAuth* start_oauth(configuration& record);

  // How long a connection procedure waits for each login pass.
  static constexpr int login_wait_ms = 120000;
  // Tests: the login pass waits `login_wait_ms` / `divisor` (1: as written).
  static void set_login_wait_divisor(int divisor);

  // The program quits: a connection procedure in progress gives up (its pause ends, a login
  // pass it waits for ends as interrupted) and later ones try once, without retries or logins
  // through the browser. For good.
  void stop_connecting();
  // Pause between two logins of a procedure with retries.
  static constexpr int retry_pause_ms = 500;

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

  // Callers hold account_mutex when `account_locked` is set.
  int check_connection(apifunctions& client, bool account_locked);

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

  // The quit's stop; the login pass in progress and the retries' pause, under stop_mutex.
  std::atomic<bool> stopping{false};
  std::mutex stop_mutex;
  std::condition_variable stop_wake;
  OAuth* login_in_progress = nullptr;
};

namespace businessmethods {

// How long request_credentials waits for the GUI's answer.
constexpr int credentials_wait_ms = 600000;

// Drops the connection, then (off the GUI thread) reconnects from the holder, asking the
// user for a new login when it is refused; throws the program exception with code 4 when the
// user declines. `client` and `account` (when given) get copies of the current ones.
void handle_disconnection(apimanager* manager, configurationmanager* holder, apifunctions& client,
                          accountinfos* account);
// Asks the GUI for a new login over the message bus and waits for its answer; false when
// the user declined, in service mode (no GUI to ask) and after timeout_ms.
bool request_credentials(int timeout_ms = credentials_wait_ms);

}  // namespace businessmethods
