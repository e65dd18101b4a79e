// The event manager's timer slots and upkeep: the daily restart, the counts, the connection check
// with the reconnection wait, and the guard of the marker files.
#include <mutex>

#include <QCoreApplication>

#include "api/apimanager.h"
#include "handlers/commandfile.h"
#include "fs/folderlistsmanager.h"
#include "fs/namefilters.h"
#include "fs/rawfile.h"
#include "store/cachemanager.h"
#include "engineclock.h"
#include "events/eventmanager.h"
#include "events/localeventprocessthread.h"
#include "events/remoteeventprocessthread.h"
#include "runtime/applogger.h"
#include "store/configurationmanager.h"
#include "transfer/uploaddates.h"

namespace {
constexpr int kCheckWhileDisconnectedMs = 10000;
constexpr int kCheckWhileConnectedMs = 300000;
// The first attempt is made at once, then the waits grow by one step: 500 ms, 1000 ms, 1500 ms, up
// to 60000 ms at the 120th wait, where they stay.
constexpr int kFirstReconnectionDelayMs = 500;
constexpr int kReconnectionStepMs = 500;
constexpr int kLongestReconnectionDelayMs = 60000;
constexpr int kRestartRetryMs = 10000;
constexpr int kBeforeRestartMs = 1000;
}  // namespace

// Each list is counted under its own lock, one after the other, so the totals are not one single
// snapshot: an event that changes lists meanwhile can be counted twice or not at all.
void EventManager::calculateNumberEventList() {
  int waiting = 0;
  {
    std::unique_lock<std::mutex> g(delayedMutex);
    waiting += delayedRemoteEvents.size();
  }
  {
    std::unique_lock<std::mutex> g(scanMutex);
    waiting += scanLocalEvents.size();
  }
  // The waiting events are part of the queued total: 2 delayed, 1 scanned and 4 in the remote
  // queue give waitingEvents 3 and queuedEvents 7.
  int queued = waiting;
  {
    std::unique_lock<std::mutex> g(remoteQueueMutex);
    queued += remoteQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(localQueueMutex);
    queued += localQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(downloadMutex);
    queued += downloadQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(uploadMutex);
    queued += uploadQueue.size() + uploadsBehindRunning.size();
  }
  // Events the local thread has failed or processed but still holds count as running too.
  int running = remoteEventThread->pendingCount() + localEventThread->pendingCount() +
                localEventThread->failedCount() + localEventThread->processedCount();
  {
    std::unique_lock<std::mutex> g(poolMutex);
    for (FileTransferThreadBase* t : transferThreads)
      if (t->isBusy()) ++running;
  }
  waitingEvents = waiting;
  queuedEvents = queued;
  runningEvents = running;
}

// Gives one "name: count" text for each place that still holds work. Zero counts are left out, so
// an empty list means that none of these places held anything when it was looked at.
QStringList EventManager::pendingWork() const {
  QStringList out;
  const auto add = [&out](const char* name, int count) {
    if (count > 0) out << QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(count);
  };
  // Locks only while the size is read, so no two of these mutexes are held together and their
  // order doesn't matter.
  const auto sized = [](std::mutex& m, const auto& list) {
    std::unique_lock<std::mutex> g(m);
    return static_cast<int>(list.size());
  };
  add("remote queue", sized(remoteQueueMutex, remoteQueue));
  add("delayed remote events", sized(delayedMutex, delayedRemoteEvents));
  add("scan events", sized(scanMutex, scanLocalEvents));
  add("local queue", sized(localQueueMutex, localQueue));
  add("download queue", sized(downloadMutex, downloadQueue));
  add("upload queue", sized(uploadMutex, uploadQueue));
  add("uploads behind a running one", sized(uploadMutex, uploadsBehindRunning));
  add("held deletions", heldDeletionCount());
  add("remote events behind a local change", sized(behindLocalMutex, behindLocalChanges));
  add("retry list", retryRemoteEvents.size());
  add("proxy-delayed list", proxyDelayedRemoteEvents.size());
  if (remoteEventThread) {
    add("remote thread", remoteEventThread->pendingCount());
    add("remote thread, failed", remoteEventThread->heldList1().size());
    add("remote thread, handled", remoteEventThread->heldList2().size());
    add("remote thread, deferred", remoteEventThread->heldList3().size());
  }
  if (localEventThread)
    add("local thread", localEventThread->pendingCount() + localEventThread->failedCount() +
                            localEventThread->processedCount());
  int busy = 0;
  {
    std::unique_lock<std::mutex> g(poolMutex);
    for (FileTransferThreadBase* t : transferThreads)
      if (t->isBusy()) ++busy;
  }
  add("transfers running", busy);
  add("upload dates out", upload_dates::outstanding());
  add("presync pass", presyncActive ? 1 : 0);
  return out;
}

