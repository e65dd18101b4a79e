// Split file moves: the deletion of the old path waits for the creation of the new one; and
// what waits for a creation still queued.
#include <QFileInfo>

#include <algorithm>

#include "events/eventmanager.h"
#include "events/localeventprocessthread.h"
#include "runtime/applogger.h"

void EventManager::holdDeletionUntilSettled(const std::string& createdPath, const QSharedPointer<LocalEvent>& deletion) {
  std::unique_lock<std::mutex> g(heldDeletionsMutex);
  heldDeletions.insert(QString::fromStdString(createdPath), deletion);
}

void EventManager::settleCreation(const std::string& createdPath, bool done) {
  QList<QSharedPointer<LocalEvent>> released;
  {
    std::unique_lock<std::mutex> g(heldDeletionsMutex);
    released = heldDeletions.values(QString::fromStdString(createdPath));
    heldDeletions.remove(QString::fromStdString(createdPath));
  }
  // A creation that failed because its file left the new name too (deleted, or renamed on,
  // before the engine came to it) lets the deletion go: nothing is left here that the old
  // name's copy on the platform would keep, and the file's later name has events of its own.
  if (!done && !released.isEmpty() && !QFileInfo::exists(QString::fromStdString(createdPath))) done = true;
  for (const auto& d : released) {
    if (done) {
      std::unique_lock<std::mutex> g(localQueueMutex);
      localQueue.prepend(d);
    } else {
      log_info(QStringLiteral("[LclE] Suppression abandonnee, le nouvel emplacement n'a pas pu etre envoye, %1")
                   .arg(d->toString()));
    }
  }
}

int EventManager::heldDeletionCount() const {
  std::unique_lock<std::mutex> g(heldDeletionsMutex);
  return heldDeletions.size();
}

bool EventManager::isCreationWaiting(const std::string& path) const {
  const auto creates = [&path](const QSharedPointer<LocalEvent>& e) {
    return e && !e->treated && (e->type == LocalAdd || e->type == LocalForcedAdd) && e->source == path;
  };
  {
    std::unique_lock<std::mutex> g(localQueueMutex);
    if (std::any_of(localQueue.begin(), localQueue.end(), creates)) return true;
  }
  {
    std::unique_lock<std::mutex> g(scanMutex);
    if (std::any_of(scanLocalEvents.begin(), scanLocalEvents.end(), creates)) return true;
  }
  if (!localEventThread) return false;
  const auto failed = localEventThread->failedEvents();
  return std::any_of(failed.begin(), failed.end(), creates);
}
