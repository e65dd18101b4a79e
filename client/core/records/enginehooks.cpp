#include "records/enginehooks.h"

#include "runtime/hookslot.h"

namespace hooks {
namespace {

template <class Fn>
using Slot = hook_slot<Fn>;

Slot<EventManager::PostSyncChangeEvent>& post_sync_change() {
  static Slot<EventManager::PostSyncChangeEvent> s;
  return s;
}
Slot<EventManager::AddLocalEvent>& add_local() {
  static Slot<EventManager::AddLocalEvent> s;
  return s;
}
Slot<EventManager::AddRemoteEvent>& add_remote() {
  static Slot<EventManager::AddRemoteEvent> s;
  return s;
}
Slot<TaskManager::GetTasks>& get_tasks() {
  static Slot<TaskManager::GetTasks> s;
  return s;
}

}  // namespace

void EventManager::install_postSyncChangeEvent(PostSyncChangeEvent fn) { post_sync_change().set(std::move(fn)); }
void EventManager::install_addLocalEvent(AddLocalEvent fn) { add_local().set(std::move(fn)); }
void EventManager::install_addRemoteEvent(AddRemoteEvent fn) { add_remote().set(std::move(fn)); }
void TaskManager::install_getTasks(GetTasks fn) { get_tasks().set(std::move(fn)); }

bool EventManager::postSyncChangeEvent(int taskId) {
  auto fn = post_sync_change().get();
  return fn ? fn(taskId) : false;
}

void EventManager::addLocalEvent(const LocalEvent& event) {
  auto fn = add_local().get();
  if (fn) fn(event);
}

bool EventManager::addRemoteEvent(const RemoteEventEntity& event, bool checkDuplicates) {
  auto fn = add_remote().get();
  return fn ? fn(event, checkDuplicates) : false;
}

QList<synctask> TaskManager::getTasks() {
  auto fn = get_tasks().get();
  return fn ? fn() : QList<synctask>();
}

}  // namespace hooks
