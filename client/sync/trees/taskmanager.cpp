/*
 * Keeps the sync tasks in one list and finds the task a remote event belongs to. Questions about
 * one task id mostly go through findTask, whose copy is read after the lock is released, while
 * single-record changes by id run in place through update_first. The mutex is not recursive, so
 * code that holds it must not call another locking method. Resolving an event walks a copy of the
 * list, which keeps the lock free during requests to the platform. A separate mutex guards the
 * instance pointer.
 */
#include "trees/taskmanager.h"

#include <QStringList>

#include <mutex>

#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "store/cachemanager.h"
#include "trees/unsharedcopy.h"

namespace {
std::mutex g_instance_mutex;
TaskManager* g_instance = nullptr;
}  // namespace

// The lock covers the creation, not the use: the returned pointer dangles after dropInstance, and
// a later call here makes a new, empty manager.
TaskManager* TaskManager::getInstance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  if (!g_instance) g_instance = new TaskManager();
  return g_instance;
}

TaskManager* TaskManager::existingInstance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  return g_instance;
}

void TaskManager::dropInstance() {
  std::lock_guard<std::mutex> g(g_instance_mutex);
  delete g_instance;
  g_instance = nullptr;
}

// `fn` runs under the lock, so it must stay short and not call back into the manager. False means
// no record had the id.
template <class Fn>
bool TaskManager::update_first(int taskId, Fn fn) {
  std::unique_lock<std::mutex> g(mutex);
  for (synctask& t : tasks) {
    if (t.taskId == taskId) {
      fn(t);
      return true;
    }
  }
  return false;
}

void TaskManager::addTask(const synctask& task) {
  std::unique_lock<std::mutex> g(mutex);
  // Only the remote root is compared. Records that share a taskId can both be listed, and then
  // findTask and update_first see the earlier one.
  for (const synctask& t : tasks)
    if (t.remoteRootId == task.remoteRootId) return;
  tasks.append(task);
}

void TaskManager::removeTask(int taskId) {
  {
    // This lock ends with the block, so it is not held during the calls to the event manager.
    std::unique_lock<std::mutex> g(mutex);
    for (int i = 0; i < tasks.size(); ++i) {
      if (tasks.at(i).taskId == taskId) {
        tasks.removeAt(i);
        break;
      }
    }
  }
  if (EventManager* em = EventManager::existingInstance()) {
    em->dropTaskRemoteEvents(taskId);
    em->dropTaskScanEvents(taskId);
  }
}

std::optional<synctask> TaskManager::findTask(int taskId) const {
  std::unique_lock<std::mutex> g(mutex);
  for (const synctask& t : tasks)
    if (t.taskId == taskId) return t;
  return std::nullopt;
}

QList<synctask> TaskManager::getTasks() const {
  std::unique_lock<std::mutex> g(mutex);
  // The copy is complete before `g` is destroyed, so it is made wholly under the lock.
  return unshared_copy(tasks);
}

bool TaskManager::isTaskReady(int taskId) const {
  const auto t = findTask(taskId);
  return t && t->ready;
}

void TaskManager::setReady(int taskId, bool ready) {
  update_first(taskId, [&](synctask& t) { t.ready = ready; });
}

bool TaskManager::isInitialSyncDone(int taskId) const {
  const auto t = findTask(taskId);
  return t && t->initialSyncDone;
}

void TaskManager::setInitialSyncState(bool done, int taskId) {
  // Both flags change under one lock, so no reader sees one without the other; `done` false also
  // takes readiness away.
  update_first(taskId, [&](synctask& t) {
    t.initialSyncDone = done;
    t.ready = done;
  });
}

bool TaskManager::hasTaskPendingInitialSync() const {
  std::unique_lock<std::mutex> g(mutex);
  for (const synctask& t : tasks)
    if (!t.initialSyncDone) return true;
  return false;
}

int TaskManager::countInitialSyncDone() const {
  std::unique_lock<std::mutex> g(mutex);
  int n = 0;
  for (const synctask& t : tasks)
    if (t.initialSyncDone) ++n;
  return n;
}

