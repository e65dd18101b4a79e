// Local deletions, moves, locks and unlocks. Not part of the engine yet: each event is answered
// as not handled, so it stays queued until its attempts run out.
#include "eventworker.h"

bool EventWorker::handleLocalDelete(const QSharedPointer<LocalEvent>&) { return false; }
bool EventWorker::handleLocalMove(const QSharedPointer<LocalEvent>&) { return false; }
bool EventWorker::handleLocalLock(const QSharedPointer<LocalEvent>&) { return false; }
bool EventWorker::handleLocalUnlock(const QSharedPointer<LocalEvent>&) { return false; }
