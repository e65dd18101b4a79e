// Local creations: folders made on the platform at once, files prepared for upload.
#include "eventworker.h"

bool EventWorker::handleLocalCreate(const QSharedPointer<LocalEvent>&) { return false; }
bool EventWorker::createLocalFolder(const QSharedPointer<LocalEvent>&, apifunctions&) { return false; }
bool EventWorker::prepareLocalFile(const QSharedPointer<LocalEvent>&, apifunctions&) { return false; }
bool EventWorker::finalLocalChecks(const QSharedPointer<LocalEvent>&) { return false; }
