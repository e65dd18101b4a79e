#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <thread>

#include "blocktestsupport.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"
#include "transfer/transfertimer.h"

using fakeplatform::response;

namespace {

std::uint64_t bytes_of(std::int32_t id) {
  for (const auto& [key, list] : ConnectionSpeedManager::getInstance()->transfers())
    for (const auto& e : list)
      if (e.transferId == id) return e.transferredBytes;
  return 0;
}

// The transfer registers as new, whatever cases ran before in this process.
void fresh_registers() {
  ConnectionSpeedManager::testing::reset();
  TransferBroadcast::testing::reset();
}

}  // namespace

TEST(transfertimer, reports_in_batches_and_every_chunk_reaches_the_notifications) {
  fresh_registers();
  TransferBroadcast* b = TransferBroadcast::getInstance();
  QSignalSpy updated(b, &TransferBroadcast::transferUpdated);
  b->startUpload("/up.bin");
  b->setTransferSize("/up.bin", 1000);

  transfertimer timer(4, "/up.bin", 1000, transfer_upload);
  timer.start();
  EXPECT_EQ(timer.report_interval_ms, 0);
  timer.progress(100, true);  // interval 0: reported at once
  EXPECT_EQ(bytes_of(timer.transfer_id), 100u);
  EXPECT_EQ(timer.report_interval_ms, 500);  // unlimited from now on

  timer.progress(50, true);  // within 500 ms of the last report: kept
  timer.progress(25, true);
  EXPECT_EQ(bytes_of(timer.transfer_id), 100u);
  EXPECT_EQ(timer.pending_bytes, 75u);
  ASSERT_TRUE(updated.wait(5000));
  updated.clear();
  b->resendAll();
  ASSERT_EQ(updated.count(), 1);
  EXPECT_EQ(updated[0][1].toULongLong(), 175u);

  timer.last_report -= boost::posix_time::seconds(1);
  timer.progress(5, true);  // the whole batch in one report
  EXPECT_EQ(bytes_of(timer.transfer_id), 180u);
  EXPECT_EQ(timer.pending_bytes, 0u);
}

TEST(transfertimer, the_global_pause_shows_on_every_transfer) {
  fresh_registers();
  ConnectionSpeedManager* m = ConnectionSpeedManager::getInstance();
  transfertimer lost(1, "/lost", 10, transfer_download);
  lost.transfer_id = 1234;  // never started, or already removed
  EXPECT_FALSE(lost.is_paused());

  safe_transfer_timer timer(1, "/running", 10, transfer_download);
  timer.start();
  EXPECT_FALSE(timer.is_paused());
  m->pauseAll();
  EXPECT_TRUE(timer.is_paused());
  EXPECT_TRUE(lost.is_paused());  // the global pause holds every transfer
  m->resumeAll();
  EXPECT_FALSE(timer.is_paused());
}

TEST(transfertimer, a_blocked_safe_timer_holds_its_other_users) {
  fresh_registers();
  ConnectionSpeedManager* m = ConnectionSpeedManager::getInstance();
  TransferBroadcast* b = TransferBroadcast::getInstance();
  QSignalSpy updated(b, &TransferBroadcast::transferUpdated);
  b->startDownload("/held");
  safe_transfer_timer timer(1, "/held", 100, transfer_download);
  timer.start();
  m->pauseAll();
  std::atomic<bool> reported{false}, stopped{false};
  std::thread reporter([&] {
    timer.progress(10, true);
    reported = true;
  });
  ASSERT_TRUE(updated.wait(5000));  // the chunk was announced; its report waits in the pause
  std::thread stopper([&] {
    timer.stop();
    stopped = true;
  });
  EXPECT_FALSE(testenv::wait_until([&] { return stopped.load(); }, 1000));
  EXPECT_FALSE(reported);
  m->resumeAll();
  reporter.join();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(bytes_of(timer.transfer_id), 10u);
}

class paused_download : public block_fixture {};

TEST_F(paused_download, a_pause_longer_than_the_time_out_still_completes) {
  // A 1-second time-out, an answer paced over more than a second after the pause ends,
  // and a pause of more than two seconds inside the first chunk's report.
  const std::string content = random_bytes(4 * kSub);
  const std::int64_t id = remote_file(content);
  server->add_route("GET", "/api/file/{id}/download",
                    [&](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
                      response r = response::text(206, "application/octet-stream", content);
                      r.pace_bytes = kSub;
                      r.pace_ms = 400;
                      return r;
                    });
  api->api_client().set_adaptive_timeout(1, 0, 1);
  TransferBroadcast* b = TransferBroadcast::getInstance();
  QSignalSpy updated(b, &TransferBroadcast::transferUpdated);
  b->startDownload("/paused.bin");

  ConnectionSpeedManager* m = ConnectionSpeedManager::getInstance();
  safe_transfer_timer timer(1, "/paused.bin", content.size(), transfer_download);
  timer.start();
  m->pauseAll();
  std::optional<std::vector<FilePart>> parts;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    parts = api->get_file_parts(id, {{0, content.size() - 1}}, &timer);
    done = true;
  });

  ASSERT_TRUE(updated.wait(10000));  // the first chunk arrived; its report waits in the pause
  const auto paused_at = std::chrono::steady_clock::now();
  testenv::wait_until([&] { return std::chrono::steady_clock::now() - paused_at > std::chrono::milliseconds(2200); },
                      5000);
  EXPECT_FALSE(done);
  m->resumeAll();
  worker.join();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ(std::string((*parts)[0].data.begin(), (*parts)[0].data.end()), content);
}
