#pragma once
// Services of the higher libraries (connection holder, transfer speed manager, application
// control) that the runtime and the store call. Those libraries install
// the hooks when they start; tests install their own. A hook that is not installed does
// nothing and answers false (or the empty text). A hook is copied under a lock and called
// outside it, so it may be replaced while another thread calls it.
#include <functional>
#include <string>

struct configuration;

namespace hooks {

struct configuration {
  // The record's platform address: scheme, host and the port unless it is the scheme's own.
  using BaseUrl = std::function<std::string(const ::configuration& record, int flag)>;
  static void install_base_url(BaseUrl fn);
  static std::string base_url(const ::configuration& record, int flag);
};

struct businessmethods {
  using SetPaused = std::function<void(bool paused)>;
  using Disconnect = std::function<void(bool logout)>;
  static void install_set_paused(SetPaused fn);
  static void install_disconnect(Disconnect fn);
  // Marks the connection paused (or running again).
  static void set_paused(bool paused);
  // Drops the connection and the account, first logging out when asked.
  static void disconnect(bool logout);
};

struct ConnectionSpeedManager {
  using Action = std::function<void()>;
  static void install_pauseAll(Action fn);
  static void install_resumeAll(Action fn);
  static void pauseAll();
  static void resumeAll();
};

// The overlay state store of the shell integration. Sync states: 1 in sync, 2 syncing,
// 4 not synchronised (shown offline); lock value 1 means not locked. With `notify`, the change
// is published to the file manager.
struct state_manager {
  using SetPathStates =
      std::function<void(int task_id, const std::string& path, int sync_state, int lock_state, bool notify)>;
  using SetSyncState = std::function<void(int task_id, const std::string& path, int sync_state, bool notify)>;
  // The path and everything below it leave the store (their rows are deleted).
  using UpdatePath = std::function<void(int task_id, const std::string& path, bool notify)>;
  static void install_setPathStates(SetPathStates fn);
  static void install_setSyncState(SetSyncState fn);
  static void install_updatePath(UpdatePath fn);
  static void setPathStates(int task_id, const std::string& path, int sync_state, int lock_state, bool notify);
  static void setSyncState(int task_id, const std::string& path, int sync_state, bool notify);
  static void updatePath(int task_id, const std::string& path, bool notify);
  // The lock value alone (1 not locked, 2 locked by this account, 3 by another user).
  using SetLockState = std::function<void(int task_id, const std::string& path, int lock_state, bool notify)>;
  static void install_setLockState(SetLockState fn);
  static void setLockState(int task_id, const std::string& path, int lock_state, bool notify);

  // A folder moved on disk: the path's state and those below it move to the new path.
  using MovePath =
      std::function<void(int task_id, const std::string& old_path, const std::string& new_path, bool notify)>;
  static void install_movePath(MovePath fn);
  static void movePath(int task_id, const std::string& old_path, const std::string& new_path, bool notify);
};

// Removes a sync task at run time (watcher, trees, held folder, states), deleting it from the
// configuration when `persist` is set.
using RemoveSyncTask = std::function<void(int task_id, const std::string& folder, bool persist)>;
void install_remove_sync_task(RemoveSyncTask fn);
void remove_sync_task(int task_id, const std::string& folder, bool persist);

}  // namespace hooks
