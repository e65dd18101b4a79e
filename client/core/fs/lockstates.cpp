#include "fs/lockstates.h"

#include "runtime/handedservice.h"

namespace lock_states {
namespace {
handed_service<LockStates> g_locks("the file layer needs the engine's lock registry");
}  // namespace

void use(LockStates* locks) { g_locks.use(locks); }
LockStates* handed() { return g_locks.get(); }

int state(const std::string& path) {
  LockStates* l = g_locks.get();
  return l ? l->lockState(path) : 1;
}

void toggle_handle(const std::string& path, bool close) {
  if (LockStates* l = g_locks.get()) l->toggleHandle(path, close);
}

bool remove_lock(const std::string& path) {
  LockStates* l = g_locks.get();
  return l ? l->removeLock(path) : true;
}
}  // namespace lock_states
