#include <gtest/gtest.h>

#include <algorithm>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "api/apimanager.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "records/enginecommands.h"
#include "store/cachemanager.h"
#include "remotequeue_fixture.h"
#include "synctest.h"
#include "trees/taskmanager.h"

using namespace remotequeue;

TEST(EventManagerRemote, feed_event_gets_its_task_from_its_folder_and_its_number_row) {
  two_tasks t;
  ASSERT_TRUE(t.em->addRemoteEvent(feed_event(5001, RemoteAddFile, 88, t.docs), true));
  const auto q = t.em->remoteEvents();
  ASSERT_EQ(q.size(), 1);
  EXPECT_EQ(q[0]->taskId, t.b);  // not the reader's task 1
  EXPECT_EQ(q[0]->retryDays, 0);
  EXPECT_TRUE(q[0]->lastRetryDate.isValid());
  EXPECT_EQ(numbers(), std::vector<std::string>{row(5001, t.b, false)});

  // Queued already: refused, nothing stored twice.
  EXPECT_FALSE(t.em->addRemoteEvent(feed_event(5001, RemoteAddFile, 88, t.docs), true));
  EXPECT_EQ(t.em->remoteEvents().size(), 1);
}

TEST(EventManagerRemote, processed_events_are_never_queued_again_even_after_a_restart) {
  two_tasks t;
  RemoteEventEntity done = feed_event(6000, RemoteDelFile, 88, t.docs);
  done.setTaskId(t.b);
  done.setCancelled(true);
  cachemanager::getInstance()->addEventNumber(done, false);
  EXPECT_FALSE(t.em->addRemoteEvent(feed_event(6000, RemoteDelFile, 88, t.docs), true));
  EXPECT_TRUE(t.em->remoteEvents().isEmpty());

  // A stored row that is not processed gives back its retry state and its task.
  RemoteEventEntity tried = feed_event(6001, RemoteModFile, 89, t.docs);
  tried.setTaskId(t.b);
  tried.retryDays = 2;
  tried.setDateText("01/02/2024");
  cachemanager::getInstance()->addEventNumber(tried, false);
  ASSERT_TRUE(t.em->addRemoteEvent(feed_event(6001, RemoteModFile, 89, t.docs), true));
  EXPECT_EQ(t.em->remoteEvents().front()->retryDays, 2);
  EXPECT_EQ(t.em->remoteEvents().front()->dateText(), "01/02/2024");

  // A download settled by the pool is stored processed, so the same event fetched again
  // after a restart is dropped.
  t.d.presync();
  ASSERT_TRUE(t.d.wait_for_phase(Sync));
  // Straight to the pool, its row stored as a fetch stores it: queued as a remote event too, it
  // would also be filtered, and that settling could drop the row after the download stored it.
  RemoteEventEntity fetched = feed_event(6002, RemoteAddFile, 90, t.docs);
  fetched.setTaskId(t.b);
  store_number(6002, t.b, false);
  auto download = QSharedPointer<RemoteEventEntity>::create(fetched);
  download->setLocalPath("/home/u/B/docs/new.txt");
  t.d.on_engine([&] { t.em->addDownloadEvent(download, false); });
  ASSERT_TRUE(testenv::wait_until([&] {
    const auto rows = numbers();
    return std::find(rows.begin(), rows.end(), row(6002, t.b, true)) != rows.end();
  }));
  t.d.stop_manager();
  t.em = t.d.start_manager();
  EXPECT_FALSE(t.em->addRemoteEvent(feed_event(6002, RemoteAddFile, 90, t.docs), true));
  EXPECT_TRUE(t.em->remoteEvents().isEmpty());
}

