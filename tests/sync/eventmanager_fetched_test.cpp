#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "store/cachemanager.h"
#include "remotequeue_fixture.h"
#include "synctest.h"

using namespace remotequeue;

namespace {
const std::string kProcessed = "[EVT] suppression \xEF\xBF\xBDv\xEF\xBF\xBDnement id=";
}  // namespace

TEST(EventManagerFetched, cache_comparison_batch_tests_each_event_against_the_numbers_read_once) {
  LogCapture log;
  two_tasks t;
  const qint64 root = t.a_root;
  const int task = t.a, other = t.b;
  t.d.add_remote_folder(77, 700, 0, "elsewhere");  // a folder of a task that no longer runs
  EventManager* em = t.em;
  em->setPhase(CacheCheck);

  store_number(2, task, true);   // a processed deletion: deletions skip this test here
  store_number(3, task, true);   // a processed report
  store_number(4, task, true);   // a processed creation
  store_number(5, task, false, 2);
  store_number(7, task, false);  // a lock not yet stored as processed
  em->appendRemoteEvent(QSharedPointer<RemoteEventEntity>::create(feed_event(8, RemoteAddFile, 88, root)));

  QList<RemoteEventEntity> batch;
  batch << feed_event(1, RemoteAddFile, 11, root) << feed_event(2, RemoteDelFile, 12, root)
        << feed_event(3, RemoteReport, 0, 0) << feed_event(4, RemoteAddFile, 14, root)
        << feed_event(5, RemoteModFile, 15, root) << feed_event(6, RemoteReport, 0, 0)
        << feed_event(7, RemoteLock, 17, root) << feed_event(8, RemoteAddFile, 88, root)
        << feed_event(9, RemoteAddDir, 19, root);
  const int related = batch.size();
  // Then events of no running task: their numbers are stored at most once per 100 events.
  for (int i = related; i < related + 250; ++i) batch << feed_event(1000 + i, RemoteAddFile, 5000 + i, 700);
  em->addFetchedEvents(handed(batch), true);

  EXPECT_EQ(queued_ids(em), (std::vector<qint64>{8, 1, 2, 5, 6, 9}));
  const auto q = em->remoteEvents();
  EXPECT_EQ(q[3]->retryDays, 2);  // the stored retry state comes back
  EXPECT_EQ(q[3]->dateText(), "03/04/2024");
  EXPECT_EQ(q[1]->taskId, task);  // not the reader's task 1
  const std::string text = log.text();
  EXPECT_TRUE(synctest::logged(text, 2, kProcessed + "3 : d\xEF\xBF\xBDj\xEF\xBF\xBD trait\xEF\xBF\xBD"));
  EXPECT_TRUE(synctest::logged(text, 2, kProcessed + "4 : d\xEF\xBF\xBDj\xEF\xBF\xBD trait\xEF\xBF\xBD"));
  EXPECT_TRUE(synctest::logged(text, 2,
                               kProcessed + "8 : d\xEF\xBF\xBDj\xEF\xBF\xBD en attente de traitement"));
  // The lock is stored as processed and never queued.
  EXPECT_EQ(cachemanager::getInstance()->getEventNumber(7).cancelled, true);

  // Unrelated: stored at index 100, 200 and for the last event, for every task.
  for (int i : {100, 200, related + 249}) {
    EXPECT_TRUE(has_number(1000 + i, task)) << i;
    EXPECT_TRUE(has_number(1000 + i, other)) << i;
  }
  for (int i : {related, 99, 101, 150}) EXPECT_FALSE(has_number(1000 + i, task)) << i;

  // The folders met: the unrelated parent once, the new folder as relevant.
  int unrelated = 0;
  bool newFolder = false;
  for (const auto& s : em->startupFolders()) {
    unrelated += s.folderId == 700 && !s.relevant;
    newFolder = newFolder || (s.folderId == 19 && s.relevant && s.taskId == task);
  }
  EXPECT_EQ(unrelated, 1);
  EXPECT_TRUE(newFolder);

  // Progress in whole percents, each value once, ending at 100.
  std::vector<int> percents;
  const std::regex progress(" (\\d+)% \\(2/2\\)");
  for (std::sregex_iterator it(text.begin(), text.end(), progress), end; it != end; ++it)
    percents.push_back(std::stoi((*it)[1]));
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
  EXPECT_EQ(percents.back(), 100);

  // Each fetched copy counted as a presync event until it went: the queued ones remain.
  EXPECT_TRUE(testenv::wait_until([&] { return em->presyncEvents() == 5; }));  // 8 was queued before
}

