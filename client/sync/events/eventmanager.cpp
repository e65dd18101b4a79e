// The event manager: creation, phases, presync, sync and the start of transfers.
#include "events/eventmanager.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <mutex>

#include "api/apimanager.h"
#include "engineclock.h"
#include "events/eventlistener.h"
#include "events/handover.h"
#include "events/localeventprocessthread.h"
#include "startup/presyncsimplifier.h"
#include "events/remoteeventprocessthread.h"
#include "runtime/applogger.h"
#include "fs/avatar.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "usernotices.h"
#include "trees/taskmanager.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/filetransferthread.h"
#include "trees/unsharedcopy.h"

namespace {

std::mutex g_instance_mutex;
std::atomic<EventManager*> g_instance{nullptr};

constexpr int kPauseRetryMs = 5000;
constexpr int kBeforeSyncMs = 1000;

// Order in which the phases may follow each other.
int phase_rank(int phase) {
  switch (phase) {
    case Constructed: return 0;
    case CacheCheck: return 1;
    case Presync: return 2;
    case Sync: return 3;
    default: return -1;
  }
}

void log_gui_line(const std::string& text) { applogger::instance()->log(text, 2, guilogging::STATE_TEXT); }

}  // namespace

EventManager* EventManager::getInstance() {
  if (EventManager* m = g_instance.load()) return m;
  std::lock_guard<std::mutex> g(g_instance_mutex);
  if (EventManager* m = g_instance.load()) return m;
  auto* m = new EventManager();
  QThread* here = QThread::currentThread();
  QCoreApplication* app = QCoreApplication::instance();
  const bool has_loop = here->loopLevel() > 0 || (app && app->thread() == here);
  if (!has_loop && app) {
    // Its timers and slots need a running event loop: the application's thread has one.
    log_warning(QStringLiteral("[EM] Gestionnaire d'evenements cree hors d'une boucle d'evenements, "
                               "confie au fil de l'application"));
    m->moveToThread(app->thread());
    QMetaObject::invokeMethod(m, "startTimers", Qt::QueuedConnection);
  } else {
    m->startTimers();
  }
  g_instance.store(m);
  return m;
}

EventManager* EventManager::existingInstance() { return g_instance.load(); }

void EventManager::dropInstance() {
  // The workers finish their events first, while the manager can still be reached: a handler
  // asking for it meanwhile must neither wait on the lock below (held while they are waited
  // for) nor make a new manager.
  if (EventManager* running = g_instance.load()) running->stopWorkers();
  std::lock_guard<std::mutex> g(g_instance_mutex);
  EventManager* m = g_instance.exchange(nullptr);
  if (!m) return;
  delete m;
}

EventManager::EventManager() {
  listener = new EventListener(this);
  remoteEventThread = new RemoteEventProcessThread(this);
  listenerThread = new EventListenerThread(this);
  localEventThread = new LocalEventProcessThread(this);
  for (QThread* t : std::initializer_list<QThread*>{remoteEventThread, listenerThread, localEventThread})
    markRunEnd(t);

  auto make_timer = [this](int ms, void (EventManager::*slot)()) {
    auto* t = new QTimer(this);
    t->setInterval(engineclock::interval(ms));
    t->setTimerType(Qt::PreciseTimer);  // a coarse one may fire up to 5 % early
    connect(t, &QTimer::timeout, this, slot);
    return t;
  };
  restartTimer = make_timer(86400000, &EventManager::awakeTimeoutSlot);
  delayedListTimer = make_timer(120000, &EventManager::loadDelayedEventList);
  countTimer = make_timer(1000, &EventManager::calculateNumberEventList);
  connectionTimer = make_timer(30000, &EventManager::checkConnectionStateSlot);
  proxyDelayedTimer = make_timer(60000, &EventManager::loadProxyDelayedEventList);
  transferThreadFactory = [](QObject* parent) -> FileTransferThreadBase* { return new FileTransferThread(parent); };
}

void EventManager::startTimers() {
  // Started on the manager's own thread, where they fire.
  countTimer->start();
  connectionTimer->start();
}

