/*
 * Holds the pending, failed and processed local events of a thread whose own pass does nothing so
 * far. Events enter the pending list through enqueue or insertGeneratedEvent, and readers get
 * counts or copies. Each list has its own mutex, and no method holds two of them at once, so there
 * is no lock order to respect.
 */
#include "localeventprocessthread.h"

#include <mutex>

#include "unsharedcopy.h"

LocalEventProcessThread::LocalEventProcessThread(QObject* parent) : QThread(parent) {}

void LocalEventProcessThread::enqueue(const QSharedPointer<LocalEvent>& event) {
  std::unique_lock<std::mutex> g(pendingMutex);
  pendingEvents.append(event);
}

// The lists are emptied one after the other, not in one step: an event enqueued once the first
// block has ended survives the call.
void LocalEventProcessThread::clearQueues() {
  {
    std::unique_lock<std::mutex> g(pendingMutex);
    pendingEvents.clear();
  }
  {
    std::unique_lock<std::mutex> g(failedMutex);
    failedEvents_.clear();
  }
  std::unique_lock<std::mutex> g(processedMutex);
  processedFileEvents_.clear();
}

int LocalEventProcessThread::pendingCount() const {
  std::unique_lock<std::mutex> g(pendingMutex);
  return pendingEvents.size();
}

int LocalEventProcessThread::failedCount() const {
  std::unique_lock<std::mutex> g(failedMutex);
  return failedEvents_.size();
}

int LocalEventProcessThread::processedCount() const {
  std::unique_lock<std::mutex> g(processedMutex);
  return processedFileEvents_.size();
}

LocalEventProcessThread::EventList LocalEventProcessThread::failedEvents() const {
  std::unique_lock<std::mutex> g(failedMutex);
  // The copy is made before the guard goes, so the list cannot change halfway through it.
  return unshared_copy(failedEvents_);
}

LocalEventProcessThread::EventList LocalEventProcessThread::processedFileEvents() const {
  std::unique_lock<std::mutex> g(processedMutex);
  return unshared_copy(processedFileEvents_);
}

void LocalEventProcessThread::insertGeneratedEvent(qint32 type, qint32 taskId, bool isFile,
                                                   const std::string& path, bool atFront) {
  auto e = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
  e->setType(type);
  e->setSource(path);
  e->setTaskId(taskId);
  e->isFile = isFile;
  // The event is complete before the mutex is taken, so a reader of the list cannot meet one
  // without its type or path.
  std::unique_lock<std::mutex> g(pendingMutex);
  // Events put in front come out in reverse order of insertion: A, then B, gives B, A, followed by
  // those already waiting.
  if (atFront)
    pendingEvents.prepend(e);
  else
    pendingEvents.append(e);
}

void LocalEventProcessThread::run() {
  // The pass filters each event and hands it to the local dispatcher, which is not part of the
  // engine yet: the pass ends at once and the manager's next feed starts from a clean list.
}
