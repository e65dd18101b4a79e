/*
 * Checks where the manager puts a remote event whose processing failed: on the retry list, on the
 * proxy list, or abandoned with its number row marked as settled. Events built by the helpers go
 * in through on_engine, then the tests compare the in-memory lists with the rows of the
 * eventnumber table. The reload calls then bring waiting events back to a working queue. Day
 * counting depends on dates, so the drivers run on a manual clock that the expected dates are read
 * from as well.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "engineclock.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "store/cachemanager.h"
#include "synctest.h"

namespace {

// The manual clock keeps the date from changing between computing the expected day and the manager
// stamping its own, which a run across midnight could otherwise do.
enginedriver::options frozen_clock() {
  enginedriver::options o;
  o.manual_clock = true;
  return o;
}

// The object id is the event id plus 1000 (event 1 targets object 1001), so mixing up the two ids
// shows in a result. An id of 0 stands for an engine-made event. Result code 31 leads to the retry
// path, and 30 to the proxy list.
QSharedPointer<RemoteEventEntity> failed(qint64 id, int task, int retryDays, const QString& lastTry,
                                         int resultCode = 31) {
  auto e = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
  e->eventId = id;
  e->setType(RemoteAddFile);
  e->setObjectId(id + 1000);
  e->setParentId(77);
  e->setTaskId(task);
  e->retryDays = retryDays;
  e->setDateText(lastTry.toStdString());
  e->resultCode = resultCode;
  return e;
}

// The row of an event number as "status/attempt/lastretrydate".
std::string number_row(qint64 id) {
  // Status comes first in the text, so a caller can test the first five characters for "true/" and
  // ignore the attempt count and date. An event with no row gives an empty string, which matches
  // no expectation here.
  const auto r = storetest::rows(config_db_path(), "SELECT status, attempt, lastretrydate FROM eventnumber "
                                                   "WHERE eventid = '" + std::to_string(id) + "'");
  return r.empty() ? "" : r[0][0] + "/" + r[0][1] + "/" + r[0][2];
}

std::vector<qint64> ids(const EventManager::RemoteEvents& events) {
  std::vector<qint64> out;
  for (const auto& e : events) out.push_back(e->eventId);
  return out;
}

// Uses the engine's clock and the dd/MM/yyyy form of lastretrydate, because the results are
// compared as text.
QString day(int offset) {
  return QDateTime::fromMSecsSinceEpoch(engineclock::epoch_ms()).addDays(offset).toString("dd/MM/yyyy");
}

}  // namespace

TEST(EventManagerRetry, failed_events_count_their_days_and_are_abandoned_after_three) {
  enginedriver::driver d(frozen_clock());
  const int task = d.add_task("/home/u/A", 100);
  EventManager* em = d.start_manager();
  const QString today = day(0);

  // The first four values are inputs, the rest the expected outcome. Exactly one of parked, proxy
  // and abandoned is true in each row. Rows 4 and 5 differ only in their last date: three counted
  // days end the retries whether the last try was today or five days ago, and the count stays at
  // 3.
  struct row {
    qint64 id;
    int retryDays;
    QString lastTry;
    int resultCode;
    int daysAfter;
    bool parked, proxy, abandoned;
  } rows[] = {
      {1, 0, "", 31, 1, true, false, false},          // first failure: day 1
      {2, 2, day(-1), 31, 3, true, false, false},     // a new day: the third
      {3, 1, today, 31, 1, true, false, false},       // the same day counts once
      {4, 3, today, 31, 3, false, false, true},       // three days already: given up
      {5, 3, day(-5), 31, 3, false, false, true},
      {6, 0, "", 30, 1, false, true, false},          // the proxy cache holds the file
  };
  // Each row is stored with zero days and no date, so a later "false/3/" with today's date for
  // event 2 can only come from the move to the delayed list.
  for (const auto& r : rows)
    cachemanager::getInstance()->addEventNumber(*failed(r.id, task, 0, ""), false);

  // The list shares its event objects with the test, so the counts and cancelled flags set by the
  // manager are read back from the same entries, matched to the table by index.
  EventManager::RemoteEvents events;
  for (const auto& r : rows) events.append(failed(r.id, task, r.retryDays, r.lastTry, r.resultCode));
  d.on_engine([&] { em->moveToDelayedList(events); });

  const auto retry = ids(em->retryEvents());
  const auto proxy = ids(em->proxyDelayedEvents());
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
    const auto& r = rows[i];
    const auto& e = events[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(e->retryDays, r.daysAfter);
    EXPECT_EQ(std::count(retry.begin(), retry.end(), r.id), r.parked ? 1 : 0);
    EXPECT_EQ(std::count(proxy.begin(), proxy.end(), r.id), r.proxy ? 1 : 0);
    EXPECT_EQ(e->cancelled, r.abandoned);
    if (r.abandoned) {
      EXPECT_EQ(number_row(r.id).substr(0, 5), "true/");
    } else if (r.daysAfter != r.retryDays) {
      // Applies only where the count changed. Event 3 stays at one day, so its row, stored with
      // zero, isn't compared. Event 6 is: waiting for the proxy also counts a day and stores it.
      EXPECT_EQ(number_row(r.id), "false/" + std::to_string(r.daysAfter) + "/" + today.toStdString());
    }
  }

  // The reload brings back the parked ones only: an abandoned event stays settled.
  d.on_engine([&] { em->loadDelayedEventList(); });
  // Event 6 isn't among them, since this reload leaves the proxy list alone.
  EXPECT_EQ(ids(em->remoteEvents()), (std::vector<qint64>{1, 2, 3}));
  EXPECT_TRUE(em->retryEvents().isEmpty());
  for (const auto& e : em->remoteEvents()) EXPECT_EQ(e->maxAttempts, 1);
  EXPECT_EQ(number_row(4).substr(0, 5), "true/");
}

TEST(EventManagerRetry, parking_and_reloading_never_doubles_an_event) {
  LogCapture log;
  enginedriver::driver d(frozen_clock());
  const int task = d.add_task("/home/u/A", 100);
  EventManager* em = d.start_manager();

  // The second event 10 is a separate object with the same number, so the duplicate has to be
  // recognised by event id and not by pointer.
  auto once = failed(10, task, 0, "");
  d.on_engine([&] {
    em->parkRemoteEvent(once);
    em->parkRemoteEvent(failed(10, task, 0, ""));
    em->parkRemoteEvent(failed(0, task, 0, ""));  // engine-made events are never parked
    em->parkRemoteEvent(failed(11, task, 0, ""));
  });
  EXPECT_EQ(ids(em->retryEvents()), (std::vector<qint64>{10, 11}));
  const std::string line =
      "[NEvt] L'evenement evid=10 a ete place dans la file d'attente des evenements distants delayes (1)";
  EXPECT_TRUE(synctest::logged(log.text(), 2, line));
  // Equal first and last positions mean the line was logged once: the refused duplicate writes
  // none.
  EXPECT_EQ(log.text().find("evid=10 a ete place"), log.text().rfind("evid=10 a ete place"));

  // Already waiting in the remote queue: not queued twice, and the retry list is emptied.
  em->appendRemoteEvent(failed(11, task, 0, ""));
  d.on_engine([&] { em->loadDelayedEventList(); });
  EXPECT_EQ(ids(em->remoteEvents()), (std::vector<qint64>{11, 10}));
  EXPECT_TRUE(em->retryEvents().isEmpty());

  // An engine-made event that stands for a platform event settles that event instead.
  cachemanager::getInstance()->addEventNumber(*failed(12, task, 0, ""), false);
  // With its own id at 0 this event can't be parked, so no later retry would settle number 12. Its
  // row has to turn to "true/" now, although no day has been counted yet.
  auto generated = failed(0, task, 0, "");
  generated->sourceEventId = 12;
  d.on_engine([&] { em->moveToDelayedList({generated}); });
  EXPECT_TRUE(em->retryEvents().isEmpty());
  EXPECT_EQ(number_row(12).substr(0, 5), "true/");
}

TEST(EventManagerRetry, proxy_cache_events_come_back_to_the_list_they_came_from) {
  enginedriver::driver d(frozen_clock());
  const int task = d.add_task("/home/u/A", 100);
  EventManager* em = d.start_manager();

  // Both events fail with code 30 and wait in the same proxy list. Only fromFirstSync tells them
  // apart on the way back: 20 returns to the delayed events, 21 to the remote queue.
  auto scan = failed(20, task, 0, "", 30);
  scan->fromFirstSync = true;
  auto feed = failed(21, task, 0, "", 30);
  d.on_engine([&] {
    em->delayFailedRemoteEvent(scan);
    em->delayFailedRemoteEvent(feed);
  });
  EXPECT_EQ(ids(em->proxyDelayedEvents()), (std::vector<qint64>{20, 21}));
  EXPECT_TRUE(em->retryEvents().isEmpty());
  d.on_engine([&] { em->loadProxyDelayedEventList(); });
  EXPECT_TRUE(em->proxyDelayedEvents().isEmpty());
  EXPECT_EQ(ids(em->delayedEvents()), std::vector<qint64>{20});
  EXPECT_EQ(ids(em->remoteEvents()), std::vector<qint64>{21});
}
