#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "platformcalls.h"
#include "records/enginehooks.h"
#include "store/cachemanager.h"
#include "synctest.h"
#include "taskmanager.h"

namespace {

enginedriver::options quiet() {
  enginedriver::options o;
  o.start_platform = false;
  return o;
}

RemoteEventEntity feed_event(qint64 id, quint32 type, qint64 object, qint64 parent) {
  RemoteEventEntity e(RemoteOriginPlatform);
  e.eventId = id;
  e.setType(type);
  e.setObjectId(object);
  e.setParentId(parent);
  e.setTaskId(1);  // what the feed's reader writes on every event
  return e;
}

// The event-number rows of config.db as "eventid/taskid/status".
std::vector<std::string> numbers() {
  std::vector<std::string> out;
  for (const auto& r : storetest::rows(config_db_path(), "SELECT eventid, taskid, status FROM eventnumber ORDER BY eventid, taskid"))
    out.push_back(r[0] + "/" + r[1] + "/" + r[2]);
  return out;
}

std::vector<qint64> queued_ids(EventManager* em) {
  std::vector<qint64> out;
  for (const auto& e : em->remoteEvents()) out.push_back(e->eventId);
  return out;
}

}  // namespace

TEST(EventManagerRemote, feed_event_gets_its_task_from_its_folder_and_its_number_row) {
  enginedriver::driver d(quiet());
  const int a = d.add_task("/home/u/A", 100);
  const int b = d.add_task("/home/u/B", 200);
  d.add_remote_folder(b, 55, 200, "docs");
  EventManager* em = d.start_manager();

  ASSERT_TRUE(em->addRemoteEvent(feed_event(5001, RemoteAddFile, 88, 55), true));
  const auto q = em->remoteEvents();
  ASSERT_EQ(q.size(), 1);
  EXPECT_EQ(q[0]->taskId, b);  // not the reader's task 1
  EXPECT_EQ(q[0]->retryDays, 0);
  EXPECT_TRUE(q[0]->lastRetryDate.isValid());
  EXPECT_EQ(numbers(), (std::vector<std::string>{"5001/" + std::to_string(b) + "/false"}));
  (void)a;

  // Queued already: refused, nothing stored twice.
  EXPECT_FALSE(em->addRemoteEvent(feed_event(5001, RemoteAddFile, 88, 55), true));
  EXPECT_EQ(em->remoteEvents().size(), 1);
}

TEST(EventManagerRemote, processed_events_are_never_queued_again_even_after_a_restart) {
  enginedriver::driver d(quiet());
  const int task = d.add_task("/home/u/A", 100);
  d.add_remote_folder(task, 55, 100, "docs");
  EventManager* em = d.start_manager();

  RemoteEventEntity done = feed_event(6000, RemoteDelFile, 88, 55);
  done.setTaskId(task);
  done.setCancelled(true);
  cachemanager::getInstance()->addEventNumber(done, false);
  EXPECT_FALSE(em->addRemoteEvent(feed_event(6000, RemoteDelFile, 88, 55), true));
  EXPECT_TRUE(em->remoteEvents().isEmpty());

  // A stored row that is not processed gives back its retry state and its task.
  RemoteEventEntity tried = feed_event(6001, RemoteModFile, 89, 55);
  tried.setTaskId(task);
  tried.retryDays = 2;
  tried.setDateText("01/02/2024");
  cachemanager::getInstance()->addEventNumber(tried, false);
  ASSERT_TRUE(em->addRemoteEvent(feed_event(6001, RemoteModFile, 89, 55), true));
  EXPECT_EQ(em->remoteEvents().front()->retryDays, 2);
  EXPECT_EQ(em->remoteEvents().front()->dateText(), "01/02/2024");

  // A download settled by the pool is stored processed, so the same event fetched again
  // after a restart is dropped.
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  ASSERT_TRUE(em->addRemoteEvent(feed_event(6002, RemoteAddFile, 90, 55), true));
  auto download = em->remoteEvents().last();
  download->setLocalPath("/home/u/A/docs/new.txt");
  d.on_engine([&] { em->addDownloadEvent(download, false); });
  const std::string settled = "6002/" + std::to_string(task) + "/true";
  ASSERT_TRUE(testenv::wait_until([&] {
    const auto rows = numbers();
    return std::find(rows.begin(), rows.end(), settled) != rows.end();
  }));
  d.stop_manager();
  em = d.start_manager();
  EXPECT_FALSE(em->addRemoteEvent(feed_event(6002, RemoteAddFile, 90, 55), true));
  EXPECT_TRUE(em->remoteEvents().isEmpty());
}