EventManager::~EventManager() { stopWorkers(); }

void EventManager::stopWorkers() {
  for (QTimer* t : {restartTimer, delayedListTimer, countTimer, connectionTimer, proxyDelayedTimer}) t->stop();
  // Everything is told to end first, then waited for: the event threads after their current
  // event, the long poll and the transfers at once (a paused or throttled transfer included).
  for (QThread* t : std::initializer_list<QThread*>{remoteEventThread, localEventThread, listenerThread}) {
    t->disconnect(this);
    t->requestInterruption();
  }
  listenerThread->interrupt();
  QList<FileTransferThreadBase*> pool;
  {
    std::unique_lock<std::mutex> g(poolMutex);
    pool = unshared_copy(transferThreads);
  }
  for (FileTransferThreadBase* t : pool) {
    t->disconnect(this);
    if (t->runInProgress()) t->interrupt();
    t->retire();
  }
  for (FileTransferThreadBase* t : pool) {
    t->wait();
    handover::take(t);
  }
  for (QThread* t : std::initializer_list<QThread*>{remoteEventThread, localEventThread, listenerThread}) {
    t->wait();
    handover::take(t);
  }
}

void EventManager::stopWorkersForExit() {
  {
    std::lock_guard<std::mutex> g(stopMutex);
    stoppedForExit = true;
  }
  runOnManagerThread([this] {
    for (QTimer* t : {restartTimer, delayedListTimer, countTimer, connectionTimer, proxyDelayedTimer}) t->stop();
  });
  QThread* caller = QThread::currentThread();
  QList<FileTransferThreadBase*> pool;
  {
    std::unique_lock<std::mutex> g(poolMutex);
    pool = unshared_copy(transferThreads);
  }
  for (FileTransferThreadBase* t : pool) {
    t->disconnect(this);
    if (t != caller && t->runInProgress()) t->interrupt();
    t->retire();
  }
  for (FileTransferThreadBase* t : pool) {
    if (t == caller) continue;
    t->wait();
    handover::take(t);
  }
  listenerThread->disconnect(this);
  listenerThread->interrupt();
  for (QThread* t : std::initializer_list<QThread*>{remoteEventThread, localEventThread, listenerThread}) {
    t->disconnect(this);
    if (t == caller) {
      t->requestInterruption();
      continue;
    }
    t->wait();
    handover::take(t);
  }
}

void EventManager::startWorker(QThread* worker) {
  std::lock_guard<std::mutex> g(stopMutex);
  if (!stoppedForExit) worker->start();
}

void EventManager::markRunEnd(QThread* worker) {
  // Connected before the manager's own slots: it runs on the worker as its run ends.
  connect(worker, &QThread::finished, worker, [worker] { handover::send(worker); }, Qt::DirectConnection);
}

void EventManager::runOnManagerThread(std::function<void()> fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  // The call waits in a list of the manager's own, so what it carries passes under a lock.
  {
    std::lock_guard<std::mutex> g(callsMutex);
    pendingCalls.push_back(std::move(fn));
  }
  QMetaObject::invokeMethod(this, "runPendingCalls", Qt::QueuedConnection);
}

void EventManager::runPendingCalls() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> g(callsMutex);
    calls.swap(pendingCalls);
  }
  for (auto& fn : calls) fn();
}

// --- phases and sizes ----------------------------------------------------------------------

EnginePhase EventManager::phase() const {
  std::unique_lock<std::mutex> g(phaseMutex);
  return currentPhase;
}

void EventManager::setPhase(int value) {
  std::unique_lock<std::mutex> g(phaseMutex);
  if (phase_rank(value) < phase_rank(currentPhase)) {
    log_info(QStringLiteral("[EM] Phase %1 ignoree : le moteur est deja en phase %2").arg(value).arg(currentPhase));
    return;
  }
  currentPhase = static_cast<EnginePhase>(value);
}

void EventManager::setServiceMode(bool value) { serviceMode = value; }
void EventManager::setSudoMode(bool value) { sudoMode = value; }
void EventManager::canStartNewSyncTask(bool allowed) { newSyncTaskAllowed = allowed; }

