// The event manager's worker feeding and the settling of finished transfers.
#include <mutex>
#include <string>

#include "api/apimanager.h"
#include "engineclock.h"
#include "events/eventlistener.h"
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "fs/pathqueries.h"
#include "runtime/translations.h"
#include "events/handover.h"
#include "events/localeventprocessthread.h"
#include "events/pendingoperations.h"
#include "events/remoteeventprocessthread.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"
#include "store/cachemanager.h"
#include "usernotices.h"
#include "trees/taskmanager.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

namespace {

constexpr int kPauseRetryMs = 5000;
constexpr int kFeedUnavailableWaitMs = 10000;
constexpr int kRemoteIdleMs = 2000;
constexpr int kLocalIdleMs = 200;

// The file on disk is what its upload just sent: the record that upload made has the disk's size
// and content. The content is read: a same-size save in the second of the upload's start keeps
// the date the record took.
bool disk_is_what_was_sent(int task, const std::string& path) {
  nodecopy recorded;
  if (!foldertrees::get_instance()->find_node_by_path(task, path, LocalTreeIndex, recorded)) return false;
  if (!genericfilesystem::is_regular_file(path) || genericfilesystem::file_size(path) != recorded.size) return false;
  return !recorded.hash.empty() && md5_file_hex(path) == recorded.hash;
}

// The overlay state a folder's stored sync type gives it (a folder of no task reads as type 0).
int overlay_state_of_folder(const std::string& path) {
  int task = 0;
  for (const synctask& t : TaskManager::getInstance()->getTasks()) {
    const std::string& root = t.localFolder;
    if (path.compare(0, root.size(), root) == 0 &&
        (path.size() == root.size() || path[root.size()] == '/' || (!root.empty() && root.back() == '/')))
      task = t.taskId;
  }
  return task ? overlay_state_for_path(task, path) : overlay_state_for_sync_type(0);
}

}  // namespace

void EventManager::feedRemoteProcessThread() {
  const int n = qMax(10, maxDownloads.load());
  remoteEventThread->clearQueues();
  TaskManager* tasks = TaskManager::getInstance();
  // Handed over once the queues' locks are released: the remote thread's handlers take them
  // while its pass holds its own lock.
  RemoteEventProcessThread::EventList handing;
  {
    std::unique_lock<std::mutex> d(delayedMutex);
    if (delayedRemoteEvents.isEmpty()) {
      d.unlock();
      std::unique_lock<std::mutex> r(remoteQueueMutex);
      while (handing.size() < n && !remoteQueue.isEmpty()) handing.append(remoteQueue.takeFirst());
      if (!handing.isEmpty()) eventsHandedOver = true;
    } else {
      // Events waiting for their task come first; while they wait, the remote queue is not drawn.
      const int rounds = delayedRemoteEvents.size() > n ? n : delayedRemoteEvents.size();
      for (int i = 0; i < rounds; ++i) {
        auto ev = delayedRemoteEvents.takeFirst();
        if (ev && tasks->isTaskReady(ev->taskId))
          handing.append(ev);
        else
          delayedRemoteEvents.append(ev);
      }
    }
  }
  for (const auto& ev : handing) remoteEventThread->enqueue(ev);
  // Report requests are sent by the worker, one pass after they were queued: this event of
  // our own only wakes it for them.
  if (PendingOperationRegistry::getInstance()->hasQueued(OperationUploadBugReport)) {
    auto wake = QSharedPointer<RemoteEventEntity>::create(RemoteOriginGenerated);
    wake->setType(RemoteReport);
    remoteEventThread->enqueue(wake);
  }
}

QSharedPointer<LocalEvent> EventManager::takeNextLocalEvent() {
  {
    std::unique_lock<std::mutex> s(scanMutex);
    if (!scanLocalEvents.isEmpty()) {
      auto e = scanLocalEvents.takeFirst();
      if (TaskManager::getInstance()->isTaskReady(e->taskId)) return e;
      scanLocalEvents.append(e);
      return {};
    }
  }
  std::unique_lock<std::mutex> l(localQueueMutex);
  if (localQueue.isEmpty()) return {};
  eventsHandedOver = true;
  return takeFirstLocal();
}

void EventManager::feedLocalProcessThread() {
  localEventThread->clearQueues();
  if (auto e = takeNextLocalEvent()) localEventThread->enqueue(e);
}

