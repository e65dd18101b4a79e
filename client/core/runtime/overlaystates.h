#pragma once
// What the engine and the transfers tell the overlay state store of the shell integration, which
// the local server's library above them keeps. Sync states: 1 in sync, 2 syncing, 4 not
// synchronised (shown offline); lock value 1 means not locked, 2 locked by this account, 3 by
// another user. With `notify`, the change is published to the file manager. The program's
// start-up hands the store's (overlay_states::use); tests hand their own.
#include <string>

class OverlayStates {
 public:
  virtual ~OverlayStates() = default;
  virtual void setPathStates(int task_id, const std::string& path, int sync_state, int lock_state, bool notify) = 0;
  virtual void setSyncState(int task_id, const std::string& path, int sync_state, bool notify) = 0;
  virtual void setLockState(int task_id, const std::string& path, int lock_state, bool notify) = 0;
  // The path and everything below it leave the store (their rows are deleted).
  virtual void updatePath(int task_id, const std::string& path, bool notify) = 0;
  // A folder moved on disk: the path's state and those below it move to the new path.
  virtual void movePath(int task_id, const std::string& old_path, const std::string& new_path, bool notify) = 0;
};

namespace overlay_states {
// Handed once for the process; a missing one is refused (std::invalid_argument). Before it is
// handed, the states go nowhere.
void use(OverlayStates* states);
// Null before it is handed.
OverlayStates* handed();

// The handed store's calls; nothing before one is handed.
void setPathStates(int task_id, const std::string& path, int sync_state, int lock_state, bool notify);
void setSyncState(int task_id, const std::string& path, int sync_state, bool notify);
void setLockState(int task_id, const std::string& path, int lock_state, bool notify);
void updatePath(int task_id, const std::string& path, bool notify);
void movePath(int task_id, const std::string& old_path, const std::string& new_path, bool notify);
}  // namespace overlay_states