TEST(EventManagerRemote, which_events_are_tested) {
  enginedriver::driver d(quiet());
  const int task = d.add_task("/home/u/A", 100);
  d.add_remote_folder(task, 55, 100, "docs");
  EventManager* em = d.start_manager();

  // A folder partial sync (27) with no task is tested: its second copy is refused.
  RemoteEventEntity partial(RemoteOriginPlatform);
  partial.eventId = 700;
  partial.setType(RemoteFolderPartialSync);
  partial.setParentId(55);
  EXPECT_TRUE(em->addRemoteEvent(partial, true));
  EXPECT_FALSE(em->addRemoteEvent(partial, true));
  // A restart order (31) is not: both copies are queued, and its number is stored as given.
  RemoteEventEntity restart(RemoteOriginPlatform);
  restart.eventId = 701;
  restart.setType(RemoteRestart);
  EXPECT_TRUE(em->addRemoteEvent(restart, true));
  EXPECT_TRUE(em->addRemoteEvent(restart, true));
  // Engine-made events carry their task and skip the tests; urgent ones go to the head.
  RemoteEventEntity made(RemoteOriginGenerated);
  made.setType(RemoteAddDir);
  made.setObjectId(9);
  made.setParentId(55);
  made.setTaskId(task);
  made.setUrgent(true);
  EXPECT_TRUE(em->addRemoteEvent(made, true));
  EXPECT_TRUE(hooks::EventManager::postSyncChangeEvent(task));
  EXPECT_EQ(queued_ids(em), (std::vector<qint64>{0, 0, 700, 701, 701}));
  EXPECT_EQ(em->remoteEvents().front()->type, RemoteSyncChange);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"700/" + std::to_string(task) + "/false", "701/0/false"}));

  // Files and folders without a valid platform id are refused with a notice.
  LogCapture log;
  for (qint64 bad : {0LL, -3LL}) {
    RemoteEventEntity e = feed_event(702, RemoteDelDir, bad, 55);
    EXPECT_FALSE(em->addRemoteEvent(e, true)) << bad;
  }
  EXPECT_TRUE(synctest::logged(log.text(), 3, "[EVT] Evenement refuse : identifiant de cible invalide, id=702 type=del_dir cible=0 parent=55"));
  EXPECT_EQ(em->remoteEvents().size(), 5);
}

TEST(EventManagerRemote, event_outside_every_task_is_stored_processed_for_each_task) {
  enginedriver::driver d(quiet());
  const int a = d.add_task("/home/u/A", 100);
  const int b = d.add_task("/home/u/B", 200);
  platformcalls::table t;
  t.get_folder_path = [](apifunctions&, qint64) { return std::string("/7/8/"); };  // no task's root
  platformcalls::install(t);
  EventManager* em = d.start_manager();

  EXPECT_FALSE(em->addRemoteEvent(feed_event(800, RemoteAddFile, 1, 9), true));
  EXPECT_TRUE(em->remoteEvents().isEmpty());
  EXPECT_EQ(numbers(), (std::vector<std::string>{"800/" + std::to_string(a) + "/true", "800/" + std::to_string(b) + "/true"}));
}

TEST(EventManagerRemote, failed_task_lookup_keeps_the_event_for_a_later_try) {
  std::atomic<int> reconnects{0};  // outlive the engine, which calls the answers below
  std::atomic<bool> connected{true};
  enginedriver::driver d(quiet());
  d.add_task("/home/u/A", 100);
  platformcalls::table t;
  t.get_folder_path = [](apifunctions&, qint64) { return std::string(); };  // nothing readable
  platformcalls::install(t);
  EventManager* em = d.start_manager();

  EXPECT_TRUE(em->addRemoteEvent(feed_event(900, RemoteAddFile, 1, 9), true));
  ASSERT_EQ(em->remoteEvents().size(), 1);
  EXPECT_EQ(em->remoteEvents().front()->taskId, 0);
  EXPECT_EQ(numbers(), (std::vector<std::string>{"900/0/false"}));  // not "outside every task"

  // A lost session is the same: the event stays while the connection comes back.
  t.get_folder_path = [](apifunctions&, qint64) { return std::string("401"); };
  t.reconnect = [&](bool) {
    ++reconnects;
    connected = true;
    return 0;
  };
  t.connection_state = [&] { return connected ? 0 : 1; };
  platformcalls::install(t);
  connected = false;
  EXPECT_TRUE(em->addRemoteEvent(feed_event(901, RemoteAddFile, 1, 9), true));
  EXPECT_TRUE(testenv::wait_until([&] { return reconnects > 0; }));
  EXPECT_EQ(queued_ids(em), (std::vector<qint64>{900, 901}));
}
