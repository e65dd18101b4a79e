#include "events/remoteeventprocessthread.h"

#include <mutex>

#include "events/eventmanager.h"
#include "locks/pathlockmanager.h"
#include "handlers/eventworker.h"
#include "handlers/remotehandling.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "usernotices.h"
#include "trees/unsharedcopy.h"

RemoteEventProcessThread::RemoteEventProcessThread(QObject* parent) : QThread(parent), worker(new EventWorker(true, this)) {}

RemoteEventProcessThread::~RemoteEventProcessThread() { wait(); }

void RemoteEventProcessThread::enqueue(const QSharedPointer<RemoteEventEntity>& event) {
  std::unique_lock<std::mutex> g(pendingMutex);
  pendingEvents.append(event);
}

void RemoteEventProcessThread::clearQueues() {
  {
    std::unique_lock<std::mutex> g(pendingMutex);
    pendingEvents.clear();
  }
  {
    std::unique_lock<std::mutex> g(heldMutex1);
    heldList1_.clear();
  }
  {
    std::unique_lock<std::mutex> g(heldMutex2);
    heldList2_.clear();
  }
  std::unique_lock<std::mutex> g(heldMutex3);
  heldList3_.clear();
}

int RemoteEventProcessThread::pendingCount() const {
  std::unique_lock<std::mutex> g(pendingMutex);
  return pendingEvents.size();
}

RemoteEventProcessThread::EventList RemoteEventProcessThread::heldList1() const {
  std::unique_lock<std::mutex> g(heldMutex1);
  return unshared_copy(heldList1_);
}

RemoteEventProcessThread::EventList RemoteEventProcessThread::heldList2() const {
  std::unique_lock<std::mutex> g(heldMutex2);
  return unshared_copy(heldList2_);
}

RemoteEventProcessThread::EventList RemoteEventProcessThread::heldList3() const {
  std::unique_lock<std::mutex> g(heldMutex3);
  return unshared_copy(heldList3_);
}

void RemoteEventProcessThread::cancelEventsOfChanges(const QList<quint64>& changeIds) {
  {
    std::unique_lock<std::mutex> g(pendingMutex);
    for (int i = pendingEvents.size() - 1; i >= 0; --i) {
      const auto& e = pendingEvents.at(i);
      if (e && !e->cancelled && (e->type == RemoteSyncChange || changeIds.contains(e->changeId)))
        pendingEvents.removeAt(i);
    }
  }
  std::unique_lock<std::mutex> g(heldMutex2);
  for (const auto& e : heldList2_)
    if (e && !e->cancelled && changeIds.contains(e->changeId)) e->setCancelled(true);
}

bool RemoteEventProcessThread::holdsFileCreation(qint64 objectId) const {
  auto held = [&] {
    for (const auto& e : heldList2_)
      if (e && !e->cancelled && e->type == RemoteAddFile && e->objectId == objectId) return true;
    return false;
  };
  if (QThread::currentThread() == this) return held();
  std::unique_lock<std::mutex> g(heldMutex2);
  return held();
}

bool RemoteEventProcessThread::holdsEngineEventOfTask(int taskId) const {
  auto holds = [taskId](std::mutex& m, const EventList& list) {
    std::unique_lock<std::mutex> g(m);
    for (const auto& e : list)
      if (e && !e->cancelled && e->eventId == 0 && e->taskId == taskId) return true;
    return false;
  };
  return holds(pendingMutex, pendingEvents) || holds(heldMutex1, heldList1_) || holds(heldMutex2, heldList2_) ||
         holds(heldMutex3, heldList3_);
}

void RemoteEventProcessThread::giveBack(const QSharedPointer<RemoteEventEntity>& e, int attemptsBefore,
                                        const QString& why) {
  // Nothing may end the thread: the event goes to the failed list, which the manager hands to
  // the retry policy, with its attempt counted.
  log_error(QStringLiteral("[RmtE] Erreur inattendue, evenement remis en file : %1 (%2)").arg(e->toLogText(), why));
  if (e->attempts == attemptsBefore) ++e->attempts;
  // The handler's path locks would refuse its own retry.
  pathlockmanager::get_instance()->unlock_taken_by_this_thread(pathlockmanager::event_worker);
  std::unique_lock<std::mutex> g(heldMutex1);
  heldList1_.append(e);
}

