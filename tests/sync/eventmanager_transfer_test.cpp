#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "store/cachemanager.h"
#include "heardnotices.h"
#include "synctest.h"
#include "trees/taskmanager.h"
#include "transfer/connectionspeedmanager.h"

namespace {

enginedriver::options quiet() { return {}; }

QSharedPointer<RemoteEventEntity> download(qint64 id, const std::string& path, int task = 1) {
  auto e = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
  e->eventId = id;
  e->setType(RemoteAddFile);
  e->setObjectId(id * 10);
  e->setParentId(5);
  e->setTaskId(task);
  e->setLocalPath(path);
  return e;
}

QSharedPointer<LocalEvent> upload(const std::string& path, int task = 1) {
  auto e = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
  e->setType(LocalAdd);
  e->isFile = true;
  e->setSource(path);
  e->setTaskId(task);
  return e;
}

// A running engine in the Sync phase with its pool of `threads` test transfer threads.
struct running_engine {
  explicit running_engine(int threads = 2, bool initial_sync_done = true) : d(quiet()) {
    task = d.add_task("/home/u/A", 100, "none", initial_sync_done);
    em = d.start_manager();
    em->setThreadCounts(threads);
    d.presync();
    EXPECT_TRUE(d.wait_for_phase(Sync));
  }
  void add_download(const QSharedPointer<RemoteEventEntity>& e, bool head = false) {
    d.on_engine([&] { em->addDownloadEvent(e, head); });
  }
  void add_upload(const QSharedPointer<LocalEvent>& e) {
    d.on_engine([&] { em->addUploadEvent(e); });
  }
  EventManager::PoolState pool() {
    EventManager::PoolState s;
    d.on_engine([&] { s = em->poolState(); });
    return s;
  }
  enginedriver::driver d;
  int task = 0;
  EventManager* em = nullptr;
};

}  // namespace

TEST(EventManagerTransfers, pool_of_two_splits_between_downloads_and_uploads) {
  running_engine r(2);
  EXPECT_EQ(r.pool().size, 2);
  r.d.transfers.set_hold(true);
  for (int i = 1; i <= 3; ++i) r.add_download(download(i, "/home/u/A/d" + std::to_string(i), r.task));
  auto p = r.pool();
  EXPECT_EQ(p.maxDownloads, 2);
  EXPECT_EQ(p.maxUploads, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.started_runs() == 2; }));
  EXPECT_EQ(r.pool().runningDownloads, 2);

  r.add_upload(upload("/home/u/A/u1", r.task));
  p = r.pool();
  EXPECT_EQ(p.maxDownloads, 1);
  EXPECT_EQ(p.maxUploads, 1);

  // When a running download ends, the next run is the upload: downloads are at their share.
  r.d.transfers.release_one();
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.started_runs() == 3; }));
  EXPECT_EQ(r.d.transfers.run_paths()[2], "/home/u/A/u1");
  r.d.transfers.set_hold(false);
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.finished_runs() == 4; }));
  EXPECT_EQ(r.d.transfers.run_paths()[3], "/home/u/A/d3");
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto s = r.pool();
    return s.runningDownloads == 0 && s.runningUploads == 0;
  }));
}

// Both directions busy: a pool of one serves them in turn, and every thread of an odd pool runs
// (the odd one for the longer queue).
TEST(EventManagerTransfers, a_pool_of_one_or_three_keeps_both_directions_moving) {
  struct pool_case {
    int threads;
    int downloads;
    int uploads;
    int max_downloads;
    int max_uploads;
  };
  for (const pool_case& c : {pool_case{1, 3, 3, 1, 1}, pool_case{3, 4, 2, 2, 1}, pool_case{3, 2, 4, 1, 2}}) {
    SCOPED_TRACE("pool of " + std::to_string(c.threads) + ", " + std::to_string(c.downloads) + " downloads, " +
                 std::to_string(c.uploads) + " uploads");
    running_engine r(c.threads);
    r.d.transfers.set_hold(true);
    for (int i = 1; i <= c.downloads; ++i) r.add_download(download(i, "/home/u/A/d" + std::to_string(i), r.task));
    for (int i = 1; i <= c.uploads; ++i) r.add_upload(upload("/home/u/A/u" + std::to_string(i), r.task));
    const auto p = r.pool();
    EXPECT_EQ(p.maxDownloads, c.max_downloads);
    EXPECT_EQ(p.maxUploads, c.max_uploads);
    // Every thread of the pool runs.
    ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.started_runs() == c.threads; }));
    const int total = c.downloads + c.uploads;
    r.d.transfers.set_hold(false);
    ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.finished_runs() == total; }))
        << r.d.transfers.finished_runs() << " of " << total << " transfers ended";
    // With a thread of each direction free, the directions took turns.
    const auto paths = r.d.transfers.run_paths();
    if (c.threads == 1) {
      ASSERT_GE(paths.size(), 2u);
      EXPECT_NE(paths[0].substr(0, 11), paths[1].substr(0, 11));
    }
    EXPECT_TRUE(testenv::wait_until([&] {
      const auto s = r.pool();
      return s.runningDownloads == 0 && s.runningUploads == 0;
    }));
  }
}