void EventManager::setThreadCounts(int n) {
  presyncThreadCount = n;
  syncThreadCount = n;
}

void EventManager::applyPlatformThreadCounts(int presync, int sync) {
  if (presyncThreadCount == 2 && syncThreadCount == 2) {
    presyncThreadCount = presync;
    syncThreadCount = sync;
  }
}

void EventManager::setTransferThreadFactory(TransferThreadFactory factory) {
  std::unique_lock<std::mutex> g(poolMutex);
  transferThreadFactory = std::move(factory);
}

EventManager::PoolState EventManager::poolState() const {
  PoolState s;
  {
    std::unique_lock<std::mutex> g(poolMutex);
    s.size = transferThreads.size();
  }
  s.transferThreadCount = transferThreadCount;
  s.maxDownloads = maxDownloads;
  s.maxUploads = maxUploads;
  s.runningDownloads = runningDownloads;
  s.runningUploads = runningUploads;
  return s;
}

void EventManager::logDebug(const QString& text) { log_debug(text); }

// --- presync -------------------------------------------------------------------------------------

void EventManager::processPresyncThread() {
  int remote;
  {
    std::unique_lock<std::mutex> r(remoteQueueMutex);
    remote = remoteQueue.size();
  }
  {
    std::unique_lock<std::mutex> d(delayedMutex);
    remote += delayedRemoteEvents.size();
  }
  log_info("[NEvt] Demarrage de la pre-synchronisation : " + std::to_string(remote) +
           " evenements distants a traiter");
  // The store is not written under the queue's mutex: the simplification works on a copy and
  // the queue then loses what it removed (nothing else feeds the queue before presync).
  RemoteEvents backlog;
  {
    std::unique_lock<std::mutex> r(remoteQueueMutex);
    backlog = remoteQueue;
  }
  const RemoteEvents dropped = presyncsimplifier::simplify(backlog);
  {
    std::unique_lock<std::mutex> r(remoteQueueMutex);
    for (const auto& ev : dropped) remoteQueue.removeAll(ev);
    remote = remoteQueue.size();
  }
  {
    std::unique_lock<std::mutex> d(delayedMutex);
    remote += delayedRemoteEvents.size();
  }
  log_info("[NEvt] Demarrage de la pre-synchronisation : " + std::to_string(remote) +
           " evenements distants a traiter apres simplification");
  setPhase(Presync);
  log_gui_line(get_message("CV_GUI_PRESYNC_STARTED"));
  transferThreadCount = presyncThreadCount.load();
  log_info("[DBG] Max thread available : " + std::to_string(transferThreadCount.load()));
  // The pool's threads are children of the manager and must be made on its thread.
  runOnManagerThread([this] { beginPresyncPass(); });
}

void EventManager::beginPresyncPass() {
  {
    std::unique_lock<std::mutex> g(poolMutex);
    if (transferThreads.isEmpty()) {
      if (!transferThreadFactory) {
        log_error("[EM] Aucun fil de transfert disponible : les transferts ne peuvent pas demarrer");
      } else {
        for (int i = 0; i < transferThreadCount; ++i) {
          FileTransferThreadBase* t = transferThreadFactory(this);
          if (!t) continue;
          // Connected before the manager's slot: it runs on the transfer thread as its run ends.
          connect(t, &FileTransferThreadBase::runEnded, t, [t] { handover::send(t); }, Qt::DirectConnection);
          // And as the thread ends: the wait for its uploads' dates comes after its last run.
          markRunEnd(t);
          connect(t, &FileTransferThreadBase::runEnded, this, &EventManager::fileTransferThreadFinished);
          transferThreads.append(t);
        }
      }
    }
  }
  presyncActive = true;
  connect(remoteEventThread, &QThread::finished, this, &EventManager::processPresyncThreadFinished,
          Qt::UniqueConnection);
  connect(localEventThread, &QThread::finished, this, &EventManager::processPresyncThreadFinished,
          Qt::UniqueConnection);
  feedRemoteProcessThread();
  startWorker(remoteEventThread);
}