void RemoteEventProcessThread::run() {
  // Held for the whole pass: the manager's once-a-second count waits for it.
  std::unique_lock<std::mutex> pending(pendingMutex);
  std::unique_lock<std::mutex> held2(heldMutex2);
  cachemanager* cache = cachemanager::getInstance();
  // The pass's store writes are durable together when it ends (another thread's use of a file
  // makes them durable sooner).
  storebatch written;
  // The manager is the thread's parent: it outlives every run.
  auto* manager = qobject_cast<EventManager*>(parent());
  if (!manager) manager = EventManager::getInstance();
  auto save = [cache](const RemoteEventEntity& e) {
    cache->saveEventNumber(e.eventId, e.cancelled, e.taskId, e.retryDays, e.lastRetryDate, false);
  };
  auto remove = [this](const QSharedPointer<RemoteEventEntity>& e) {
    const int at = pendingEvents.indexOf(e);
    if (at >= 0) pendingEvents.removeAt(at);
  };
  auto hold = [](std::mutex& m, EventList& list, const QSharedPointer<RemoteEventEntity>& e) {
    std::unique_lock<std::mutex> g(m);
    list.append(e);
  };

  // A handler that ends the program stops the pass after its event: the rest is fetched again
  // by the next process.
  while (!pendingEvents.isEmpty() && !isInterruptionRequested()) {
    const QSharedPointer<RemoteEventEntity> e = pendingEvents.first();
    if (!e) {
      pendingEvents.removeFirst();
      continue;
    }
    const int attemptsBefore = e->attempts;
    try {
      if (e->taskId == 0) {
        e->setTaskId(cache->getTaskIdOfFolder(e->parentId));
        save(*e);
      }
      if (e->attempts >= e->maxAttempts) {
        log_info("[DBG] Nombre de tentative maximum atteinte pour l'evtid=" + std::to_string(e->eventId));
        if (e->deferred) {
          hold(heldMutex3, heldList3_, e);
        } else {
          if (!e->cancelled) e->setCancelled(true);
          save(*e);
          manager->settleSourceEvent(*e);
          manager->forcedDownloadGivenUp(*e);
          // Never a silent loss: the user hears of a change that could not be applied.
          user_notices::notify(QStringLiteral("Synchronisation"),
                                    QStringLiteral("Un changement de la plateforme n'a pas pu etre applique apres %1 "
                                                   "tentatives : %2")
                                        .arg(e->maxAttempts)
                                        .arg(e->toLogText()),
                                    QString());
        }
        cache->decrementEventCount(e->changeId, 1, false);
        remove(e);
        continue;
      }
      ++e->attempts;
      if (((e->type == RemoteModFile || e->type == RemoteModDir) &&
           manager->isIgnoredObject(static_cast<quint64>(e->objectId), e->isFile, e->author)) ||
          manager->isOwnCreationEcho(*e)) {
        // The platform's echo of our own upload or folder creation.
        e->setCancelled(true);
        save(*e);
        remove(e);
        continue;
      }
      const bool handled = worker->dispatchRemoteEvent(e);
      if (!handled && e->resultCode == remotehandling::kWaitsForLocalChange) {
        // Not an attempt: it waits for a local change of its folder, kept by the manager.
        e->attempts = attemptsBefore;
        manager->holdBehindLocalChange(e);
      } else if (handled) {
        log_info(QStringLiteral("[RmtE] Event distant traite, %1").arg(e->toLogText()));
        if (e->type == RemoteAddFile || e->type == RemoteModFile) {
          if (e->cancelled) {
            cache->deleteEventNumber(e->eventId);
            manager->settleSourceEvent(*e);
          } else if (e->canRetry()) {
            // The retry list's one try was for the step that failed, which is done: the download
            // that follows gets a download's attempts (the first may only set the user's version
            // aside as a conflict copy, and the next brings the platform's).
            e->maxAttempts = RemoteEventEntity::kAttempts;
            heldList2_.append(e);
          } else {
            hold(heldMutex1, heldList1_, e);
          }
        } else {
          e->setCancelled(true);
          save(*e);
          manager->settleSourceEvent(*e);
        }
      } else {
        log_info(QStringLiteral("[RmtE] Echec traitement event distant (marque comme \"%1\"), %2")
                     .arg(e->cancelled ? QStringLiteral("traite") : QStringLiteral("non traite"), e->toLogText()));
        if (e->type == RemoteAddRights || e->type == RemoteModRights || e->type == RemoteDelRights) {
          // Stored as not processed, so that it is fetched again later.
          e->cancelled = false;
          save(*e);
        } else if (e->cancelled) {
          // Handed over: the engine-made event that goes on with it settles it.
          if (!e->handedOver) save(*e);
          manager->settleSourceEvent(*e);
        } else if (e->deferred) {
          hold(heldMutex3, heldList3_, e);
        } else {
          hold(heldMutex1, heldList1_, e);
        }
      }
    } catch (const std::exception& ex) {
      giveBack(e, attemptsBefore, QString::fromUtf8(ex.what()));
    } catch (...) {
      giveBack(e, attemptsBefore, QStringLiteral("exception inconnue"));
    }
    remove(e);
  }
}
