#pragma once
// The engine's worker for local events: the event manager fills its pending list and starts
// it; one run works through the list, drawing the next events from the manager as it goes (a
// few per run), and leaves the failed events and the handled file events (which become uploads)
// for the manager. Runs are one-shot; the object lives as long as the manager.
#include <QList>
#include <QSharedPointer>
#include <QThread>

#include <functional>
#include <mutex>
#include <string>

#include "records/localevent.h"

class EventWorker;

class LocalEventProcessThread : public QThread {
  Q_OBJECT
 public:
  using EventList = QList<QSharedPointer<LocalEvent>>;

  explicit LocalEventProcessThread(QObject* parent = nullptr);
  ~LocalEventProcessThread() override;

  void enqueue(const QSharedPointer<LocalEvent>& event);
  // Empties the three lists.
  void clearQueues();
  int pendingCount() const;
  int failedCount() const;
  int processedCount() const;
  // Copies of the lists (the events are shared), for the manager between runs.
  EventList failedEvents() const;
  EventList processedFileEvents() const;
  // Copies of the events themselves that `keep` accepts, of the pending list (which holds the
  // event being handled until it ends) and of the failed list, each taken under its list's
  // mutex: any thread may ask while a run goes on. The run changes the event it has in hand only
  // under the pending list's mutex, and lets the handlers work on a copy of their own.
  QList<LocalEvent> waitingCopies(const std::function<bool(const LocalEvent&)>& keep) const;
  // Whether `test` holds for an event of the failed list, asked under its mutex.
  bool anyFailed(const std::function<bool(const LocalEvent&)>& test) const;
  // A new event of origin 1 for the path, at the head of the pending list or at its tail.
  void insertGeneratedEvent(qint32 type, qint32 taskId, bool isFile, const std::string& path,
                            bool atFront);

 protected:
  void run() override;

 private:
  // An event whose handling threw: logged, back to the failed list with its attempt counted.
  void giveBack(const QSharedPointer<LocalEvent>& e, int attemptsBefore, const QString& why);
  // Changes the event in hand, as the readers of the pending list see it.
  void changeInHand(const QSharedPointer<LocalEvent>& e, const std::function<void(LocalEvent&)>& change);

  EventWorker* worker;  // owned (child)
  EventList pendingEvents;
  EventList failedEvents_;
  EventList processedFileEvents_;
  mutable std::mutex pendingMutex;
  mutable std::mutex failedMutex;
  mutable std::mutex processedMutex;
};
