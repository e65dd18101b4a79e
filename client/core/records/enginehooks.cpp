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
Slot<EventManager::OwnChange>& add_own() {
  static Slot<EventManager::OwnChange> s;
  return s;
}
Slot<EventManager::OwnChange>& remove_own() {
  static Slot<EventManager::OwnChange> s;
  return s;
}
Slot<EventManager::IgnoreObject>& ignore_object() {
  static Slot<EventManager::IgnoreObject> s;
  return s;
}
Slot<EventManager::OwnUpload>& own_upload() {
  static Slot<EventManager::OwnUpload> s;
  return s;
}
Slot<EventManager::PushFrontRemoteEvent>& push_front_remote() {
  static Slot<EventManager::PushFrontRemoteEvent> s;
  return s;
}
Slot<EventManager::PendingDownloads>& add_pending() {
  static Slot<EventManager::PendingDownloads> s;
  return s;
}
Slot<EventManager::PendingDownloads>& remove_pending() {
  static Slot<EventManager::PendingDownloads> s;
  return s;
}
Slot<pathlockmanager::Lock>& path_lock() {
  static Slot<pathlockmanager::Lock> s;
  return s;
}
Slot<pathlockmanager::Unlock>& path_unlock() {
  static Slot<pathlockmanager::Unlock> s;
  return s;
}
Slot<pathlockmanager::MoveLock>& path_move_lock() {
  static Slot<pathlockmanager::MoveLock> s;
  return s;
}
Slot<pathlockmanager::IsLockedBy>& path_is_locked_by() {
  static Slot<pathlockmanager::IsLockedBy> s;
  return s;
}
Slot<pathlockmanager::MarkSynced>& path_mark_synced() {
  static Slot<pathlockmanager::MarkSynced> s;
  return s;
}

}  // namespace

void EventManager::install_postSyncChangeEvent(PostSyncChangeEvent fn) { post_sync_change().set(std::move(fn)); }
void EventManager::install_addLocalEvent(AddLocalEvent fn) { add_local().set(std::move(fn)); }
void EventManager::install_addRemoteEvent(AddRemoteEvent fn) { add_remote().set(std::move(fn)); }
void TaskManager::install_getTasks(GetTasks fn) { get_tasks().set(std::move(fn)); }
void EventManager::install_addOwnChange(OwnChange fn) { add_own().set(std::move(fn)); }
void EventManager::install_removeOwnChange(OwnChange fn) { remove_own().set(std::move(fn)); }
void EventManager::install_ignoreObject(IgnoreObject fn) { ignore_object().set(std::move(fn)); }
void EventManager::install_noteOwnUpload(OwnUpload fn) { own_upload().set(std::move(fn)); }
void EventManager::install_pushFrontRemoteEvent(PushFrontRemoteEvent fn) {
  push_front_remote().set(std::move(fn));
}
void EventManager::install_addPendingDownloads(PendingDownloads fn) { add_pending().set(std::move(fn)); }
void EventManager::install_removePendingDownloads(PendingDownloads fn) { remove_pending().set(std::move(fn)); }
void pathlockmanager::install_lock(Lock fn) { path_lock().set(std::move(fn)); }
void pathlockmanager::install_unlock(Unlock fn) { path_unlock().set(std::move(fn)); }
void pathlockmanager::install_move_lock(MoveLock fn) { path_move_lock().set(std::move(fn)); }
void pathlockmanager::install_is_locked_by(IsLockedBy fn) { path_is_locked_by().set(std::move(fn)); }
void pathlockmanager::install_mark_timestamp_synced(MarkSynced fn) { path_mark_synced().set(std::move(fn)); }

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

void EventManager::addOwnChange(const LocalEvent& event) {
  if (auto fn = add_own().get()) fn(event);
}

void EventManager::removeOwnChange(const LocalEvent& event) {
  if (auto fn = remove_own().get()) fn(event);
}

void EventManager::ignoreObject(quint64 objectId, bool isFile) {
  if (auto fn = ignore_object().get()) fn(objectId, isFile);
}

void EventManager::noteOwnUpload(qint64 objectId, const std::string& path) {
  if (auto fn = own_upload().get()) fn(objectId, path);
}

void EventManager::pushFrontRemoteEvent(const RemoteEventEntity& event) {
  if (auto fn = push_front_remote().get()) fn(event);
}

void EventManager::addPendingDownloads(int count) {
  if (auto fn = add_pending().get()) fn(count);
}

void EventManager::removePendingDownloads(int count) {
  if (auto fn = remove_pending().get()) fn(count);
}

bool pathlockmanager::lock(const std::string& path, int ownerKey) {
  auto fn = path_lock().get();
  return fn ? fn(path, ownerKey) : false;
}

void pathlockmanager::unlock(const std::string& path) {
  if (auto fn = path_unlock().get()) fn(path);
}

bool pathlockmanager::move_lock(const std::string& from, const std::string& to, int ownerKey) {
  auto fn = path_move_lock().get();
  return fn ? fn(from, to, ownerKey) : false;
}

bool pathlockmanager::is_locked_by(const std::string& path, int ownerKey) {
  auto fn = path_is_locked_by().get();
  return fn ? fn(path, ownerKey) : false;
}

void pathlockmanager::mark_timestamp_synced(const std::string& path) {
  if (auto fn = path_mark_synced().get()) fn(path);
}

QList<synctask> TaskManager::getTasks() {
  auto fn = get_tasks().get();
  return fn ? fn() : QList<synctask>();
}

}  // namespace hooks
