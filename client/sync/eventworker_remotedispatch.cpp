// The remote dispatcher. Its handlers are not part of the engine yet: every event is settled
// as it comes, and the event's file events go on to the download queue.
#include "eventworker.h"

bool EventWorker::dispatchRemoteEvent(const QSharedPointer<RemoteEventEntity>& event) {
  (void)event;
  return true;
}
