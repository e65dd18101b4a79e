// The event manager's timer slots: the counts, the connection check and the reconnection wait.
#include <mutex>

#include "api/apimanager.h"
#include "engineclock.h"
#include "eventmanager.h"
#include "localeventprocessthread.h"
#include "remoteeventprocessthread.h"
#include "runtime/applogger.h"
#include "store/configurationmanager.h"

namespace {
constexpr int kCheckWhileDisconnectedMs = 10000;
constexpr int kCheckWhileConnectedMs = 300000;
constexpr int kFirstReconnectionDelayMs = 500;
constexpr int kReconnectionStepMs = 500;
constexpr int kLongestReconnectionDelayMs = 60000;
}  // namespace

void EventManager::calculateNumberEventList() {
  // Each queue is counted under its own mutex, one after another, so the sums are no snapshot: an
  // event that moves meanwhile may count twice or not at all. Delayed and scanned events enter
  // both totals: 3 of them and 4 in the other queues give 3 waiting and 7 queued.
  int waiting = 0;
  {
    std::unique_lock<std::mutex> g(delayedMutex);
    waiting += delayedRemoteEvents.size();
  }
  {
    std::unique_lock<std::mutex> g(scanMutex);
    waiting += scanLocalEvents.size();
  }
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
    queued += uploadQueue.size();
  }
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

void EventManager::checkConnectionStateSlot() {
  const int state = apimanager::instance()->get_connection_state();
  const int wanted = engineclock::interval(state == 1 ? kCheckWhileDisconnectedMs : kCheckWhileConnectedMs);
  // Set only on a change, because setting the interval of a running QTimer starts its wait again.
  if (connectionTimer->interval() != wanted) connectionTimer->setInterval(wanted);

  apifunctions client = apimanager::instance()->get_api_client();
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
  // No callback is needed here: the call only gets the attempts going, unless a round is already
  // under way.
  waitForReconnection({});
}

bool EventManager::waitForReconnection(std::function<void()> then) {
  // True lets the caller go on at once, and `then` is not run. On false the caller must return, as
  // `then` carries on for it; when the first attempt succeeds, it has already run by the time
  // false comes back.
  if (!reconnecting && apimanager::instance()->get_connection_state() != connection_state::disconnected) return true;
  if (then) reconnectionWaiters.push_back(std::move(then));
  if (!reconnecting) {
    reconnecting = true;
    reconnectionAttempt(kFirstReconnectionDelayMs);
  }
  return false;
}

void EventManager::reconnectionAttempt(int delayMs) {
  if (apimanager::instance()->get_connection_state() == connection_state::disconnected) {
    log_info("[DBG] No connection found...");
    apimanager::instance()->disconnect();
    if (apimanager::instance()->reconnect(configurationmanager::getInstance(), true) != connect_result::connected) {
      // The first attempt is immediate; the waits after failures grow by 500 ms: 500, 1000, 1500,
      // up to 60000 from the 120th on.
      const int next = qMin(delayMs + kReconnectionStepMs, kLongestReconnectionDelayMs);
      QTimer::singleShot(engineclock::interval(delayMs), this, [this, next] { reconnectionAttempt(next); });
      return;
    }
  }
  reconnecting = false;
  std::vector<std::function<void()>> waiters;
  // The flag is cleared and the list emptied before the callbacks run, so one that finds the
  // connection lost again can start a new round and queue itself without disturbing this loop.
  waiters.swap(reconnectionWaiters);
  for (auto& fn : waiters) fn();
}

// The daily restart of the program is not wired in yet: the timer runs without effect.
void EventManager::awakeTimeoutSlot() {}

// Marker files never reach the local queue; guarding them (restoring one removed by someone
// else, deleting a copy in a foreign folder) is not wired in yet.
void EventManager::handleMarkerFileEvent(const LocalEvent& event) { (void)event; }
