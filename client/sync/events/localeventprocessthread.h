#pragma once
// The engine's worker for local events: the event manager fills its pending list and starts
// it; one run works through the list, drawing the next events from the manager as it goes (a
// few per run), and leaves the failed events and the handled file events (which become uploads)
// for the manager. Runs are one-shot; the object lives as long as the manager.
#include <QList>
#include <QSharedPointer>
#include <QThread>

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
  // Copies (the events are shared); the pending list holds the event being handled until it ends.
  EventList pendingList() const;
  EventList failedEvents() const;
  EventList processedFileEvents() const;
  // A new event of origin 1 for the path, at the head of the pending list or at its tail.
  void insertGeneratedEvent(qint32 type, qint32 taskId, bool isFile, const std::string& path,
                            bool atFront);

 protected:
  void run() override;

 private:
  // An event whose handling threw: logged, back to the failed list with its attempt counted.
  void giveBack(const QSharedPointer<LocalEvent>& e, int attemptsBefore, const QString& why);

  EventWorker* worker;  // owned (child)
  EventList pendingEvents;
  EventList failedEvents_;
  EventList processedFileEvents_;
  mutable std::mutex pendingMutex;
  mutable std::mutex failedMutex;
  mutable std::mutex processedMutex;
};
