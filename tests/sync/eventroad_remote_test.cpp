// The remote road as it runs: the listener's long polls of the double's feed, the remote-event
// thread's passes and the manager's completion slots restarting both.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "agreement.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "events/remoteeventprocessthread.h"
#include "store/cachemanager.h"
#include "heardnotices.h"
#include "synctest.h"
#include "testenv.h"
#include "trees/taskmanager.h"

namespace {

enginedriver::options fast(int divisor) {
  enginedriver::options o;
  o.timer_divisor = divisor;
  return o;
}

std::vector<std::string> feed_polls(enginedriver::driver& d) {
  std::vector<std::string> out;
  for (const auto& r : d.platform().journal())
    if (r.path.rfind("/api/sync/event/", 0) == 0) out.push_back(r.path);
  return out;
}

std::string status_of(qint64 event, int task) {
  auto r = storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid=" + std::to_string(event) +
                                                 " AND taskid=" + std::to_string(task));
  return r.empty() ? "" : r[0][0];
}

}  // namespace

TEST(EventRoadRemote, polls_from_the_highest_stored_event_and_settles_what_the_feed_brings) {
  enginedriver::driver d(fast(10));
  auto& m = d.model();
  const qint64 a_root = m.add_folder(d.user_root(), "A", d.user_id());
  const int task = d.add_task(testenv::make_temp_dir("task"), a_root);
  d.load_trees(task);
  // Events the platform published before, about a folder of no task (one about the task's
  // root moved to the user's root would remove the task): the third is the last this client
  // processed.
  const qint64 other = m.add_folder(d.user_root(), "Other", d.user_id());
  for (int i = 0; i < 3; ++i) m.publish(7, other, d.user_root(), d.user_id());
  RemoteEventEntity done(RemoteOriginPlatform);
  done.eventId = 3;
  done.setTaskId(task);
  done.setCancelled(true);
  cachemanager::getInstance()->addEventNumber(done, false);
  d.start_manager();
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  ASSERT_TRUE(testenv::wait_until([&] { return !feed_polls(d).empty(); }));
  EXPECT_EQ(feed_polls(d).front(), "/api/sync/event/4");

  const qint64 made = m.add_folder(a_root, "new", d.user_id());  // publishes its add_dir
  const qint64 id = m.last_event_id();
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(id, task) == "true"; })) << made;
  // The cursor moved past it: the next poll asks for what follows.
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& p : feed_polls(d))
      if (p == "/api/sync/event/" + std::to_string(id + 1)) return true;
    return false;
  }));
  EXPECT_TRUE(agreement::agree(d, task));
}

TEST(EventRoadRemote, an_unavailable_feed_is_asked_again_ten_seconds_later) {
  const int divisor = 20;  // ten seconds become 500 ms
  enginedriver::driver d(fast(divisor));
  const int task = d.add_task(testenv::make_temp_dir("task"), d.model().add_folder(d.user_root(), "A", d.user_id()));
  d.load_trees(task);
  fakeplatform::fault f;
  f.path = "/api/sync/event/{n}";
  f.status = 503;
  f.times = -1;
  d.platform().add_fault(f);
  d.start_manager();
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  ASSERT_TRUE(testenv::wait_until([&] { return feed_polls(d).size() >= 1; }));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(testenv::wait_until([&] { return feed_polls(d).size() >= 4; }));
  const auto spent = std::chrono::steady_clock::now() - first;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(), 3 * 10000 / divisor - 50);
  d.platform().clear_faults();
  EXPECT_TRUE(agreement::agree(d, task));
}

// At its real length: the feed is asked again no earlier than ten seconds after it answered
// 503 (a coarse timer would come up to half a second early).
TEST(EventRoadRemote, the_feed_is_asked_again_no_earlier_than_ten_seconds_after_a_503) {
  // Made before the driver, so they outlive the double's route, which the listener keeps
  // calling until the driver is gone.
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> asked;
  enginedriver::driver d;
  d.add_task("/home/u/A", d.model().add_folder(d.user_root(), "A", d.user_id()));
  d.platform().add_route("GET", "/api/sync/event/{n}", [&](const fakeplatform::recorded_request&,
                                                           fakeplatform::platform_model&) {
    std::lock_guard<std::mutex> g(m);
    asked.push_back(std::chrono::steady_clock::now());  // before the answer leaves
    if (asked.size() == 1) return fakeplatform::response::json(503, "{\"error\":\"busy\"}");
    return fakeplatform::response::json(200, "{\"events\":[],\"resume\":0}");
  });
  d.start_manager();
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  ASSERT_TRUE(testenv::wait_until([&] {
    std::lock_guard<std::mutex> g(m);
    return asked.size() >= 2;
  }, 30000));
  std::lock_guard<std::mutex> g(m);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(asked[1] - asked[0]).count(), 10000);
}

