/*
 * Keeps owned requests for work in a queue, beside lists of running work, announced transfers and
 * tasks being removed, each list under its own mutex. A request enters through add, which may
 * merge or destroy it, and leaves through takeQueued, which hands its ownership to the caller. A
 * task's removal starts with taskDeleted, whose mark makes add turn away further requests until
 * removeTask lifts it. In between, hasTaskOperations tells whether work is left.
 */
#include "events/pendingoperations.h"

#include <algorithm>

#include "fs/fileinfo.h"
#include "fs/pathqueries.h"
#include "runtime/corvaneexception.h"
#include "transfer/connectionspeedmanager.h"

// The records belong to this item along with the list, so none of them may be deleted or owned
// elsewhere. A null list is accepted.
heapcontaineritem::~heapcontaineritem() {
  if (!items) return;
  for (FileInfoCustom* f : *items) delete f;
  delete items;
}

namespace {
std::mutex instance_mutex;
PendingOperationRegistry* registry_instance = nullptr;
}  // namespace

PendingOperationRegistry* PendingOperationRegistry::getInstance() {
  std::lock_guard<std::mutex> g(instance_mutex);
  if (!registry_instance) registry_instance = new PendingOperationRegistry();
  return registry_instance;
}

// Pointers obtained earlier dangle after this, and the next getInstance starts with empty lists
// and no removal marks.
void PendingOperationRegistry::dropInstance() {
  std::lock_guard<std::mutex> g(instance_mutex);
  delete registry_instance;
  registry_instance = nullptr;
}

void PendingOperationRegistry::add(std::unique_ptr<eventbase> operation) {
  if (!operation) return;
  // Reports belong to no task (their task_id is 0), so no removal mark may stop them.
  if (operation->type() != OperationUploadBugReport) {
    // Released before queuedMutex is taken: taskDeleted locks the two in the opposite order, and
    // holding both here could deadlock.
    std::lock_guard<std::mutex> d(deletedMutex);
    if (std::find(deletedTasks.begin(), deletedTasks.end(), operation->task_id()) != deletedTasks.end()) return;
  }
  std::lock_guard<std::mutex> q(queuedMutex);
  if (operation->type() == OperationPartialSync) {
    auto* incoming = static_cast<evpartialsync*>(operation.get());
    for (auto& queued : queuedOperations) {
      if (queued->type() != OperationPartialSync || queued->task_id() != incoming->task_id()) continue;
      auto* target = static_cast<evpartialsync*>(queued.get());
      // Ids are appended without looking for duplicates: 4, 7 queued and 7, 9 incoming give 4, 7,
      // 7, 9. The queued request keeps its place, and the incoming one is destroyed on return.
      target->firstFolders.insert(target->firstFolders.end(), incoming->firstFolders.begin(),
                                  incoming->firstFolders.end());
      target->folders.insert(target->folders.end(), incoming->folders.begin(), incoming->folders.end());
      target->updated = QDateTime::currentDateTime();
      return;
    }
    incoming->updated = QDateTime::currentDateTime();
  }
  queuedOperations.push_back(std::move(operation));
}

bool PendingOperationRegistry::hasTaskOperations(std::int32_t task_id, bool queued, bool running) {
  // Both locks are held whatever the selectors say, so the answer describes the two lists at one
  // moment.
  std::lock_guard<std::mutex> q(queuedMutex);
  std::lock_guard<std::mutex> r(runningMutex);
  if (queued)
    for (const auto& op : queuedOperations)
      if (op->type() != OperationUploadBugReport && op->task_id() == task_id) return true;
  if (running)
    for (const auto& entry : runningOperations)
      if (entry.operation->task_id() == task_id) return true;
  return false;
}

bool PendingOperationRegistry::interruptUpload(const std::string& path) {
  std::lock_guard<std::mutex> r(runningMutex);
  // Both sides are normalised, so two spellings of one path still match.
  const std::string wanted = genericfilesystem::normalise(path);
  for (const auto& entry : runningOperations) {
    if (entry.operation->type() != OperationUploadFile) continue;
    const auto* upload = static_cast<const evuploadfile*>(entry.operation.get());
    if (genericfilesystem::normalise(upload->localPath) != wanted) continue;
    thread_interrupts::instance()->request(entry.thread_id, "InterruptUpload");
    return true;
  }
  return false;
}

bool PendingOperationRegistry::taskDeleted(std::int32_t task_id) {
  std::lock_guard<std::mutex> q(queuedMutex);
  std::lock_guard<std::mutex> r(runningMutex);
  std::lock_guard<std::mutex> t(transfersMutex);
  std::lock_guard<std::mutex> d(deletedMutex);
  // Marks are not merged: a task marked twice needs removeTask twice before add accepts it again.
  deletedTasks.push_back(task_id);
  for (auto it = queuedOperations.begin(); it != queuedOperations.end();) {
    if ((*it)->type() == OperationUploadBugReport || (*it)->task_id() != task_id) {
      ++it;
      continue;
    }
    // Transfer entries point at the operation without owning it, so they go first; erasing the
    // operation before them would leave dangling pointers.
    for (auto tr = transferEntries.begin(); tr != transferEntries.end();) {
      if (tr->operation == it->get()) {
        ConnectionSpeedManager::getInstance()->cancelTransfer(tr->transfer_id);
        tr = transferEntries.erase(tr);
      } else {
        ++tr;
      }
    }
    it = queuedOperations.erase(it);
  }
  // True means a thread was asked to stop, not that it has stopped. Dropped queued operations do
  // not count.
  bool asked = false;
  for (const auto& entry : runningOperations) {
    if (entry.operation->type() == OperationUploadBugReport || entry.operation->task_id() != task_id) continue;
    thread_interrupts::instance()->request(entry.thread_id, "TaskDeleted");
    asked = true;
  }
  return asked;
}

void PendingOperationRegistry::removeTask(std::int32_t task_id) {
  std::lock_guard<std::mutex> d(deletedMutex);
  auto it = std::find(deletedTasks.begin(), deletedTasks.end(), task_id);
  if (it != deletedTasks.end()) deletedTasks.erase(it);
}

bool PendingOperationRegistry::hasQueued(std::int32_t kind) {
  std::lock_guard<std::mutex> q(queuedMutex);
  for (const auto& op : queuedOperations)
    if (op->type() == kind) return true;
  return false;
}

std::vector<std::unique_ptr<eventbase>> PendingOperationRegistry::takeQueued(std::int32_t kind) {
  std::vector<std::unique_ptr<eventbase>> out;
  std::lock_guard<std::mutex> q(queuedMutex);
  for (auto it = queuedOperations.begin(); it != queuedOperations.end();) {
    if ((*it)->type() == kind) {
      // The move leaves an empty pointer in the node, which is erased at once because the other
      // methods dereference every queued entry.
      out.push_back(std::move(*it));
      it = queuedOperations.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}