void EventManager::processPresyncThreadFinished() {
  if (QObject* from = sender()) handover::take(from);
  if (!presyncActive) return;
  ++presyncRetry;  // a wait armed before is overtaken by this call
  if (waitWhileUserPaused([this, armed = presyncRetry] {
        if (armed == presyncRetry) processPresyncThreadFinished();
      }))
    return;
  if (!waitForReconnection([this] { processPresyncThreadFinished(); })) return;
  presyncPassEnded();
}

void EventManager::presyncPassEnded() {
  int total = 0;
  {
    std::unique_lock<std::mutex> g(remoteQueueMutex);
    total += remoteQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(localQueueMutex);
    total += localQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(scanMutex);
    total += scanLocalEvents.size();
  }
  {
    std::unique_lock<std::mutex> g(delayedMutex);
    total += delayedRemoteEvents.size();
  }
  {
    std::unique_lock<std::mutex> g(uploadMutex);
    total += uploadQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(downloadMutex);
    total += downloadQueue.size();
  }
  log_gui_line(get_message("CV_GUI_TRAY_PRESYNC") + " (" + std::to_string(total) + " " +
               get_message("CV_GUI_EVENT") + ")");
  log_info("[NEvt] " + std::to_string(total) + " evenements a traiter pour la pre-synchronisation");

  if (requeueHeldRemoteEvents()) {
    log_info("[DBG] Un probleme de stabilite de connexion a ete detecte.");
    presyncConnectionProbe();
    return;
  }
  presyncPassSettled();
}

void EventManager::presyncConnectionProbe() {
  apifunctions client = apimanager::instance()->get_api_client();
  if (client.get_account_infos().second == accountinfos::no_answer) {
    engineclock::after(kPauseRetryMs, this, [this] { presyncConnectionProbe(); });
    return;
  }
  presyncPassSettled();
}

void EventManager::presyncPassSettled() {
  bool remote_empty;
  {
    std::unique_lock<std::mutex> r(remoteQueueMutex);
    remote_empty = remoteQueue.isEmpty();
  }
  {
    std::unique_lock<std::mutex> d(delayedMutex);
    remote_empty = remote_empty && delayedRemoteEvents.isEmpty();
  }
  if (!remote_empty) {
    feedRemoteProcessThread();
    startWorker(remoteEventThread);
    return;
  }

  remoteEventThread->clearQueues();
  // What the last local pass left is handed on even when that pass's first sync has ended
  // meanwhile (its last download marks the task synchronised while a file of it may still be
  // on the local thread): its upload would be lost with the thread's lists.
  handOnLocalPassResults();
  if (TaskManager::getInstance()->hasTaskPendingInitialSync()) {
    bool local_waiting;
    {
      std::unique_lock<std::mutex> l(localQueueMutex);
      local_waiting = !localQueue.isEmpty();
    }
    {
      std::unique_lock<std::mutex> s(scanMutex);
      local_waiting = local_waiting || !scanLocalEvents.isEmpty();
    }
    if (local_waiting) {
      feedLocalProcessThread();
      startWorker(localEventThread);
      return;
    }
  }
  localEventThread->clearQueues();

  log_info("[NEvt] Pre-synchronisation terminee");
  download_avatar();
  disconnect(remoteEventThread, &QThread::finished, this, &EventManager::processPresyncThreadFinished);
  disconnect(localEventThread, &QThread::finished, this, &EventManager::processPresyncThreadFinished);
  presyncActive = false;
  engineclock::after(kBeforeSyncMs, this, [this] { processSyncThread(); });
}

// --- sync ------------------------------------------------------------------------------------------