bool EventManager::taskFullySynced(int taskId, bool withProxyList) {
  TaskManager* tasks = TaskManager::getInstance();
  if (!tasks->isTaskReady(taskId) || tasks->isInitialSyncDone(taskId)) return false;
  {
    std::unique_lock<std::mutex> d(delayedMutex);
    if (!delayedRemoteEvents.isEmpty()) return false;
  }
  if (hasQueuedDownloadsOfTask(taskId, true)) return false;
  {
    std::unique_lock<std::mutex> s(scanMutex);
    if (!scanLocalEvents.isEmpty()) return false;
  }
  if (hasQueuedUploadsOfTask(taskId)) return false;
  if (generatedEventInHand(taskId)) return false;
  return !withProxyList || proxyDelayedRemoteEvents.isEmpty();
}

bool EventManager::generatedEventInHand(int taskId) const {
  // The queues alone miss an event between them: a download running, or an event the remote
  // thread took off the delayed list and has not handed on; stored as synchronised then, the
  // task lost that event if the program stopped before it was done.
  {
    std::unique_lock<std::mutex> p(poolMutex);
    for (FileTransferThreadBase* t : transferThreads) {
      const auto down = t->downloadTask();
      if (down && !down->cancelled && down->eventId == 0 && down->taskId == taskId) return true;
    }
  }
  if (remoteEventThread->isRunning()) return true;
  return remoteEventThread->holdsEngineEventOfTask(taskId);
}

void EventManager::settleSourceEvent(const RemoteEventEntity& ended) {
  if (ended.eventId != 0 || ended.sourceEventId == 0) return;
  {
    std::unique_lock<std::mutex> r(remoteQueueMutex);
    for (const auto& q : remoteQueue)
      if (q && q.data() != &ended && q->sourceEventId == ended.sourceEventId) return;
  }
  cachemanager::getInstance()->saveEventNumber(static_cast<qint64>(ended.sourceEventId), true, ended.taskId, 0,
                                               ended.lastRetryDate, false);
}

void EventManager::completeTask(int taskId, bool notify) {
  if (notify)
    user_notices::notify(QString::fromStdString(get_message("CV_GUI_INIT_DONE_TITLE")),
                              QString::fromStdString(get_message("CV_GUI_INIT_DONE")), QString());
  log_info("[DBG] >>>>>>>>>>>>>>>>>>>>>>>>> La tache de synchronisation " + std::to_string(taskId) +
           " est maintenant totalement synchronisee <<<<<<<<<<<<<<<<<<<");
  TaskManager::getInstance()->setInitialSyncState(true, taskId);
  cachemanager::getInstance()->setTaskSync(taskId, true, "none");
}

