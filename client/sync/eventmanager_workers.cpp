// The event manager's worker feeding and the settling of finished transfers.
#include <mutex>

#include "eventmanager.h"
#include "handover.h"
#include "localeventprocessthread.h"
#include "remoteeventprocessthread.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "synchooks.h"
#include "taskmanager.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

void EventManager::feedRemoteProcessThread() {
  // A pass gets at least 10 events, whatever the download limit: a limit of 4 gives 10, one of 25
  // gives 25. This only fills the thread's queue; starting the thread is left to the caller.
  const int n = qMax(10, maxDownloads.load());
  remoteEventThread->clearQueues();
  TaskManager* tasks = TaskManager::getInstance();
  std::unique_lock<std::mutex> d(delayedMutex);
  if (delayedRemoteEvents.isEmpty()) {
    // Released before the remote queue is locked, so the two mutexes are not held together.
    d.unlock();
    std::unique_lock<std::mutex> r(remoteQueueMutex);
    int handed = 0;
    while (handed < n && !remoteQueue.isEmpty()) {
      remoteEventThread->enqueue(remoteQueue.takeFirst());
      ++handed;
    }
    if (handed > 0) eventsHandedOver = true;
    return;
  }
  // Events waiting for their task come first; while they wait, the remote queue is not drawn.
  const int rounds = delayedRemoteEvents.size() > n ? n : delayedRemoteEvents.size();
  // The number of rounds is fixed beforehand because events whose task is not ready go back to the
  // end. With 15 delayed and n = 10, the first 10 are looked at and the unready ones queue up
  // behind the other 5.
  for (int i = 0; i < rounds; ++i) {
    auto ev = delayedRemoteEvents.takeFirst();
    if (ev && tasks->isTaskReady(ev->taskId))
      remoteEventThread->enqueue(ev);
    else
      delayedRemoteEvents.append(ev);
  }
}

void EventManager::feedLocalProcessThread() {
  localEventThread->clearQueues();
  {
    std::unique_lock<std::mutex> s(scanMutex);
    // A pass gets one event at most. While scanned events wait, the local queue is not drawn; a
    // scanned event whose task is not ready moves to the end, and this pass gets nothing.
    if (!scanLocalEvents.isEmpty()) {
      auto e = scanLocalEvents.takeFirst();
      if (TaskManager::getInstance()->isTaskReady(e->taskId))
        localEventThread->enqueue(e);
      else
        scanLocalEvents.append(e);
      return;
    }
  }
  std::unique_lock<std::mutex> l(localQueueMutex);
  if (localQueue.isEmpty()) return;
  localEventThread->enqueue(localQueue.takeFirst());
  eventsHandedOver = true;
}

bool EventManager::taskFullySynced(int taskId, bool withProxyList) {
  TaskManager* tasks = TaskManager::getInstance();
  // A task whose first sync is already done answers false, so it is not completed a second time.
  if (!tasks->isTaskReady(taskId) || tasks->isInitialSyncDone(taskId)) return false;
  {
    std::unique_lock<std::mutex> d(delayedMutex);
    // The delayed and scanned lists are not filtered by task: an event of another task also holds
    // this one back.
    if (!delayedRemoteEvents.isEmpty()) return false;
  }
  if (hasQueuedDownloadsOfTask(taskId, true)) return false;
  {
    std::unique_lock<std::mutex> s(scanMutex);
    if (!scanLocalEvents.isEmpty()) return false;
  }
  if (hasQueuedUploadsOfTask(taskId)) return false;
  return !withProxyList || proxyDelayedRemoteEvents.isEmpty();
}

void EventManager::completeTask(int taskId, bool notify) {
  if (notify)
    hooks::Notification::post(QStringLiteral("Initialisation"), QStringLiteral("Initialisation terminée"), QString());
  log_info("[DBG] >>>>>>>>>>>>>>>>>>>>>>>>> La tache de synchronisation " + std::to_string(taskId) +
           " est maintenant totalement synchronisee <<<<<<<<<<<<<<<<<<<");
  TaskManager::getInstance()->setInitialSyncState(true, taskId);
  cachemanager::getInstance()->setTaskSync(taskId, true, "none");
}

