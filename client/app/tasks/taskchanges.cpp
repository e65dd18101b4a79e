// Sync tasks added and removed while the program runs.
#include "tasks/taskchanges.h"

#include <chrono>
#include <thread>

#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "events/pendingoperations.h"
#include "events/rawevents.h"
#include "fs/folderholder.h"
#include "fs/shellnotifications.h"
#include "locks/lockregistry.h"
#include "runtime/msgdispatch.h"
#include "runtime/taskremoval.h"
#include "runtime/translations.h"
#include "statemanager.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "tasks/taskstart.h"
#include "tasks/taskstart_internal.h"
#include "tasks/taskwatchers.h"
#include "trees/foldertrees.h"
#include "trees/taskmanager.h"

namespace applicationinitialisation {
namespace {

// The poller is forced on a new task once this many configured tasks watch natively.
constexpr int kNativeWatcherCap = 5;
// While a removal waits for the engine's work of the task, a line this often.
constexpr int kDrainReportSeconds = 30;

bool is_configured(int task_id) {
  for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks)
    if (t.id == task_id) return true;
  return false;
}

// Whether the engine still holds work of the task: raw events, pending operations, transfers.
bool engine_holds_work(int task_id) {
  EventManager* em = EventManager::existingInstance();
  // Asked before the raw queues and kept in a local: written inside the `||` below, the call would
  // be skipped whenever raw events remain. So each poll of a removal asks the engine again to drop
  // the task's transfers. Without an event manager there are none.
  const bool transfers = em && em->dropTaskTransfers(task_id);
  return raweventqueues::get_instance()->has_task_events(task_id, true, true, true, true, true, true) || transfers;
}

// Additions and removals go out in the same group with the same keys; `task_op_added` tells them
// apart.
void post_task_operation(int task_id, bool added) {
  auto record = std::make_unique<msgdispatch::record>();
  record->set("task_op_taskid", task_id);
  record->set("task_op_added", added);
  record->set("task_op_persist", true);
  msgdispatch::instance()->post(std::move(record), "task_op_group");
}

}  // namespace

void log_presync_start() {
  // The text as it has always been logged, a question mark in place of the accented letter.
  logline(2, "Lancement de la Pré-synchronisation", guilogging::STATE_TEXT);
}

// `task` is a copy: the watcher type and the other fields the start changes don't reach the
// caller's object.
task_start_outcome add_sync_task(taskconfig task, apifunctions& client, const accountinfos& account,
                                 const std::string& direction) {
  // Must come before start_task, which reads this row. Stored as not synchronised, it makes the
  // start purge the task's caches and run the first synchronisation with the caller's direction.
  cachemanager::getInstance()->addTaskSync(task.id, direction, false);
  int watching = 0;
  for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks)
    if (t.id != task.id && (t.filewatchertype == Automatic || t.filewatchertype == Native)) ++watching;
  // The new task isn't counted, nor are tasks on the poller. With four others watching the task
  // keeps its type; with five, 5 >= 5 and it gets the poller. Decided before start_task, which
  // starts the watcher.
  if (watching >= kNativeWatcherCap) store_watcher_type(task, Poller);

  synctask running;
  running.localFolder = task.local_folder;
  running.taskId = task.id;
  running.remoteRootId = task.remote_folder_id;
  running.ready = true;
  running.initSyncPriority = TaskManager::priorityFromText(direction);
  // Registered before the start, because the first synchronisation sets the task's state in the
  // task manager by its id.
  TaskManager::getInstance()->addTask(running);

  const task_start_outcome outcome =
      start_task(task, client, account, configurationmanager::getInstance()->getConfiguration().secureCompare,
                 disconnect_callback());
  if (outcome != task_start_outcome::started) {
    logline(5, "[APP] Erreur lors de l'initialisation de la tache de synchronisation taid=" + std::to_string(task.id));
    if (outcome == task_start_outcome::failed)
      logline(5, get_message("CV_GUI_TASK_INIT_ERROR", task.local_folder), guilogging::ERROR_TEXT);
  }
  // Reached after a failed start too; the returned outcome is what distinguishes the two.
  log_presync_start();
  post_task_operation(task.id, true);
  return outcome;
}

// Blocks the calling thread until the engine's work of a configured task has drained.
void remove_sync_task(int task_id, const std::string& folder, bool persist) {
  taskwatchers::stop(task_id);
  raweventqueues* raw = raweventqueues::get_instance();
  // The three results are taken separately so that every registry hears of the removal, even when
  // the first already reports work left.
  const bool raw_left = raw->begin_task_removal(task_id);
  const bool pending = PendingOperationRegistry::getInstance()->taskDeleted(task_id);
  EventManager* em = EventManager::existingInstance();
  const bool transfers = em && em->dropTaskTransfers(task_id);
  if ((raw_left || pending || transfers) && is_configured(task_id)) {
    // Nothing of the task may go before the engine is done with it: no time limit, but never
    // silent.
    int waited = 0;
    // Sleeps before it asks again, so a wait lasts at least one second. `waited` counts the
    // sleeps: 30 % 30 is 0, so lines come at 30, 60, 90.
    do {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (++waited % kDrainReportSeconds == 0)
        logline(2, "[APP] Suppression de la tache taid=" + std::to_string(task_id) +
                       " : le moteur a encore du travail de la tache, attente depuis " + std::to_string(waited) + " s");
    } while (engine_holds_work(task_id));
  }

  // Without `persist` the configuration entry stays while the rest is still taken out, and the
  // task still counts for set_has_tasks below.
  if (persist) configurationmanager::getInstance()->removeTask(task_id);
  foldertrees::get_instance()->remove_task(task_id);
  lockregistry::get_instance()->remove_locks_under(folder);
  folderholder::instance().release(folder);
  // Closes what begin_task_removal opened, once the trees, locks and folder hold are gone.
  raw->end_task_removal(task_id);
  PendingOperationRegistry::getInstance()->removeTask(task_id);
  state_manager::instance()->removeTask(task_id);
  refresh_explorer_associations();

  apimanager::instance()->set_has_tasks(!configurationmanager::getInstance()->getConfiguration().tasks.empty());
  post_task_operation(task_id, false);
}

namespace {
class EngineTaskRemoval final : public SyncTaskRemoval {
 public:
  void removeSyncTask(int task_id, const std::string& folder, bool persist) override {
    remove_sync_task(task_id, folder, persist);
  }
};
}  // namespace

// Created on the first call and never deleted, so the reference stays valid through the
// destruction of other statics at exit.
SyncTaskRemoval& task_removal_service() {
  static EngineTaskRemoval* const removal = new EngineTaskRemoval();
  return *removal;
}

}  // namespace applicationinitialisation
