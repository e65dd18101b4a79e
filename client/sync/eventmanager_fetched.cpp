// Batches of the platform's event feed.
#include <QDateTime>

#include "engineclock.h"

#include "eventmanager.h"

void EventManager::addFetchedEvents(const QList<RemoteEventEntity*>& batch, bool check) {
  for (RemoteEventEntity* e : batch) {
    if (!e) continue;
    RemoteEventEntity q(*e);
    q.retryDays = 0;
    q.lastRetryDate = QDateTime::fromMSecsSinceEpoch(engineclock::epoch_ms());
    // Queued unless already queued or already processed.
    addRemoteEvent(q, check);
  }
}
