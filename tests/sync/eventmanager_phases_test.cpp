#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "../core/logcapture.h"
#include "enginedriver.h"
#include "api/apimanager.h"
#include "synctest.h"
#include "trees/taskmanager.h"
#include "transfer/connectionspeedmanager.h"

namespace {

enginedriver::options quiet(int divisor = 1) {
  enginedriver::options o;
  o.timer_divisor = divisor;
  return o;
}

LocalEvent local(const std::string& path, int task) {
  LocalEvent e(LocalOriginWatcher);
  e.setType(LocalAdd);
  e.setSource(path);
  e.setTaskId(task);
  return e;
}

}  // namespace

TEST(EventManagerPhases, the_phase_only_moves_forward) {
  enginedriver::driver d(quiet());
  EventManager* em = d.start_manager();
  EXPECT_EQ(em->phase(), Constructed);
  struct step {
    int set;
    EnginePhase after;
  } steps[] = {{CacheCheck, CacheCheck}, {Presync, Presync}, {CacheCheck, Presync},
               {Presync, Presync},       {Sync, Sync},       {Constructed, Sync}};
  for (const auto& s : steps) {
    em->setPhase(s.set);
    EXPECT_EQ(em->phase(), s.after) << s.set;
  }
}

TEST(EventManagerPhases, empty_presync_goes_straight_to_sync_with_the_pool_of_its_size) {
  LogCapture log;
  enginedriver::driver d(quiet());
  d.add_task("/home/u/A", 100);
  EventManager* em = d.start_manager();
  em->applyPlatformThreadCounts(4, 1);  // the platform's "presync_thread" and "sync_thread"
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  EventManager::PoolState s;
  d.on_engine([&] { s = em->poolState(); });
  EXPECT_EQ(s.size, 4);                 // built once, at presync
  EXPECT_EQ(s.transferThreadCount, 1);  // Sync only changes the split
  const std::string text = log.text();
  for (const char* line : {"[NEvt] Demarrage de la pre-synchronisation : 0 evenements distants a traiter",
                           "[DBG] Max thread available : 4", "[NEvt] Pre-synchronisation terminee",
                           "[NEvt] Demarrage du traitement multithread des evenements locaux et distants"})
    EXPECT_TRUE(synctest::logged(text, 2, line)) << line;
  EXPECT_TRUE(text.find("[GUI] ") != std::string::npos);

  // With one download the whole of Sync's count goes to downloads.
  d.on_engine([&] {
    auto ev = QSharedPointer<RemoteEventEntity>::create(RemoteOriginGenerated);
    ev->setType(RemoteAddFile);
    em->addDownloadEvent(ev, false);
    s = em->poolState();
  });
  EXPECT_EQ(s.maxDownloads, 1);
  EXPECT_EQ(s.maxUploads, 0);
}

TEST(EventManagerPhases, pool_sizes_from_the_procedure_win_over_the_platform) {
  enginedriver::driver d(quiet());
  EventManager* em = d.start_manager();
  em->setThreadCounts(3);
  em->applyPlatformThreadCounts(4, 1);
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  EventManager::PoolState s;
  d.on_engine([&] { s = em->poolState(); });
  EXPECT_EQ(s.size, 3);
  EXPECT_EQ(s.transferThreadCount, 3);

  // Downloads running on every thread, one more queued, then an upload: each kind gets one
  // thread, and the odd one goes to the downloads, which have more work.
  d.transfers.set_hold(true);
  d.on_engine([&] {
    for (int i = 0; i < 4; ++i) {
      auto ev = QSharedPointer<RemoteEventEntity>::create(RemoteOriginGenerated);
      ev->setType(RemoteAddFile);
      ev->setLocalPath("/d" + std::to_string(i));
      em->addDownloadEvent(ev, false);
    }
    em->addUploadEvent(QSharedPointer<LocalEvent>::create(local("/u", 1)));
    s = em->poolState();
  });
  EXPECT_EQ(s.runningDownloads, 3);
  EXPECT_EQ(s.maxDownloads, 2);
  EXPECT_EQ(s.maxUploads, 1);
  d.transfers.set_hold(false);
}

// While a task has its first synchronisation to finish, presync also works off the local
// queue, one event per pass of the local thread, before Sync begins.
TEST(EventManagerPhases, presync_drains_the_local_queue_of_a_task_in_its_first_sync) {
  enginedriver::driver d(quiet());
  const int task = d.add_task("/home/u/A", 100, "none", false);
  EventManager* em = d.start_manager();
  for (int i = 0; i < 3; ++i) em->addLocalEvent(local("/home/u/A/f" + std::to_string(i), task));
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  EXPECT_TRUE(em->localEvents().isEmpty());
}

TEST(EventManagerPhases, presync_leaves_the_local_queue_to_sync_once_every_task_is_synchronised) {
  LogCapture log;
  enginedriver::driver d(quiet());
  const int task = d.add_task("/home/u/A", 100);
  EventManager* em = d.start_manager();
  for (int i = 0; i < 3; ++i) em->addLocalEvent(local("/home/u/A/f" + std::to_string(i), task));
  d.presync();
  ASSERT_TRUE(d.wait_for_phase(Sync));
  // Sync's local thread takes them, one per pass: each is seen by the filter after Sync began
  // (the queue's size in between is too brief to watch).
  ASSERT_TRUE(testenv::wait_until([&] { return em->localEvents().isEmpty(); }));
  ASSERT_TRUE(testenv::wait_until([&] { return log.peek().find("source=\"/home/u/A/f2\"") != std::string::npos; }));
  const std::string text = log.text();
  const auto sync_start = text.find("[NEvt] Demarrage du traitement multithread");
  ASSERT_NE(sync_start, std::string::npos);
  for (int i = 0; i < 3; ++i) {
    const auto seen = text.find("source=\"/home/u/A/f" + std::to_string(i) + "\"");
    ASSERT_NE(seen, std::string::npos) << i;
    EXPECT_GT(seen, sync_start) << i;
  }
}