TEST(EventManagerTransfers, a_download_already_in_transfer_holds_downloads_but_not_uploads) {
  running_engine r(2);
  r.d.transfers.set_hold(true);
  auto held = download(1, "/home/u/A/held", r.task);
  held->inTransfer = true;
  r.add_download(held);
  EXPECT_EQ(r.d.transfers.started_runs(), 0);
  r.add_upload(upload("/home/u/A/u1", r.task));
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.started_runs() == 1; }));
  EXPECT_EQ(r.d.transfers.run_paths()[0], "/home/u/A/u1");
  EXPECT_EQ(r.em->downloadEvents().size(), 1);

  // An upload of the path a thread is uploading is dropped; another path is queued.
  r.add_upload(upload("/home/u/A/u1", r.task));
  r.add_upload(upload("/home/u/A/u2", r.task));
  EXPECT_EQ(r.em->uploadEvents().size(), 1);
  r.add_upload(upload("/home/u/A/u2", r.task));  // and so is one already queued
  EXPECT_EQ(r.em->uploadEvents().size(), 1);
  r.d.transfers.set_hold(false);
}

TEST(EventManagerTransfers, attempts_decide_whether_a_download_is_queued) {
  LogCapture log;
  running_engine r(2);
  r.d.transfers.set_hold(true);
  auto last_try = download(31, "/home/u/A/a", r.task);
  last_try->attempts = 10;  // 10 of 10: may still be tried
  r.add_download(last_try);
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.started_runs() == 1; }));

  RemoteEventEntity row = *download(32, "/home/u/A/b", r.task);
  cachemanager::getInstance()->addEventNumber(row, false);
  auto spent = download(32, "/home/u/A/b", r.task);
  spent->attempts = 11;
  r.add_download(spent);
  EXPECT_TRUE(spent->cancelled);
  EXPECT_EQ(r.em->downloadEvents().size(), 0);
  const auto rows = storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid=32");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "true");
  EXPECT_TRUE(synctest::logged(
      log.text(), 2, "[NEvt] Evenement de telechargement abandonne : Nombre de tentative maximale atteinte evid=32"));
  r.d.transfers.set_hold(false);
}

TEST(EventManagerTransfers, failed_downloads_go_where_their_result_code_sends_them) {
  struct row {
    int code;
    bool initial_sync_done;
    const char* lands_in;
  } rows[] = {{29, true, "delayed"},  // retried at once until its attempts run out
              {30, true, "proxy"},    {2, true, "remote"},   {2, false, "delayed"}};
  for (const auto& c : rows) {
    SCOPED_TRACE(c.code);
    running_engine r(2, c.initial_sync_done);
    r.d.transfers.set_outcome(false, c.code);
    // The running remote thread may already have found the idle task fully synchronised:
    // its state is set again here. Not ready: that thread leaves the delayed list alone.
    r.d.on_engine([&] {
      TaskManager::getInstance()->setInitialSyncState(c.initial_sync_done, r.task);
      TaskManager::getInstance()->setReady(r.task, false);
    });
    auto ev = download(40, "/home/u/A/f", r.task);
    r.add_download(ev);
    const std::string lands_in = c.lands_in;
    int remote = 0, delayed = 0, proxy = 0, attempts = 0, running = 0, queued = 0;
    auto look = [&] {
      r.d.on_engine([&] {
        remote = r.em->remoteEvents().size();
        delayed = r.em->delayedEvents().size();
        proxy = r.em->proxyDelayedEvents().size();
        attempts = ev->attempts;
        running = r.em->poolState().runningDownloads;
        queued = r.em->downloadEvents().size();
      });
    };
    // Settled where it goes, nothing running or queued any more (a retry at once passes
    // through the queue between two runs). The running remote thread may already have taken
    // it from the remote queue: only that road hands on the event itself, and the thread
    // counts an attempt of it once it has taken it.
    EXPECT_TRUE(testenv::wait_until([&] {
      look();
      if (running != 0 || queued != 0 || r.d.transfers.finished_runs() == 0) return false;
      if (lands_in == "remote") return remote == 1 || attempts > 0;
      return lands_in == "delayed" ? delayed == 1 : proxy == 1;
    })) << lands_in << ": remote " << remote << ", delayed " << delayed << ", proxy " << proxy;
    if (lands_in != "remote") {
      EXPECT_EQ(remote, 0);
    }
    EXPECT_EQ(delayed, lands_in == "delayed" ? 1 : 0);
    EXPECT_EQ(proxy, lands_in == "proxy" ? 1 : 0);
    if (c.code == 29) {
      EXPECT_EQ(r.d.transfers.finished_runs(), 11);  // 10 retries after the first run
    }
  }
}

