/*
 * Keeps one replaceable callback per service and forwards each call to it. An install function
 * moves the callback into its slot; the matching call takes a copy out, tests it and runs it with
 * the arguments unchanged. A slot is picked at compile time by callback type and enum number
 * together, so the installing and the calling function must name the same pair.
 */
#include "runtime/servicehooks.h"

#include "runtime/hookslot.h"

namespace hooks {
namespace {

template <class Fn>
using Slot = hook_slot<Fn>;

// N is needed because several hooks share one function type: SetPaused and Disconnect both take a
// bool and return nothing, so with the type alone installing one would replace the other.
template <class Fn, int N>
Slot<Fn>& slot() {
  // Built on first use, with the language guarding against concurrent first calls, so a hook can
  // be installed even while other globals are still being initialised.
  static Slot<Fn> s;
  return s;
}

// The values must differ from one another; their order carries no meaning.
enum { kBaseUrl, kSetPaused, kDisconnect, kPause, kResume, kRemoveTask, kPathStates, kSyncState, kUpdatePath, kLockState, kMovePath };

}  // namespace

void configuration::install_base_url(BaseUrl fn) { slot<BaseUrl, kBaseUrl>().set(std::move(fn)); }
// The leading :: matters: inside this namespace plain configuration names the struct of hooks, not
// the global record type.
std::string configuration::base_url(const ::configuration& record, int flag) {
  auto fn = slot<BaseUrl, kBaseUrl>().get();
  return fn ? fn(record, flag) : std::string();
}

void businessmethods::install_set_paused(SetPaused fn) { slot<SetPaused, kSetPaused>().set(std::move(fn)); }
void businessmethods::install_disconnect(Disconnect fn) { slot<Disconnect, kDisconnect>().set(std::move(fn)); }
void businessmethods::set_paused(bool paused) {
  // Calling an empty std::function throws std::bad_function_call, hence the test first.
  auto fn = slot<SetPaused, kSetPaused>().get();
  if (fn) fn(paused);
}
void businessmethods::disconnect(bool logout) {
  auto fn = slot<Disconnect, kDisconnect>().get();
  if (fn) fn(logout);
}

void ConnectionSpeedManager::install_pauseAll(Action fn) { slot<Action, kPause>().set(std::move(fn)); }
void ConnectionSpeedManager::install_resumeAll(Action fn) { slot<Action, kResume>().set(std::move(fn)); }
void ConnectionSpeedManager::pauseAll() {
  auto fn = slot<Action, kPause>().get();
  if (fn) fn();
}
void ConnectionSpeedManager::resumeAll() {
  auto fn = slot<Action, kResume>().get();
  if (fn) fn();
}

void state_manager::install_setPathStates(SetPathStates fn) { slot<SetPathStates, kPathStates>().set(std::move(fn)); }
void state_manager::install_setSyncState(SetSyncState fn) { slot<SetSyncState, kSyncState>().set(std::move(fn)); }
void state_manager::install_updatePath(UpdatePath fn) { slot<UpdatePath, kUpdatePath>().set(std::move(fn)); }
void state_manager::setPathStates(int task_id, const std::string& path, int sync_state, int lock_state, bool notify) {
  auto fn = slot<SetPathStates, kPathStates>().get();
  if (fn) fn(task_id, path, sync_state, lock_state, notify);
}
void state_manager::setSyncState(int task_id, const std::string& path, int sync_state, bool notify) {
  auto fn = slot<SetSyncState, kSyncState>().get();
  if (fn) fn(task_id, path, sync_state, notify);
}
void state_manager::updatePath(int task_id, const std::string& path, bool notify) {
  auto fn = slot<UpdatePath, kUpdatePath>().get();
  if (fn) fn(task_id, path, notify);
}
void state_manager::install_setLockState(SetLockState fn) { slot<SetLockState, kLockState>().set(std::move(fn)); }
void state_manager::setLockState(int task_id, const std::string& path, int lock_state, bool notify) {
  auto fn = slot<SetLockState, kLockState>().get();
  if (fn) fn(task_id, path, lock_state, notify);
}

void state_manager::install_movePath(MovePath fn) { slot<MovePath, kMovePath>().set(std::move(fn)); }
void state_manager::movePath(int task_id, const std::string& old_path, const std::string& new_path, bool notify) {
  auto fn = slot<MovePath, kMovePath>().get();
  if (fn) fn(task_id, old_path, new_path, notify);
}

void install_remove_sync_task(RemoveSyncTask fn) { slot<RemoveSyncTask, kRemoveTask>().set(std::move(fn)); }
// Has the same function type as UpdatePath; only kRemoveTask keeps the two slots apart.
void remove_sync_task(int task_id, const std::string& folder, bool persist) {
  auto fn = slot<RemoveSyncTask, kRemoveTask>().get();
  if (fn) fn(task_id, folder, persist);
}

}  // namespace hooks
