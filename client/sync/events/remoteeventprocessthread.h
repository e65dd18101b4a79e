#pragma once
// The engine's worker for remote events: the event manager fills its pending list and starts
// it; one run works through the list and sorts the events into the held lists, which the
// manager takes back when the run has ended. Runs are one-shot; the object lives as long as
// the manager.
#include <QList>
#include <QSharedPointer>
#include <QThread>

#include <mutex>

#include "records/remoteevententity.h"

class EventWorker;

class RemoteEventProcessThread : public QThread {
  Q_OBJECT
 public:
  using EventList = QList<QSharedPointer<RemoteEventEntity>>;

  explicit RemoteEventProcessThread(QObject* parent = nullptr);
  ~RemoteEventProcessThread() override;

  void enqueue(const QSharedPointer<RemoteEventEntity>& event);
  // Empties the pending list and the three held lists.
  void clearQueues();
  int pendingCount() const;
  // Copies (the events are shared): failed events to retry, handled file events whose download
  // is still to be queued, deferred events.
  EventList heldList1() const;
  EventList heldList2() const;
  EventList heldList3() const;
  // Withdraws the pending events of the given selective-sync changes (and every pending
  // sync-change event), and marks the held downloads of those changes cancelled.
  void cancelEventsOfChanges(const QList<quint64>& changeIds);
  // Whether the current pass holds a settled creation of that file whose download is still to
  // be queued (a handler of the pass may ask: the pass holds that list's lock).
  bool holdsFileCreation(qint64 objectId) const;
  // Whether the pending or held lists hold an engine-made event (event id 0) of the task that is
  // not finished. Between runs only: a run holds two of those locks throughout.
  bool holdsEngineEventOfTask(int taskId) const;

 protected:
  void run() override;

 private:
  // An event whose handling threw: logged, to the failed list with its attempt counted.
  void giveBack(const QSharedPointer<RemoteEventEntity>& e, int attemptsBefore, const QString& why);

  EventWorker* worker;  // owned (child)
  EventList pendingEvents;
  EventList heldList1_;
  EventList heldList2_;
  EventList heldList3_;
  mutable std::mutex pendingMutex;
  mutable std::mutex heldMutex1;
  mutable std::mutex heldMutex2;
  mutable std::mutex heldMutex3;
};