TEST(EventManagerTransfers, settled_transfers_announce_their_end_and_may_complete_the_task) {
  heard_notices heard;
  auto state_of = [](const std::string& path) {
    const auto all = ConnectionSpeedManager::getInstance()->transfers();
    auto it = all.find(path);
    return it == all.end() || it->second.empty() ? -1 : it->second.back().state;
  };

  LogCapture log;
  running_engine r(2, false);  // the task is still in its initial synchronisation
  r.add_download(download(50, "/home/u/A/x", r.task));
  // Stored as synchronised, with the direction "none" from now on.
  ASSERT_TRUE(testenv::wait_until([&] {
    return storetest::rows(config_db_path(), "SELECT initsyncpriority, alreadysync FROM tasksync") ==
           std::vector<std::vector<std::string>>{{"none", "true"}};
  }));
  EXPECT_TRUE(TaskManager::getInstance()->isInitialSyncDone(r.task));
  // The remote pass may find the task complete before the pool's end of run is handled.
  EXPECT_TRUE(testenv::wait_until([&] { return state_of("/home/u/A/x") == transfer_finished; }));
  EXPECT_TRUE(testenv::wait_until([&] { return !heard.notices().isEmpty(); }));
  // In the program's language (English here), not the French literal it once was.
  EXPECT_EQ(heard.notices(), QStringList{QStringLiteral("Initialization: Initialization complete")});

  // A failed upload goes back to the local queue while it has attempts left.
  // The local thread may take it from there at once (and leave it: the folder is no task's).
  r.d.transfers.set_outcome(false);
  const auto failed = upload("/home/u/A/y", r.task);
  r.add_upload(failed);
  auto filtered = [&] {
    std::istringstream lines(log.peek());
    for (std::string line; std::getline(lines, line);)
      if (line.find("[FLTR] ") != std::string::npos && line.find("source=\"/home/u/A/y\"") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(testenv::wait_until([&] {
    const EventManager::LocalEvents queued = r.em->localEvents();
    return (queued.size() == 1 && queued.front() == failed) || filtered();
  }));
  EXPECT_FALSE(failed->inTransfer);
  EXPECT_EQ(state_of("/home/u/A/y"), transfer_cancelled);
}

TEST(EventManagerTransfers, withdrawn_sync_changes_leave_the_queues_and_stop_their_download) {
  running_engine r(1);
  r.d.transfers.set_hold(true);
  auto running = download(60, "/home/u/A/run", r.task);
  running->changeId = 5;
  r.add_download(running);
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.started_runs() == 1; }));

  auto queued_dl = download(61, "/home/u/A/q", r.task);
  queued_dl->changeId = 5;
  auto other_dl = download(62, "/home/u/A/o", r.task);
  other_dl->changeId = 6;
  r.add_download(queued_dl);
  r.add_download(other_dl);
  for (quint64 change : {5ull, 6ull, 0ull}) {
    RemoteEventEntity e(RemoteOriginSyncChange);
    e.setType(change == 0 ? RemoteSyncChange : RemoteAddDir);
    e.setObjectId(70 + change);
    e.setTaskId(r.task);
    e.changeId = change == 0 ? 9 : change;
    r.em->addRemoteEvent(e, true);
  }
  r.d.on_engine([&] { r.em->cancelEventsOfRows({5}); });
  std::vector<quint64> changes_left;
  for (const auto& e : r.em->remoteEvents())
    if (e->eventId == 0) changes_left.push_back(e->changeId);
  EXPECT_EQ(changes_left, std::vector<quint64>{6});
  // The running download was told to stop; the freed thread takes the download that stayed,
  // never the withdrawn one.
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.transfers.started_runs() == 2; }));
  EXPECT_EQ(r.d.transfers.run_paths()[1], "/home/u/A/o");
  EXPECT_TRUE(r.em->downloadEvents().isEmpty());
  r.d.on_engine([&] { EXPECT_TRUE(running->cancelled); });
  r.d.transfers.set_hold(false);
}