TEST(EventManagerPhases, first_connection_check_comes_thirty_seconds_after_construction) {
  constexpr int divisor = 100;  // 30 s become 300 ms
  enginedriver::driver d(quiet(divisor));
  d.platform().clear_journal();
  QElapsedTimer clock;
  clock.start();
  d.start_manager();
  auto token_checks = [&] {
    int n = 0;
    for (const auto& r : d.platform().journal()) n += r.method == "HEAD" && r.path == "/api/account";
    return n;
  };
  ASSERT_TRUE(testenv::wait_until([&] { return token_checks() > 0; }));
  EXPECT_GE(clock.elapsed(), 30000 / divisor * 95 / 100);  // timers fire at most 5 % early
}

TEST(EventManagerPhases, refused_token_disconnects_and_reconnects_with_growing_delays) {
  constexpr int divisor = 20;  // waits of 25 ms and more, where timers keep their accuracy
  std::mutex m;
  std::vector<qint64> attempts;
  QElapsedTimer clock;
  clock.start();
  LogCapture log;
  enginedriver::driver d(quiet(divisor));
  // The token check is refused once; then the platform stays unavailable to the account
  // request that each reconnection makes.
  fakeplatform::fault refused;
  refused.method = "HEAD";
  refused.path = "/api/account";
  refused.status = 401;
  d.platform().add_fault(refused);
  d.platform().add_route("GET", "/api/account", [&](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
    std::lock_guard<std::mutex> g(m);
    attempts.push_back(clock.elapsed());
    return fakeplatform::response::json(503, "{}");
  });
  d.start_manager();
  ASSERT_TRUE(testenv::wait_until([&] {
    std::lock_guard<std::mutex> g(m);
    return attempts.size() >= 4;
  }));
  {
    std::lock_guard<std::mutex> g(m);
    // 500 ms, then 1000 ms, then 1500 ms between attempts (shortened here).
    for (int i = 1; i < 4; ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 500 * i / divisor * 95 / 100) << i;
  }
  EXPECT_EQ(apimanager::instance()->get_connection_state(), connection_state::disconnected);
  d.stop_manager();  // before the route's captures go
  const std::string text = log.text();
  EXPECT_TRUE(synctest::logged(text, 2,
                               "[DBG] Le token semble invalide. Impossible de traiter les evenements. QueltDadaz va "
                               "tenter de se reconnecter."));
  EXPECT_TRUE(synctest::logged(text, 2, "[DBG] No connection found..."));
}

TEST(EventManagerPhases, paused_transfers_start_once_the_user_resumes) {
  constexpr int divisor = 50;
  enginedriver::driver d(quiet(divisor));
  ConnectionSpeedManager::getInstance()->pauseAll();
  EventManager* em = d.start_manager();
  d.presync();  // presync's end of pass waits for the resume too
  d.on_engine([&] {
    auto ev = QSharedPointer<RemoteEventEntity>::create(RemoteOriginGenerated);
    ev->setType(RemoteAddFile);
    em->addDownloadEvent(ev, false);
  });
  EXPECT_EQ(d.transfers.started_runs(), 0);
  EXPECT_EQ(em->phase(), Presync);
  ConnectionSpeedManager::getInstance()->resumeAll();
  ASSERT_TRUE(testenv::wait_until([&] { return d.transfers.started_runs() == 1; }));
  ASSERT_TRUE(d.wait_for_phase(Sync));
}

TEST(EventManagerPhases, removing_a_task_drops_its_remote_and_scan_events) {
  enginedriver::driver d(quiet());
  const int a = d.add_task("/home/u/A", 100);
  const int b = d.add_task("/home/u/B", 200);
  EventManager* em = d.start_manager();
  for (int task : {a, b}) {
    RemoteEventEntity e(RemoteOriginGenerated);
    e.setType(RemoteDelDir);
    e.setObjectId(10 + task);
    e.setTaskId(task);
    em->addRemoteEvent(e, true);
    em->addDelayedRemoteEvent(e);
    em->addScanLocalEvent(local("/x" + std::to_string(task), task));
  }
  TaskManager::getInstance()->removeTask(a);
  for (const auto& list : {em->remoteEvents(), em->delayedEvents()}) {
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.front()->taskId, b);
  }
  ASSERT_EQ(em->scanEvents().size(), 1);
  EXPECT_EQ(em->scanEvents().front()->taskId, b);
}

// The manager's timers and slots need an event loop: made from a plain thread, it is handed
// to the application's thread.
TEST(EventManagerCreation, made_off_an_event_loop_it_lives_on_the_application_thread) {
  EventManager* em = nullptr;
  std::thread plain([&] { em = EventManager::getInstance(); });
  plain.join();
  ASSERT_NE(em, nullptr);
  EXPECT_EQ(em->thread(), QCoreApplication::instance()->thread());
  EXPECT_EQ(EventManager::existingInstance(), em);
  EventManager::dropInstance();
  EXPECT_EQ(EventManager::existingInstance(), nullptr);
}
