#pragma once
// What the file layer and the transfers ask of the engine's registry of platform locks. The
// program's composition root hands the engine's (lock_states::use); tests hand their own.
#include <string>

class LockStates {
 public:
  virtual ~LockStates() = default;
  // 1 no lock on the path, 2 locked by this account, 3 locked by another user.
  virtual int lockState(const std::string& path) = 0;
  // For a path whose file the registry holds open on behalf of another user's lock: `close`
  // closes that handle so that the file can be read or replaced, false opens it again.
  virtual void toggleHandle(const std::string& path, bool close) = 0;
  // Closes the handle kept for the path's lock, if any, and forgets the lock.
  virtual bool removeLock(const std::string& path) = 0;
};

namespace lock_states {
// Handed once for the process; a missing one is refused (std::invalid_argument).
void use(LockStates* locks);
// Null before it is handed.
LockStates* handed();
// The handed one's answers; before it is handed: 1, nothing, and true (no lock to remove).
int state(const std::string& path);
void toggle_handle(const std::string& path, bool close);
bool remove_lock(const std::string& path);
}  // namespace lock_states
