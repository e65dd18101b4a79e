/*
 * Checks the process-wide manager that records transfers, holds them back during a pause and slows
 * them to a speed limit. A transfer is queued or started under a path and gets an id, which later
 * reports, endings and removals use. updateTransferInProgress does the counting and also the
 * waiting, so it can block its caller. Cases that use the manager reset it first and read results
 * from the transfer map.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <thread>

#include "fs/pathqueries.h"
#include "api/apimanager.h"
#include "runtime/platformconnection.h"
#include "testenv.h"
#include "transfer/connectionspeedmanager.h"

namespace {

// The result points into map and lives no longer than it. With a temporary such as m->transfers()
// it may be used only within the same expression; cases that look further keep the map in a
// variable.
const TransferInProgress* find_entry(const ConnectionSpeedManager::transfer_map& map, std::int32_t id) {
  for (const auto& [key, list] : map)
    for (const auto& e : list)
      if (e.transferId == id) return &e;
  return nullptr;
}

// The process-wide manager as new, whatever cases ran before in this process.
ConnectionSpeedManager* fresh_manager() {
  // Ids start again at 0 after the reset, which the first case relies on when it names them
  // outright.
  ConnectionSpeedManager::testing::reset();
  return ConnectionSpeedManager::getInstance();
}

}  // namespace

// A start takes over the first queued entry with the same path and direction, along with its id;
// if none is queued it adds a new one. The two queued downloads get 0 and 1, the upload 2, and the
// third download start 3, because both queued entries are used up.
TEST(ConnectionSpeedManager, queued_entries_are_taken_by_starts_of_their_direction) {
  ConnectionSpeedManager* m = fresh_manager();
  EXPECT_EQ(m->addQueuedTransfer(1, "/sync/a.txt", transfer_download), 0);
  EXPECT_EQ(m->addQueuedTransfer(1, "/sync/a.txt", transfer_download), 1);
  EXPECT_EQ(m->startTransfer(1, "/sync/a.txt", 10, transfer_upload), 2);  // no queued upload: new entry
  EXPECT_EQ(m->startTransfer(1, "/sync/a.txt", 20, transfer_download), 0);
  EXPECT_EQ(m->startTransfer(1, "/sync/a.txt", 30, transfer_download), 1);
  EXPECT_EQ(m->startTransfer(1, "/sync/a.txt", 40, transfer_download), 3);

  auto map = m->transfers();
  ASSERT_EQ(map.size(), 1u);
  // The map's key is the normalised path, while the entry keeps the path as given.
  const auto& list = map.at(genericfilesystem::normalise("/sync/a.txt"));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].size, 20u);
  EXPECT_EQ(list[0].state, transfer_running);
  EXPECT_FALSE(list[0].startTime.is_not_a_date_time());
  EXPECT_EQ(list[0].path, "/sync/a.txt");

  m->finishTransfer(0);
  m->cancelTransfer(1);
  m->finishTransfer(77);  // unknown: nothing
  map = m->transfers();
  EXPECT_EQ(find_entry(map, 0)->state, transfer_finished);
  EXPECT_EQ(find_entry(map, 1)->state, transfer_cancelled);
  // The entries left in a list are still found by id once one before them is removed.
  m->removeTransfers({1});
  m->cancelTransfer(3);
  map = m->transfers();
  EXPECT_EQ(find_entry(map, 1), nullptr);
  EXPECT_EQ(find_entry(map, 3)->state, transfer_cancelled);
  m->cancelTransfer(1);  // removed: nothing
  EXPECT_EQ(find_entry(m->transfers(), 1), nullptr);
  // The ended ones go with their ids; the others stay with their path and are still found.
  m->removeEndedTransfers();
  // Finished and cancelled both count as ended: 0 and 3 go, and 2, still running, stays.
  map = m->transfers();
  EXPECT_EQ(find_entry(map, 0), nullptr);
  EXPECT_EQ(find_entry(map, 3), nullptr);
  ASSERT_NE(find_entry(map, 2), nullptr);
  m->finishTransfer(3);  // removed: nothing
  m->finishTransfer(2);
  EXPECT_EQ(find_entry(m->transfers(), 2)->state, transfer_finished);
  EXPECT_EQ(find_entry(m->transfers(), 3), nullptr);
  m->removeTransfers({0, 1, 2, 3, 77});
  EXPECT_TRUE(m->transfers().empty());
}

TEST(ConnectionSpeedManager, reports_count_only_for_running_transfers) {
  ConnectionSpeedManager* m = fresh_manager();
  const std::int32_t running = m->startTransfer(1, "/r", 1000, transfer_download);
  const std::int32_t finished = m->startTransfer(1, "/f", 1000, transfer_download);
  const std::int32_t cancelled = m->startTransfer(1, "/c", 1000, transfer_upload);
  m->finishTransfer(finished);
  m->cancelTransfer(cancelled);

  // Only the running transfer's bytes are counted. The returned number doesn't show that: an ended
  // transfer also gets 500, and an unknown id gets 0.
  EXPECT_EQ(m->updateTransferInProgress(running, 100, true), 500);  // no limit
  EXPECT_EQ(m->updateTransferInProgress(finished, 100, true), 500);
  EXPECT_EQ(m->updateTransferInProgress(cancelled, 100, true), 500);
  EXPECT_EQ(m->updateTransferInProgress(99, 100, true), 0);
  auto map = m->transfers();
  EXPECT_EQ(find_entry(map, running)->transferredBytes, 100u);
  EXPECT_FALSE(find_entry(map, running)->lastActivity.is_not_a_date_time());
  EXPECT_EQ(find_entry(map, finished)->transferredBytes, 0u);
  EXPECT_EQ(find_entry(map, cancelled)->transferredBytes, 0u);
}

TEST(ConnectionSpeedManager, speed_is_the_mean_of_the_valid_samples) {
  TransferInProgress t;
  EXPECT_EQ(t.speed(), 0);
  // While the samples are still filling, only those before sampleIndex count: (100 + 300) / 2 =
  // 200, without the 999. Once samplesFilling is false all five do: 1399 / 5 = 279.8.
  t.speedSamples[0] = 100;
  t.speedSamples[1] = 300;
  t.speedSamples[2] = 999;
  t.sampleIndex = 2;
  EXPECT_EQ(t.speed(), 200);
  t.samplesFilling = false;
  t.speedSamples[3] = t.speedSamples[4] = 0;
  EXPECT_DOUBLE_EQ(t.speed(), 1399 / 5.0);
}

TEST(ConnectionSpeedManager, pause_holds_reports_until_resume) {
  ConnectionSpeedManager* m = fresh_manager();
  QSignalSpy toggled(m, &ConnectionSpeedManager::pauseToggled);
  m->resumeAll();  // not paused: nothing
  EXPECT_EQ(toggled.count(), 0);
  const std::int32_t before = m->startTransfer(1, "/before", 10, transfer_download);
  m->pauseAll();
  m->pauseAll();
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_TRUE(toggled[0][0].toBool());
  EXPECT_TRUE(m->isPaused());
  EXPECT_TRUE(m->isTransferPaused(before));
  const std::int32_t during = m->startTransfer(1, "/during", 10, transfer_upload);
  EXPECT_TRUE(m->isTransferPaused(during));

  std::atomic<bool> entered{false}, returned{false};
  // A held report blocks the thread that makes it, so it needs its own while this one calls
  // resumeAll().
  std::thread worker([&] {
    entered = true;
    m->updateTransferInProgress(during, 7, true);
    returned = true;
  });
  // Without this wait, a thread that hadn't started yet would pass for one that is held.
  ASSERT_TRUE(testenv::wait_until([&] { return entered.load(); }));
  EXPECT_FALSE(testenv::wait_until([&] { return returned.load(); }, 1000));
  EXPECT_EQ(find_entry(m->transfers(), during)->transferredBytes, 0u);

  m->resumeAll();
  ASSERT_EQ(toggled.count(), 2);
  EXPECT_FALSE(toggled[1][0].toBool());
  EXPECT_TRUE(testenv::wait_until([&] { return returned.load(); }));
  worker.join();
  // The held report is counted after the resume, not lost.
  EXPECT_EQ(find_entry(m->transfers(), during)->transferredBytes, 7u);
  EXPECT_FALSE(m->isTransferPaused(before));
}

// What the store's pause (a full disk) and the service's pause reach.
TEST(ConnectionSpeedManager, the_platform_connection_pauses_and_resumes_every_transfer) {
  ConnectionSpeedManager* m = fresh_manager();
  apimanager::connection().pause();
  EXPECT_TRUE(m->isPaused());
  apimanager::connection().resume();
  EXPECT_FALSE(m->isPaused());
}

TEST(ConnectionSpeedManager, a_limited_direction_sleeps_until_its_window_rate_is_under_the_limit) {
  // Taken before the reset that opens the window, so the time measured can't be shorter than the
  // window's age.
  const auto t0 = std::chrono::steady_clock::now();
  ConnectionSpeedManager* m = fresh_manager();  // the window starts here
  m->setDownloadLimit(100000);
  const std::int32_t down = m->startTransfer(1, "/down", 1000000, transfer_download);
  const std::int32_t up = m->startTransfer(1, "/up", 1000000, transfer_upload);

  EXPECT_EQ(m->updateTransferInProgress(down, 50000, true), 0);  // under the limit: at once
  // These 150 000 bytes don't count towards the download's window, so they don't slow the next
  // download report.
  EXPECT_EQ(m->updateTransferInProgress(up, 150000, true), 500);  // uploads have no limit
  EXPECT_EQ(m->updateTransferInProgress(down, 100000, true), 0);
  // 150 000 bytes in the window at 100 000 bytes per second: back after 1.5 s.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1490));
  EXPECT_EQ(find_entry(m->transfers(), down)->transferredBytes, 150000u);
}