TEST(EventManagerRemote, which_events_are_tested) {
  two_tasks t;
  // A folder partial sync (27) with no task is tested: its second copy is refused.
  RemoteEventEntity partial(RemoteOriginPlatform);
  partial.eventId = 700;
  partial.setType(RemoteFolderPartialSync);
  partial.setParentId(t.docs);
  EXPECT_TRUE(t.em->addRemoteEvent(partial, true));
  EXPECT_FALSE(t.em->addRemoteEvent(partial, true));
  // A restart order (31) is not: both copies are queued, and its number is stored as given.
  RemoteEventEntity restart(RemoteOriginPlatform);
  restart.eventId = 701;
  restart.setType(RemoteRestart);
  EXPECT_TRUE(t.em->addRemoteEvent(restart, true));
  EXPECT_TRUE(t.em->addRemoteEvent(restart, true));
  // Engine-made events carry their task and skip the tests; urgent ones go to the head.
  RemoteEventEntity made(RemoteOriginGenerated);
  made.setType(RemoteAddDir);
  made.setObjectId(9);
  made.setParentId(t.docs);
  made.setTaskId(t.b);
  made.setUrgent(true);
  EXPECT_TRUE(t.em->addRemoteEvent(made, true));
  EXPECT_TRUE(engine_commands::get().postSyncChangeEvent(t.b));
  EXPECT_EQ(queued_ids(t.em), (std::vector<qint64>{0, 0, 700, 701, 701}));
  EXPECT_EQ(t.em->remoteEvents().front()->type, RemoteSyncChange);
  EXPECT_EQ(numbers(), (std::vector<std::string>{row(700, t.b, false), row(701, 0, false)}));

  // Files and folders without a valid platform id are refused with a notice.
  LogCapture log;
  for (qint64 bad : {0LL, -3LL}) EXPECT_FALSE(t.em->addRemoteEvent(feed_event(702, RemoteDelDir, bad, t.docs), true));
  EXPECT_TRUE(synctest::logged(log.text(), 3,
                               "[EVT] Evenement refuse : identifiant de cible invalide, id=702 type=del_dir cible=0 "
                               "parent=" + std::to_string(t.docs)));
  EXPECT_EQ(t.em->remoteEvents().size(), 5);
}

TEST(EventManagerRemote, event_outside_every_task_is_stored_processed_for_each_task) {
  two_tasks t;
  const qint64 other = t.d.model().add_folder(t.d.model().add_root("Other", t.d.user_id()), "x", t.d.user_id());
  EXPECT_FALSE(t.em->addRemoteEvent(feed_event(800, RemoteAddFile, 1, other), true));
  EXPECT_TRUE(t.em->remoteEvents().isEmpty());
  EXPECT_EQ(numbers(), (std::vector<std::string>{row(800, t.a, true), row(800, t.b, true)}));
}

TEST(EventManagerRemote, failed_task_lookup_keeps_the_event_for_a_later_try) {
  two_tasks t;
  const qint64 unknown = t.d.model().add_folder(t.b_root, "new", t.d.user_id());  // not in the cache
  fakeplatform::fault unreadable;
  unreadable.method = "GET";
  unreadable.path = "/api/folder/{id}";
  unreadable.body = "{}";
  unreadable.replace_body = true;
  t.d.platform().add_fault(unreadable);
  EXPECT_TRUE(t.em->addRemoteEvent(feed_event(900, RemoteAddFile, 1, unknown), true));
  ASSERT_EQ(t.em->remoteEvents().size(), 1);
  EXPECT_EQ(t.em->remoteEvents().front()->taskId, 0);
  EXPECT_EQ(numbers(), std::vector<std::string>{row(900, 0, false)});  // not "outside every task"

  // A refused session is the same: the event stays while the connection comes back.
  fakeplatform::fault refused = unreadable;
  refused.status = 401;
  refused.replace_body = false;
  t.d.platform().add_fault(refused);
  t.d.platform().clear_journal();
  EXPECT_TRUE(t.em->addRemoteEvent(feed_event(901, RemoteAddFile, 1, unknown), true));
  EXPECT_TRUE(testenv::wait_until([&] {
    for (const auto& r : t.d.platform().journal())
      if (r.method == "GET" && r.path == "/api/account") return true;
    return false;
  }));
  EXPECT_TRUE(testenv::wait_until([] { return apimanager::instance()->get_connection_state() == connection_state::connected; }));
  EXPECT_EQ(queued_ids(t.em), (std::vector<qint64>{900, 901}));
}
