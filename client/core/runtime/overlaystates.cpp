/*
 * Forwards overlay state changes to the store that start-up handed over through use(). Each
 * forwarder fetches the pointer once, tests it and passes its arguments on unchanged; with nothing
 * handed, the change is dropped and not kept for later. Only a plain pointer is passed around, so
 * the store must stay alive for as long as these calls can run.
 */
#include "runtime/overlaystates.h"

#include "runtime/handedservice.h"

namespace overlay_states {
namespace {
handed_service<OverlayStates> g_states("the engine needs the overlay state store");
}  // namespace

void use(OverlayStates* states) { g_states.use(states); }
OverlayStates* handed() { return g_states.get(); }

void setPathStates(int task_id, const std::string& path, int sync_state, int lock_state, bool notify) {
  if (OverlayStates* s = handed()) s->setPathStates(task_id, path, sync_state, lock_state, notify);
}
void setSyncState(int task_id, const std::string& path, int sync_state, bool notify) {
  if (OverlayStates* s = handed()) s->setSyncState(task_id, path, sync_state, notify);
}
void setLockState(int task_id, const std::string& path, int lock_state, bool notify) {
  if (OverlayStates* s = handed()) s->setLockState(task_id, path, lock_state, notify);
}
void updatePath(int task_id, const std::string& path, bool notify) {
  if (OverlayStates* s = handed()) s->updatePath(task_id, path, notify);
}
void movePath(int task_id, const std::string& old_path, const std::string& new_path, bool notify) {
  if (OverlayStates* s = handed()) s->movePath(task_id, old_path, new_path, notify);
}
}  // namespace overlay_states
