/*
 * Forwards commands and path locks to the event manager, the task list and the lock table. Nearly
 * every method looks up its target anew on each call and keeps no pointer, so one that appears
 * later is picked up by the next call. The object has no state of its own.
 */
#include "runningengine.h"

#include "events/eventmanager.h"
#include "locks/pathlockmanager.h"
#include "trees/taskmanager.h"

// A static call, so unlike its neighbours it makes no instance check here.
bool RunningEngine::postSyncChangeEvent(int taskId) { return EventManager::postSyncChangeEvent(taskId); }

void RunningEngine::addLocalEvent(const LocalEvent& event) {
  if (EventManager* m = EventManager::existingInstance()) m->addLocalEvent(event);
}

bool RunningEngine::addRemoteEvent(const RemoteEventEntity& event, bool checkDuplicates) {
  EventManager* m = EventManager::existingInstance();
  // False therefore has two readings: no manager exists, or the manager itself returned false.
  return m ? m->addRemoteEvent(event, checkDuplicates) : false;
}

void RunningEngine::pushFrontRemoteEvent(const RemoteEventEntity& event) {
  if (EventManager* m = EventManager::existingInstance()) m->pushFrontRemoteEvent(event);
}

void RunningEngine::addOwnChange(const LocalEvent& event) {
  if (EventManager* m = EventManager::existingInstance()) m->addOwnChange(event);
}

void RunningEngine::removeOwnChange(const LocalEvent& event) {
  if (EventManager* m = EventManager::existingInstance()) m->removeOwnChange(event);
}

void RunningEngine::ignoreObject(quint64 objectId, bool isFile) {
  if (EventManager* m = EventManager::existingInstance()) m->ignoreObject(objectId, isFile);
}

void RunningEngine::noteOwnUpload(qint64 objectId, const std::string& path) {
  if (EventManager* m = EventManager::existingInstance()) m->noteOwnUpload(objectId, path);
}

void RunningEngine::addPendingDownloads(int count) {
  if (EventManager* m = EventManager::existingInstance()) m->addPendingDownloads(count);
}

void RunningEngine::removePendingDownloads(int count) {
  if (EventManager* m = EventManager::existingInstance()) m->removePendingDownloads(count);
}

QList<synctask> RunningEngine::getTasks() {
  TaskManager* m = TaskManager::existingInstance();
  // An empty list does not tell a missing task manager from one without tasks.
  return m ? m->getTasks() : QList<synctask>();
}

bool RunningEngine::lock(const std::string& path, int ownerKey) {
  // Uses existing_instance because get_instance would create a table, even after drop_instance had
  // destroyed it. Without a table the answer is false, which a caller sees as a refused lock.
  pathlockmanager* locks = pathlockmanager::existing_instance();
  return locks ? locks->lock(path, ownerKey) : false;
}

void RunningEngine::unlock(const std::string& path) {
  if (pathlockmanager* locks = pathlockmanager::existing_instance()) locks->unlock(path);
}

void RunningEngine::markTimestampSynced(const std::string& path) {
  if (pathlockmanager* locks = pathlockmanager::existing_instance()) locks->mark_timestamp_synced(path);
}

RunningEngine& running_engine() {
  // The static pointer is set once, even when several threads make the first call together, and no
  // destructor runs for the object at exit.
  static RunningEngine* const engine = new RunningEngine();
  return *engine;
}