void EventManager::fileTransferThreadFinished() {
  // Matches the handover::send made on the transfer thread as its run ends, and comes before the
  // results of that run are read.
  if (QObject* from = sender()) handover::take(from);
  auto* t = dynamic_cast<FileTransferThreadBase*>(sender());
  if (t && t->lastRunWasDownload()) {
    const auto ev = t->downloadTask();
    if (ev) {
      TransferBroadcast::getInstance()->endTransfer(QString::fromStdString(ev->localPath));
      if (t->lastRunSucceeded()) {
        // Set before the save, which passes the flag on with the event's number.
        ev->setCancelled(true);
        cachemanager* cache = cachemanager::getInstance();
        cache->saveEventNumber(ev->eventId, ev->cancelled, ev->taskId, ev->retryDays, ev->lastRetryDate, false);
        if (ev->showInTransfers) applogger::instance()->log(ev->localPath, 0, guilogging::TRANSFER_DONE);
        ConnectionSpeedManager::getInstance()->finishTransfer(static_cast<qint32>(ev->transferId));
        if (taskFullySynced(ev->taskId, false)) completeTask(ev->taskId, true);
        // A download without a number of its own settles the event it came from. That event is
        // recorded only once the remote queue holds no other event with the same source id, so its
        // remaining parts are not marked done early.
        if (ev->eventId == 0 && ev->sourceEventId != 0) {
          bool still_queued = false;
          {
            std::unique_lock<std::mutex> r(remoteQueueMutex);
            for (const auto& q : remoteQueue)
              if (q && q->sourceEventId == ev->sourceEventId) still_queued = true;
          }
          if (!still_queued)
            cache->saveEventNumber(static_cast<qint64>(ev->sourceEventId), true, ev->taskId, 0, ev->lastRetryDate,
                                   false);
        }
      } else {
        if (ev->showInTransfers) ConnectionSpeedManager::getInstance()->cancelTransfer(static_cast<qint32>(ev->transferId));
        // Must be cleared before the event is queued again: startFileTransferThread does not start
        // a queue head that is still marked as in transfer.
        ev->inTransfer = false;
        if (ev->resultCode == 29) {
          // With maxAttempts 3 and attempts at 0, three failures send the download back to its
          // queue; the fourth puts it among the delayed events.
          if (ev->attempts < ev->maxAttempts) {
            ++ev->attempts;
            addDownloadEvent(ev, true);
          } else {
            addDelayedRemoteEvent(*ev);
          }
        } else if (ev->resultCode == 30) {
          // Kept in a list of its own, which taskFullySynced looks at only when asked to.
          parkProxyDelayedEvent(ev);
        } else if (TaskManager::getInstance()->isInitialSyncDone(ev->taskId)) {
          std::unique_lock<std::mutex> r(remoteQueueMutex);
          remoteQueue.append(ev);
        } else {
          addDelayedRemoteEvent(*ev);
        }
      }
    }
    t->clearTasks();
    // Gives back the place counted when the run was started; otherwise the limit would stay
    // reached and no further download could start.
    --runningDownloads;
  } else if (t) {
    const auto e = t->uploadTask();
    if (e) {
      TransferBroadcast::getInstance()->endTransfer(QString::fromStdString(e->source));
      if (t->lastRunSucceeded()) {
        if (taskFullySynced(e->taskId, false)) completeTask(e->taskId, false);
        ConnectionSpeedManager::getInstance()->finishTransfer(e->transferId);
      } else {
        e->inTransfer = false;
        log_info("[DBG] attempt=" + std::to_string(e->attempts) + " fina=\"" + e->source +
                 "\" impossible d'uploader le fichier");
        ConnectionSpeedManager::getInstance()->cancelTransfer(e->transferId);
        // A failed upload goes back through the local queue, not straight to the upload queue. One
        // that may not be retried is put in no queue here.
        if (e->canRetry()) {
          std::unique_lock<std::mutex> l(localQueueMutex);
          localQueue.append(e);
        }
      }
    }
    t->clearTasks();
    --runningUploads;
  }
  // Comes after the thread's tasks are cleared and its place given back, so that this same thread
  // can take the next transfer. It runs after failures too.
  startFileTransferThread();
}

// The sync-phase cycles of the three workers restart them from these slots once the workers
// carry out their passes; until then a worker ends its pass and stays idle.
void EventManager::eventListenerThreadFinished() {}
void EventManager::remoteEventProcessThreadFinished() {}
void EventManager::localEventProcessThreadFinished() {}
