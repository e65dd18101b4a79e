#pragma once
// What a transfer holds of the engine for one step: a path lock, released on every way out,
// and the record of a write of its own that the change detection must not take for the user's.
#include <string>
#include <utility>

#include "records/enginecommands.h"

// A path lock (owner keys: 0 download, 1 upload) released when the holder ends.
class path_lock_hold {
 public:
  explicit path_lock_hold(std::string path) : path_(std::move(path)) {}
  ~path_lock_hold() { release(); }
  path_lock_hold(const path_lock_hold&) = delete;
  path_lock_hold& operator=(const path_lock_hold&) = delete;

  bool take(int owner_key) { return held_ = path_locks::get().lock(path_, owner_key); }
  void release() {
    if (held_) path_locks::get().unlock(path_);
    held_ = false;
  }
  // The lock stays taken: whoever it is handed to unlocks it.
  void hand_on() { held_ = false; }

 private:
  std::string path_;
  bool held_ = false;
};

// The own change of a write of `path` (type: LocalAdd, LocalModify, LocalDelete...).
inline LocalEvent own_change(int task_id, const std::string& path, qint32 type) {
  LocalEvent own(LocalOriginOwnChange);
  own.setTaskId(task_id);
  own.setSource(path);
  own.setType(type);
  return own;
}

// The own change of a move of `from` to `to`: only the watcher's move to that place is its echo.
inline LocalEvent own_move(int task_id, const std::string& from, const std::string& to) {
  LocalEvent own = own_change(task_id, from, LocalMove);
  own.setDestination(to);
  return own;
}