int TaskManager::getInitSyncPriority(int taskId) const {
  const auto t = findTask(taskId);
  return t ? t->initSyncPriority : InitSyncNone;
}

int TaskManager::getInitSyncPriorityByPath(const std::string& localFolder) const {
  std::unique_lock<std::mutex> g(mutex);
  for (const synctask& t : tasks)
    if (t.localFolder == localFolder) return t.initSyncPriority;
  return InitSyncNone;
}

std::string TaskManager::getInitSyncPriorityText(int taskId) const {
  std::unique_lock<std::mutex> g(mutex);
  std::string text;
  // With two records of one id holding 0 then 1, this gives "local" while getInitSyncPriority
  // gives 0, the first one's.
  for (const synctask& t : tasks)
    if (t.taskId == taskId) text = priorityText(t.initSyncPriority);  // the last one decides
  return text;
}

void TaskManager::setSyncPhase(int taskId, int phase) {
  std::unique_lock<std::mutex> g(mutex);
  // Unlike update_first, this changes every record with the id.
  for (synctask& t : tasks)
    if (t.taskId == taskId) t.syncPhase = phase;
}

bool TaskManager::setTaskIdByPath(const std::string& localFolder, int newTaskId) {
  // Local paths are compared as they are: "\" is an ordinary character in a name here.
  std::unique_lock<std::mutex> g(mutex);
  for (synctask& t : tasks) {
    if (t.localFolder == localFolder) {
      t.taskId = newTaskId;
      return true;
    }
  }
  return false;
}

bool TaskManager::resolveTaskOfRemoteEvent(const QSharedPointer<RemoteEventEntity>& event,
                                           int& resultCode) {
  if (!event) return false;
  apifunctions client = apimanager::instance()->get_api_client();

  const int cached = cachemanager::getInstance()->getTaskIdOfFolder(event->parentId);
  // 0 means the cache knows no task for the folder; any other value spares the requests below.
  if (cached != 0) {
    event->setTaskId(cached);
    return true;
  }

  const std::string answer = client.get_folder_path(event->parentId);
  if (answer.empty()) {
    resultCode = 11;  // nothing readable came back: a failed lookup, not a folder outside the tasks
    return false;
  }
  // The same string carries either the path of ids or one of these failure words, so they are
  // sorted out before it is split.
  if (answer == "404" || answer == "403" || answer == "401" || answer == "no_connection") {
    if (answer == "404") resultCode = 1;
    if (answer == "403") resultCode = 2;
    if (answer == "401") resultCode = 9;
    if (answer == "no_connection") resultCode = 10;
    return false;
  }

  // The ancestors from the top down, then the parent folder itself.
  const std::string chain = answer + (answer.back() == '/' ? "" : "/") + std::to_string(event->parentId) + "/";
  // An answer of "1/20" with parent 300 gives the parts 1, 20 and 300. Whole parts are compared,
  // so a root of 30 does not match 300.
  const QStringList ids = QString::fromStdString(chain).split('/', Qt::SkipEmptyParts);
  for (const synctask& task : getTasks()) {
    if (!ids.contains(QString::number(task.remoteRootId))) continue;
    const int status = static_cast<int>(client.get_object_path(task.remoteRootId, event->parentId, false).second);
    resultCode = status;
    // The first listed task whose root is on the path decides: a refusal here ends the search, and
    // later tasks are not tried.
    if (status != 0) return false;
    event->setTaskId(task.taskId);
    return true;
  }
  return false;
}

int TaskManager::priorityFromText(const std::string& text) {
  // The match is exact, case included: "Remote" falls through to InitSyncNone.
  if (text == "none") return InitSyncNone;
  if (text == "remote") return InitSyncRemote;
  if (text == "local") return InitSyncLocal;
  if (text == "import") return InitSyncImport;
  if (text == "export") return InitSyncExport;
  return InitSyncNone;
}

std::string TaskManager::priorityText(int priority) {
  switch (priority) {
    case InitSyncRemote: return "remote";
    case InitSyncLocal: return "local";
    case InitSyncImport: return "import";
    case InitSyncExport: return "export";
    default: return "none";
  }
}