void EventManager::fileTransferThreadFinished() {
  storebatch written;
  if (QObject* from = sender()) handover::take(from);
  auto* t = dynamic_cast<FileTransferThreadBase*>(sender());
  if (t && t->lastRunWasDownload()) {
    const auto ev = t->downloadTask();
    if (ev) {
      TransferBroadcast::getInstance()->endTransfer(QString::fromStdString(ev->localPath));
      if (t->lastRunSucceeded()) {
        ev->setCancelled(true);
        cachemanager* cache = cachemanager::getInstance();
        cache->saveEventNumber(ev->eventId, ev->cancelled, ev->taskId, ev->retryDays, ev->lastRetryDate, false);
        if (ev->showInTransfers) applogger::instance()->log(ev->localPath, 0, guilogging::TRANSFER_DONE);
        ConnectionSpeedManager::getInstance()->finishTransfer(static_cast<qint32>(ev->transferId));
        if (taskFullySynced(ev->taskId, false)) completeTask(ev->taskId, true);
        settleSourceEvent(*ev);
        forcedDownloadDone(*ev);
      } else {
        if (ev->showInTransfers) ConnectionSpeedManager::getInstance()->cancelTransfer(static_cast<qint32>(ev->transferId));
        ev->inTransfer = false;
        if (ev->resultCode == 29) {
          if (ev->attempts < ev->maxAttempts) {
            ++ev->attempts;
            addDownloadEvent(ev, true);
          } else {
            addDelayedRemoteEvent(*ev);
          }
        } else if (ev->resultCode == 30) {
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
    --runningDownloads;
  } else if (t) {
    const auto e = t->uploadTask();
    if (e) {
      TransferBroadcast::getInstance()->endTransfer(QString::fromStdString(e->source));
      if (t->lastRunSucceeded()) {
        settleCreation(e->source, true);
        if (taskFullySynced(e->taskId, false)) completeTask(e->taskId, false);
        ConnectionSpeedManager::getInstance()->finishTransfer(e->transferId);
      } else {
        e->inTransfer = false;
        log_info("[DBG] attempt=" + std::to_string(e->attempts) + " fina=\"" + e->source +
                 "\" impossible d'uploader le fichier");
        ConnectionSpeedManager::getInstance()->cancelTransfer(e->transferId);
        if (e->canRetry()) {
          std::unique_lock<std::mutex> l(localQueueMutex);
          queueLocal(e, false);
        } else {
          settleCreation(e->source, false);
        }
      }
    }
    t->clearTasks();
    --runningUploads;
    if (e) {
      // A save of the path made during that upload goes now, unless the upload sent it already.
      LocalEvents behind;
      {
        std::unique_lock<std::mutex> g(uploadMutex);
        for (int i = uploadsBehindRunning.size() - 1; i >= 0; --i)
          if (uploadsBehindRunning.at(i)->source == e->source) behind.prepend(uploadsBehindRunning.takeAt(i));
      }
      // The file is hashed only when a save waits for it: never on this thread for nothing.
      const bool sent = !behind.isEmpty() && t->lastRunSucceeded() && disk_is_what_was_sent(e->taskId, e->source);
      for (const auto& w : behind) {
        if (sent)
          log_info("[NEvt] Upload inutile : le contenu envoye est deja celui du disque. fina=" + w->source);
        else
          addUploadEvent(w);
      }
    }
  }
  startFileTransferThread();
}

// --- the sync-phase cycles ---------------------------------------------------------------------
// Each worker is restarted by its own completion slot. Every wait (reconnection, pause, idle
// delay) is a single-shot timer that comes back to the cycle, so the manager's thread never
// sleeps and its other slots go on meanwhile.

void EventManager::eventListenerThreadFinished() {
  if (QObject* from = sender()) handover::take(from);
  if (!waitForReconnection([this] { listenerCycle(); })) return;
  listenerCycle();
}

void EventManager::listenerCycle() {
  const int status = listenerThread->lastResult().first;
  if (status == 402) {
    // The account's connection limit: remote synchronisation stops for this process.
    apimanager::instance()->disconnect();
    applogger::instance()->log(get_message("CV_GUI_CONNECTION_LIMIT"), 4, guilogging::ERROR_TEXT);
    return;
  }
  if (status == 503) {
    engineclock::after(kFeedUnavailableWaitMs, this, [this] { startWorker(listenerThread); });
    return;
  }
  startWorker(listenerThread);
}

void EventManager::remoteEventProcessThreadFinished() {
  if (QObject* from = sender()) handover::take(from);
  if (!waitForReconnection([this] { remoteCycle(); })) return;
  remoteCycle();
}

void EventManager::remoteCycle() {
  for (const synctask& task : TaskManager::getInstance()->getTasks())
    if (taskFullySynced(task.taskId, true)) completeTask(task.taskId, true);
  if (waitWhileUserPaused([this] { remotePauseCheck(); })) return;
  remoteCycleRest();
}

bool EventManager::waitWhileUserPaused(std::function<void()> again) {
  if (!ConnectionSpeedManager::getInstance()->isPaused()) return false;
  apimanager::instance()->set_paused(true);
  log_info("[DBG] Transfert mis en pause par l'utilisateur...");
  engineclock::after(kPauseRetryMs, this, std::move(again));
  return true;
}

void EventManager::remotePauseCheck() {
  if (ConnectionSpeedManager::getInstance()->isPaused()) {
    log_info("[DBG] Transfert mis en pause par l'utilisateur...");
    engineclock::after(kPauseRetryMs, this, [this] { remotePauseCheck(); });
    return;
  }
  remoteCycleRest();
}

bool EventManager::requeueHeldRemoteEvents() {
  bool connection_problem = false;
  for (const auto& ev : remoteEventThread->heldList1()) {
    delayFailedRemoteEvent(ev);
    if (ev->resultCode == 28) connection_problem = true;
    // Parked for the retry list's reload, its attempts are used up: queued again as well, it
    // would be stored as processed without another try, and a stop before the reload lost it.
    if (!ev->canRetry() || retryRemoteEvents.contains(ev)) continue;
    if (ev->fromFirstSync)
      pushDelayedRemoteEvent(ev);
    else
      appendRemoteEvent(ev);
  }
  const RemoteEvents deferred = remoteEventThread->heldList3();
  if (!deferred.isEmpty()) moveToDelayedList(deferred);
  settleEventsWaitingForGivenUpFiles();
  for (const auto& ev : remoteEventThread->heldList2())
    if (ev->canRetry()) addDownloadEvent(ev, false);
  return connection_problem;
}

void EventManager::remoteCycleRest() {
  requeueHeldRemoteEvents();
  releaseRemoteEventsBehindLocalChanges();
  // Folders that remote moves carried to a new place are checked against it.
  EventWorker::queuePendingPartialSyncs();

  int remote, downloads, delayed;
  {
    std::unique_lock<std::mutex> g(remoteQueueMutex);
    remote = remoteQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(downloadMutex);
    downloads = downloadQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(delayedMutex);
    delayed = delayedRemoteEvents.size();
  }
  const int backlog = remote + downloads + delayed;
  if (backlog > 0 && backlog != loggedRemoteBacklog) {
    loggedRemoteBacklog = backlog;
    const int hidden = pendingDownloadCount.load();
    log_info("[EM] " + std::to_string(qMax(0, backlog - hidden)) + " evenements distants a traiter (" +
             std::to_string(hidden) + " masques)");
  }
  if (queuedEvents == 0 && runningEvents == 0 && waitingEvents == 0 && eventsHandedOver) clearSyncingStates();

  feedRemoteProcessThread();
  if (downloads > 0) startFileTransferThread();
  bool idle;
  {
    std::unique_lock<std::mutex> g(remoteQueueMutex);
    idle = remoteQueue.isEmpty();
  }
  {
    std::unique_lock<std::mutex> g(delayedMutex);
    idle = idle && delayedRemoteEvents.isEmpty();
  }
  if (idle)
    engineclock::after(kRemoteIdleMs, this, [this] { startWorker(remoteEventThread); });
  else
    startWorker(remoteEventThread);
}

void EventManager::localEventProcessThreadFinished() {
  if (QObject* from = sender()) handover::take(from);
  if (!waitForReconnection([this] { localCycle(); })) return;
  localCycle();
}

// The local thread's failed events go back to their queue (scan or local) and its processed
// files on to the uploads.
void EventManager::handOnLocalPassResults() {
  for (const auto& e : localEventThread->failedEvents()) {
    if (e->fromScan)
      pushScanLocalEvent(e);
    else
      requeueLocalEvents({e});
  }
  for (const auto& e : localEventThread->processedFileEvents()) addUploadEvent(e);
}

void EventManager::localCycle() {
  if (waitWhileUserPaused([this] { localCycle(); })) return;
  handOnLocalPassResults();

  int local, uploads, scan;
  {
    std::unique_lock<std::mutex> g(localQueueMutex);
    local = localQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(uploadMutex);
    uploads = uploadQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(scanMutex);
    scan = scanLocalEvents.size();
  }
  if (local > 0 || uploads > 0 || scan > 0) {
    const int backlog = local + uploads;
    if (backlog != loggedLocalBacklog) {
      loggedLocalBacklog = backlog;
      log_info("[EM] " + std::to_string(backlog) + " evenements locaux a traiter");
    }
  }

  int busy = remoteEventThread->pendingCount() + localEventThread->pendingCount() +
             localEventThread->failedCount() + localEventThread->processedCount();
  {
    std::unique_lock<std::mutex> g(poolMutex);
    for (FileTransferThreadBase* t : transferThreads)
      if (t->isBusy()) ++busy;
  }
  if (queuedEvents == 0 && waitingEvents == 0 && eventsHandedOver && (busy == 0 || runningEvents == 0)) {
    clearSyncingStates();
    ConnectionSpeedManager* speed = ConnectionSpeedManager::getInstance();
    if (speed->isInitialising()) {
      speed->setInitialising(false);
      speed->generatingEventsPercent = 0;
      log_info("[EM] Event processing complete - generating events status cleared");
    }
  }

  feedLocalProcessThread();
  if (uploads > 0) startFileTransferThread();
  bool empty;
  {
    std::unique_lock<std::mutex> g(localQueueMutex);
    empty = localQueue.isEmpty();
  }
  if (empty)
    engineclock::after(kLocalIdleMs, this, [this] { startWorker(localEventThread); });
  else
    startWorker(localEventThread);
}

void EventManager::clearSyncingStates() {
  cachemanager* cache = cachemanager::getInstance();
  for (const std::string& path : cache->getStatesByState(2)) {
    bool error = false;
    if (genericfilesystem::is_directory(path, &error))
      cache->add_state(path, overlay_state_of_folder(path), 1);
    else if (!error)
      cache->add_state(path, 1, 1);
  }
  eventsHandedOver = false;
}