TEST(EventRoadRemote, a_payment_refusal_stops_the_feed_for_good_with_the_connection_limit_message) {
  LogCapture log;
  enginedriver::driver d(fast(20));
  const int task = d.add_task(testenv::make_temp_dir("task"), d.model().add_folder(d.user_root(), "A", d.user_id()));
  d.load_trees(task);
  fakeplatform::fault f;
  f.path = "/api/sync/event/{n}";
  f.status = 402;
  f.times = -1;
  d.platform().add_fault(f);
  d.start_manager();
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  const std::string limit = get_message("CV_GUI_CONNECTION_LIMIT");
  ASSERT_TRUE(testenv::wait_until([&] { return synctest::logged(log.peek(), 4, limit); }));
  // Nothing asks the feed again, while the other cycles go on (the remote thread's idle
  // restarts, 100 ms each here).
  EXPECT_FALSE(testenv::wait_until([&] { return feed_polls(d).size() > 1; }, 1500));
  EXPECT_TRUE(agreement::agree(d, task, agreement::expected().feed_stopped("a payment refusal stops it for good")));
}

// One pass of the remote-event thread, event by event.
TEST(EventRoadRemote, a_remote_pass_sorts_each_event_into_its_outcome) {
  enginedriver::driver d(fast(1));
  auto& m = d.model();
  const qint64 a_root = m.add_folder(d.user_root(), "A", d.user_id());
  const int task = d.add_task(testenv::make_temp_dir("task"), a_root);
  const qint64 in = d.add_folder(task, "In");
  const qint64 content = m.add_file(in, "f.txt", "x", d.user_id());
  // A file this client uploaded lately, renamed here since.
  const std::string root = TaskManager::getInstance()->findTask(task)->localFolder;
  const qint64 uploaded = d.add_synced_file(task, in, "In/up.txt", "sent");
  ASSERT_EQ(::rename((root + "/In/up.txt").c_str(), (root + "/In/renamed.txt").c_str()), 0);
  EventManager* em = d.start_manager();
  auto ev = [&](qint64 id, quint32 type, qint64 object, int task_id) {
    auto e = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
    e->eventId = id;
    e->setType(type);
    e->setObjectId(object);
    e->setParentId(a_root);
    e->setTaskId(task_id);
    e->isFile = type == RemoteAddFile || type == RemoteModFile;
    e->author = std::to_string(d.user_id());
    return e;
  };
  auto no_task = ev(11, RemoteAddDir, 500, 0);      // gets its folder's task, settled
  auto file = ev(12, RemoteAddFile, content, task);  // handled: waits for its download
  file->setParentId(in);
  auto echo = ev(13, RemoteModFile, 502, task);     // our own upload's echo
  auto created = ev(16, RemoteAddFile, uploaded, task);  // the creation echo of that upload
  created->setParentId(in);
  auto spent = ev(14, RemoteAddDir, 503, task);     // attempts used up
  spent->attempts = spent->maxAttempts;
  auto spent_deferred = ev(15, RemoteAddDir, 504, task);
  spent_deferred->attempts = spent_deferred->maxAttempts;
  spent_deferred->setDeferred(true);
  em->ignoreObject(502, true);
  em->ignoreObject(static_cast<quint64>(uploaded), true);

  // Their rows, as the queue wrote them.
  for (const auto& e : {no_task, file, echo, spent, spent_deferred, created}) {
    RemoteEventEntity row(*e);
    row.setTaskId(task);
    cachemanager::getInstance()->addEventNumber(row, false);
  }
  heard_notices notices;
  RemoteEventProcessThread t;
  for (const auto& e : {no_task, file, echo, spent, spent_deferred, created}) t.enqueue(e);
  t.start();
  ASSERT_TRUE(t.wait(20000));
  // First: the pass held this lock to its end, so taking it orders the thread's writes before
  // the reads below (the thread's end inside Qt is invisible to the race checker).
  EXPECT_EQ(t.pendingCount(), 0);
  EXPECT_EQ(no_task->taskId, task);
  EXPECT_EQ(status_of(11, task), "true");
  ASSERT_EQ(t.heldList2().size(), 1);
  EXPECT_EQ(t.heldList2().first(), file);
  EXPECT_TRUE(echo->cancelled);
  EXPECT_EQ(status_of(13, task), "true");
  // Not downloaded: the renamed copy does not come back under its old name.
  EXPECT_TRUE(created->cancelled);
  EXPECT_EQ(status_of(16, task), "true");
  EXPECT_EQ(status_of(14, task), "true");
  ASSERT_EQ(t.heldList3().size(), 1);
  EXPECT_EQ(t.heldList3().first(), spent_deferred);
  EXPECT_TRUE(t.heldList1().isEmpty());
  EXPECT_EQ(file->attempts, 1);
  EXPECT_EQ(spent->attempts, spent->maxAttempts);  // never handed to the worker again
  EXPECT_EQ(notices.notices().size(), 1);  // the given-up one is told; the deferred one is parked
}