void EventManager::processSyncThread() {
  {
    std::lock_guard<std::mutex> g(stopMutex);
    if (stoppedForExit) return;  // the program is ending: no timer arms again
  }
  if (serviceMode) {
    log_info("[DBG] EventManager a detecte que QueltDadaz etait en mode service. Redemarrage automatique desactive.");
  } else if (sudoMode) {
    log_info("[DBG] EventManager a detecte que QueltDadaz etait en mode sudo. Redemarrage automatique desactive.");
  } else {
    restartTimer->start();
  }
  delayedListTimer->start();
  proxyDelayedTimer->start();
  log_info("[NEvt] Demarrage du traitement multithread des evenements locaux et distants");
  setPhase(Sync);
  {
    std::unique_lock<std::mutex> g(pathsMutex);
    newLocalPaths.clear();
  }
  log_gui_line(get_message("CV_GUI_START_MSG"));
  transferThreadCount = syncThreadCount.load();
  lastEventId = cachemanager::getInstance()->getEventNumberList();
  listenerThread->setCursor(lastEventId + 1);
  feedRemoteProcessThread();
  feedLocalProcessThread();
  connect(listenerThread, &QThread::finished, this, &EventManager::eventListenerThreadFinished,
          Qt::UniqueConnection);
  connect(remoteEventThread, &QThread::finished, this, &EventManager::remoteEventProcessThreadFinished,
          Qt::UniqueConnection);
  connect(localEventThread, &QThread::finished, this, &EventManager::localEventProcessThreadFinished,
          Qt::UniqueConnection);
  startWorker(listenerThread);
  startWorker(remoteEventThread);
  startWorker(localEventThread);
}

// --- transfers ---------------------------------------------------------------------------------------

void EventManager::requestTransferStart() {
  runOnManagerThread([this] { startFileTransferThread(); });
}

void EventManager::startFileTransferThread() {
  // Held to the end: a transfer either starts before a stop for the exit, or never.
  std::unique_lock<std::mutex> stopGuard(stopMutex);
  if (stoppedForExit) return;
  if (ConnectionSpeedManager::getInstance()->isPaused()) {
    apimanager::instance()->set_paused(true);
    log_info("[DBG] Transfert mis en pause par l'utilisateur...");
    if (!transferRetryArmed) {
      transferRetryArmed = true;
      engineclock::after(kPauseRetryMs, this, [this] {
        transferRetryArmed = false;
        startFileTransferThread();
      });
    }
    return;
  }

  QList<FileTransferThreadBase*> pool;
  {
    std::unique_lock<std::mutex> g(poolMutex);
    pool = unshared_copy(transferThreads);
  }
  // The queues changed since the last split (transfers ended): share the pool afresh.
  splitTransferPool();

  // Hands the head of one direction's queue to an idle thread of the pool.
  auto start_one = [&](auto& queue, std::mutex& queueMutex, std::atomic<int>& running, int most, auto assign) {
    if (running >= most) return false;
    for (FileTransferThreadBase* t : pool) {
      if (t->isBusy()) continue;
      std::unique_lock<std::mutex> g(queueMutex);
      if (queue.isEmpty()) return false;
      const auto head = queue.first();
      if (!head || head->inTransfer || !assign(t, head)) continue;
      head->inTransfer = true;
      queue.removeFirst();
      g.unlock();
      ++running;
      t->startRun();
      return true;
    }
    return false;
  };
  auto start_download = [&] {
    return start_one(downloadQueue, downloadMutex, runningDownloads, maxDownloads,
                     [](FileTransferThreadBase* t, const auto& head) { return t->setDownloadTask(head); });
  };
  auto start_upload = [&] {
    return start_one(uploadQueue, uploadMutex, runningUploads, maxUploads,
                     [this](FileTransferThreadBase* t, const auto& head) {
                       if (!t->setUploadTask(head)) return false;
                       countQueuedUpload(head->source, -1);  // it leaves the queue now
                       return true;
                     });
  };
  // Every idle thread takes work. When both directions may start, they take turns, so that a
  // pool of one serves both.
  for (;;) {
    const bool uploadFirst = nextStartIsUpload;
    if (uploadFirst ? start_upload() : start_download())
      nextStartIsUpload = !uploadFirst;
    else if (uploadFirst ? start_download() : start_upload())
      nextStartIsUpload = uploadFirst;
    else
      break;
  }
}

void EventManager::onPresyncEventDestroyed() {
  if (--presyncEventCount == 0)
    user_notices::notify(QStringLiteral("Démarrage"), QStringLiteral("Pré-synchronisation terminée"), QString());
}