TEST(EventManagerFetched, sync_batch_drops_waiting_and_unrelated_events_and_puts_urgent_ones_first) {
  LogCapture log;
  two_tasks t;
  const qint64 root = t.a_root;
  const int task = t.a, other = t.b;
  t.d.add_remote_folder(77, 700, 0, "elsewhere");
  EventManager* em = t.em;
  em->setPhase(Sync);  // the phase alone: no worker drains the queue here
  em->appendRemoteEvent(QSharedPointer<RemoteEventEntity>::create(feed_event(30, RemoteAddFile, 88, root)));

  RemoteEventEntity urgent = feed_event(33, RemoteRestart, 0, 0);
  urgent.setUrgent(true);
  QList<RemoteEventEntity> batch;
  batch << feed_event(31, RemoteAddFile, 21, 700) << feed_event(34, RemoteAddFile, 24, 700) << urgent
        << feed_event(30, RemoteAddFile, 88, root) << feed_event(32, RemoteAddFile, 22, root);
  em->addFetchedEvents(handed(batch), true);
  EXPECT_EQ(queued_ids(em), (std::vector<qint64>{33, 30, 32}));
  EXPECT_EQ(em->presyncEvents(), 0);  // the sync phase counts nothing
  for (qint64 id : {31, 34}) {        // every unrelated event is stored at once
    EXPECT_TRUE(has_number(id, task)) << id;
    EXPECT_TRUE(has_number(id, other)) << id;
  }
  EXPECT_TRUE(has_number(32, task));
  EXPECT_TRUE(synctest::logged(log.text(), 2,
                               kProcessed + "30 : d\xEF\xBF\xBDj\xEF\xBF\xBD en attente de traitement"));
}

TEST(EventManagerFetched, engine_made_events_carry_their_task_change_and_mark) {
  two_tasks t;
  const int task = t.a;
  EventManager* em = t.em;

  ASSERT_TRUE(EventManager::postAddFileEvent(task, 41, t.a_root, 1, 9));
  ASSERT_TRUE(EventManager::postDeleteDirEvent(task, 42, t.a_root, 0, 0));
  ASSERT_TRUE(EventManager::postDatabaseCheckEvent(task));
  const auto q = em->remoteEvents();
  ASSERT_EQ(q.size(), 3);
  EXPECT_EQ(q[0]->type, RemoteDatabaseCheck);  // urgent: at the head
  EXPECT_EQ(q[1]->type, RemoteAddFile);
  EXPECT_EQ(q[1]->origin, RemoteOriginSyncChange);
  EXPECT_EQ(q[1]->changeId, 9u);
  EXPECT_EQ(q[1]->syntheticMark, 1u);
  EXPECT_EQ(q[1]->objectId, 41);
  EXPECT_EQ(q[1]->taskId, task);
  EXPECT_EQ(q[2]->type, RemoteDelDir);
  EXPECT_EQ(q[2]->origin, RemoteOriginGenerated);
  EXPECT_TRUE(storetest::rows(config_db_path(), "SELECT eventid FROM eventnumber").empty());
}

// The start-up's fetch: every event from the given id on, across the feed's pages, without
// waiting for new ones.
TEST(EventManagerFetched, events_since_an_id_are_fetched_page_by_page) {
  two_tasks t;
  auto& m = t.d.model();
  for (int i = 0; i < 150; ++i) m.publish(7, t.a_root, t.d.user_root(), t.d.user_id());
  const qint64 last = m.last_event_id();
  QList<RemoteEventEntity> out;
  out << feed_event(1, RemoteAddFile, 5, t.a_root);  // what the caller had stays
  EXPECT_EQ(&t.em->fetchEventsSince(out, 2, false), &out);
  ASSERT_EQ(out.size(), static_cast<int>(last));
  for (int i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].eventId, i + 1);
  int pages = 0;
  for (const auto& r : t.d.platform().journal())
    pages += r.path.rfind("/api/sync/event/", 0) == 0 && r.path.find("/non-blocking") != std::string::npos;
  EXPECT_EQ(pages, 2);
}