void EventManager::checkConnectionStateSlot() {
  const int state = apimanager::instance()->get_connection_state();
  const int wanted = engineclock::interval(state == 1 ? kCheckWhileDisconnectedMs : kCheckWhileConnectedMs);
  // Setting the interval of a running Qt timer restarts its countdown, so it is only touched when
  // the value changes.
  if (connectionTimer->interval() != wanted) connectionTimer->setInterval(wanted);

  apifunctions client = apimanager::instance()->get_api_client();
  // Results 1, 3 and 4 drop the connection and start the reconnection; every other result leaves
  // things as they are.
  const int result = client.check_token();
  if (result == 1) {
    log_info(
        "[DBG] Le token semble invalide. Impossible de traiter les evenements. QueltDadaz va tenter de se "
        "reconnecter.");
  } else if (result == 3 || result == 4) {
    log_info(QString::fromUtf8("[DBG] Problème de connexion détecté. Passage en mode Disconnected."));
  } else {
    return;
  }
  apimanager::instance()->disconnect();
  // The empty function registers no waiter; the call is only there to start the attempts.
  waitForReconnection({});
}

// True means the caller can go on by itself, and `then` is not kept. False means `then` has been
// handed to the reconnection. While one is in progress the answer is false whatever the connection
// state, so new callers join the same wait.
bool EventManager::waitForReconnection(std::function<void()> then) {
  if (!reconnecting && apimanager::instance()->get_connection_state() != connection_state::disconnected) return true;
  // Registered before the attempt below, which can succeed at once and run the waiters before this
  // method returns.
  if (then) reconnectionWaiters.push_back(std::move(then));
  if (!reconnecting) {
    // Set first so that a second caller joins this series of attempts and doesn't start another.
    reconnecting = true;
    reconnectionAttempt(kFirstReconnectionDelayMs);
  }
  return false;
}

void EventManager::reconnectionAttempt(int delayMs) {
  // If the connection has come back by other means, the attempt is skipped and the waiters run
  // directly.
  if (apimanager::instance()->get_connection_state() == connection_state::disconnected) {
    log_info("[DBG] No connection found...");
    apimanager::instance()->disconnect();
    if (apimanager::instance()->reconnect(configurationmanager::getInstance(), true) != connect_result::connected) {
      const int next = qMin(delayMs + kReconnectionStepMs, kLongestReconnectionDelayMs);
      engineclock::after(delayMs, this, [this, next] { reconnectionAttempt(next); });
      return;
    }
  }
  // Cleared before the waiters run, so that one calling waitForReconnection again is judged by the
  // real connection state.
  reconnecting = false;
  std::vector<std::function<void()>> waiters;
  // The waiters run from a local list, in the order they registered. One that registers again adds
  // to the emptied member, not to the list being walked.
  waiters.swap(reconnectionWaiters);
  for (auto& fn : waiters) fn();
}

// Decides on the total left by the last calculateNumberEventList; this slot doesn't count again.
void EventManager::awakeTimeoutSlot() {
  if (queuedEvents > 0) {
    // The restart waits, 10 s at a time, until nothing is queued.
    restartTimer->setInterval(engineclock::interval(kRestartRetryMs));
    return;
  }
  // Stopped so that the restart is scheduled once.
  restartTimer->stop();
  log_info("[DBG] Redemarrage force de QueltDadaz. Raison : Plus de 24H d'activite.");
  engineclock::after(kBeforeRestartMs, this, [this] { restartProgram(); });
}

void EventManager::restartProgram() {
  // Nothing of the engine may still be writing when the next instance starts: the workers end
  // their runs, and every store operation in flight is let through before the exit.
  stopWorkers();
  cachemanager* store = cachemanager::getInstance();
  // The guard lasts one turn of the loop: each lock is waited for and then released, and the three
  // are never held together.
  for (dbfile f : {dbfile::folderscache, dbfile::statescache, dbfile::config})
    std::lock_guard<std::mutex> barrier(store->lock_of(f));
  commandfile::run(serviceMode ? "reboot_service.cmd" : "reboot.cmd");
  // Queued, so that exit runs from the application's own event loop and thread, whichever thread
  // this method is on.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Keeps a folder's own marker in place and removes markers that belong to another folder. Event
// types other than a deletion or an add are ignored.
void EventManager::handleMarkerFileEvent(const LocalEvent& event) {
  const QString path = QString::fromStdString(event.source);
  const std::string::size_type slash = event.source.rfind('/');
  if (slash == std::string::npos) return;
  // For "/a/b/m" the folder is "/a/b"; a source without a slash has been ignored above.
  const std::string folderPath = event.source.substr(0, slash);
  const qint64 markerId = marker_folder_id(event.source);
  if (markerId <= 0) return;
  // The marker of this very folder carries the id the local tree gives the folder.
  const auto own = [&] {
    return folderlistsmanager::get_instance()->get_id_by_path(event.taskId, folderPath, false, true,
                                                              folderlistsmanager::local_tree) == markerId;
  };
  if (event.type == LocalDelete) {
    {
      // The lock covers only this lookup and is free again before the tree is asked. Without the
      // return, a deletion listed in removedCacheFiles would be answered by creating the marker
      // again.
      std::unique_lock<std::mutex> g(pathsMutex);
      if (removedCacheFiles.contains(path, Qt::CaseSensitive)) return;
    }
    // The folder's own marker, removed by someone else, comes back empty (hidden by its dot);
    // a marker that belonged elsewhere stays gone.
    if (!own()) return;
    rawfile marker;
    if (marker.open(event.source, 2, 4, 1)) marker.close();
    return;
  }
  if (event.type != LocalAdd) return;
  // A marker copied or moved here from another folder, or of a folder the tree does not know.
  if (!own()) removeCacheFile(path);
}
