#include "synchooks.h"

#include "runtime/hookslot.h"

namespace hooks {
namespace {
hook_slot<Notification::Post>& post_slot() {
  static hook_slot<Notification::Post> s;
  return s;
}
}  // namespace

void Notification::install_post(Post fn) { post_slot().set(std::move(fn)); }

void Notification::post(const QString& title, const QString& text, const QString& icon) {
  if (auto fn = post_slot().get()) fn(title, text, icon);
}

namespace {
hook_slot<state_manager::SetSyncState>& sync_state_slot() {
  static hook_slot<state_manager::SetSyncState> s;
  return s;
}
}  // namespace

void state_manager::install_setSyncState(SetSyncState fn) { sync_state_slot().set(std::move(fn)); }

void state_manager::setSyncState(int task_id, const std::string& path, int state, bool notify) {
  if (auto fn = sync_state_slot().get()) fn(task_id, path, state, notify);
}

}  // namespace hooks
