/*
 * Keeps remote events in a pending queue and three held lists, each under its own mutex. No method
 * holds two of these mutexes at once, so there is no lock order to respect, but work across
 * several lists is not one atomic step. Readers of the held lists get a copy made under the lock.
 */
#include "remoteeventprocessthread.h"

#include <mutex>

#include "unsharedcopy.h"

RemoteEventProcessThread::RemoteEventProcessThread(QObject* parent) : QThread(parent) {}

void RemoteEventProcessThread::enqueue(const QSharedPointer<RemoteEventEntity>& event) {
  std::unique_lock<std::mutex> g(pendingMutex);
  pendingEvents.append(event);
}

// An event enqueued after the first block has ended survives the clearing.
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
    // Runs backwards because removeAt shifts later entries down: after removing index 1 of 3, the
    // old index 2 has already been checked.
    for (int i = pendingEvents.size() - 1; i >= 0; --i) {
      const auto& e = pendingEvents.at(i);
      // A RemoteSyncChange event goes whatever its change id; null and already cancelled entries
      // stay.
      if (e && !e->cancelled && (e->type == RemoteSyncChange || changeIds.contains(e->changeId)))
        pendingEvents.removeAt(i);
    }
  }
  std::unique_lock<std::mutex> g(heldMutex2);
  // Held events are flagged and stay in the list, and here only the change id counts, not the
  // type.
  for (const auto& e : heldList2_)
    if (e && !e->cancelled && changeIds.contains(e->changeId)) e->setCancelled(true);
}

void RemoteEventProcessThread::run() {
  // The pass hands each event to the remote dispatcher, which is not part of the engine yet:
  // the pass ends at once and the manager's next feed starts from a clean list.
}
