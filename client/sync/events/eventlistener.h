#pragma once
// The readers of the platform's event feed: the long-poll thread of the sync phase (one
// request per run, from its cursor on) and the plain object the start-up fetches through.
#include <QList>
#include <QObject>
#include <QThread>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "records/remoteevententity.h"

class EventListenerThread : public QThread {
  Q_OBJECT
 public:
  explicit EventListenerThread(QObject* parent = nullptr);

  // Set only while the thread is stopped; 0 makes a run do nothing.
  void setCursor(qint64 value);
  qint64 cursor() const;
  // Status and message of the last run's last answer (read after finished).
  std::pair<int, std::string> lastResult() const;
  // Ends a long poll in progress (the program quits): the run ends with no events, and a run
  // that has not polled yet returns without polling. For good: the thread is not run again.
  void interrupt();

 protected:
  void run() override;

 private:
  mutable std::mutex mutex;  // the fields below
  qint64 cursor_ = 0;
  std::list<std::unique_ptr<RemoteEventEntity>> events;
  int status = 0;
  std::string message;
  std::uint32_t osThreadId = 0;  // while a run polls
  bool interrupted = false;
};

class EventListener : public QObject {
  Q_OBJECT
 public:
  explicit EventListener(QObject* parent = nullptr);
  // Appends every event of the feed from `firstId` on to `out`, page after page, with a copy of
  // the API client; the feed's newest number, asked first, lets the paging show its progress.
  void fetchEvents(QList<RemoteEventEntity>& out, quint64 firstId, bool blocking);
};
