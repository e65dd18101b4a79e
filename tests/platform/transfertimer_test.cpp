#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <thread>

#include "blocktestsupport.h"
#include "oscompat/threadid.h"
#include "runtime/corvaneexception.h"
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
  std::thread stopper;
  // Whatever assertion ends the test, the threads are let go and joined first.
  struct resume_and_join {
    ConnectionSpeedManager* m;
    std::thread& a;
    std::thread& b;
    ~resume_and_join() {
      m->resumeAll();
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } guard{m, reporter, stopper};
  ASSERT_TRUE(updated.wait(30000));  // the chunk was announced; its report waits in the pause
  stopper = std::thread([&] {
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
  // A 3-second time-out (connection and silence), an answer paced well within it, and a pause
  // of more than the time-out inside the first chunk's report. The margins hold on a loaded
  // machine: the pace leaves the time-out ten times its gap, and only the pause exceeds it.
  const std::string content = random_bytes(4 * kSub);
  const std::int64_t id = remote_file(content);
  server->add_route("GET", "/api/file/{id}/download",
                    [&](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
                      response r = response::text(206, "application/octet-stream", content);
                      r.pace_bytes = kSub;
                      r.pace_ms = 300;
                      return r;
                    });
  constexpr int kTimeOutSeconds = 3;
  api->api_client().set_adaptive_timeout(kTimeOutSeconds, 0, kTimeOutSeconds);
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
  // Whatever assertion ends the test, the worker is let go and joined first.
  struct resume_and_join {
    ConnectionSpeedManager* m;
    std::thread& t;
    ~resume_and_join() {
      m->resumeAll();
      if (t.joinable()) t.join();
    }
  } guard{m, worker};

  ASSERT_TRUE(updated.wait(30000));  // the first chunk arrived; its report waits in the pause
  const auto paused_at = std::chrono::steady_clock::now();
  const auto pause = std::chrono::milliseconds(kTimeOutSeconds * 1000 + 500);
  testenv::wait_until([&] { return std::chrono::steady_clock::now() - paused_at > pause; }, 10000);
  EXPECT_FALSE(done);
  m->resumeAll();
  worker.join();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ(std::string((*parts)[0].data.begin(), (*parts)[0].data.end()), content);
}

// A download paused, or held back by the bandwidth limit, ends at once when its thread is asked
// to stop (as the program's quit asks every transfer): the interruption is raised.
TEST_F(paused_download, an_interruption_ends_a_paused_or_throttled_download_at_once) {
  const std::string content = random_bytes(8 * kSub);
  const std::int64_t id = remote_file(content);
  server->add_route("GET", "/api/file/{id}/download",
                    [&](const fakeplatform::recorded_request&, fakeplatform::platform_model&) {
                      response r = response::text(206, "application/octet-stream", content);
                      r.pace_bytes = kSub;
                      r.pace_ms = 50;
                      return r;
                    });
  ConnectionSpeedManager* m = ConnectionSpeedManager::getInstance();
  for (const bool throttled : {false, true}) {
    SCOPED_TRACE(throttled ? "throttled" : "paused");
    fresh_registers();
    TransferBroadcast* b = TransferBroadcast::getInstance();
    QSignalSpy updated(b, &TransferBroadcast::transferUpdated);
    b->startDownload("/held.bin");
    safe_transfer_timer timer(1, "/held.bin", content.size(), transfer_download);
    timer.start();
    if (throttled)
      m->setDownloadLimit(1024);  // bytes per second: the first chunk alone takes a minute
    else
      m->pauseAll();
    std::atomic<std::uint32_t> worker_id{0};
    std::atomic<int> code{-1};
    std::thread worker([&] {
      worker_id = oscompat::current_thread_id();
      try {
        api->get_file_parts(id, {{0, content.size() - 1}}, &timer);
        code = 0;
      } catch (const corvaneexception& e) {
        code = e.code;
      }
    });
    // However the case ends, the worker is stopped and joined before the limit goes (the
    // throttle holds the limit's lock).
    struct let_go {
      ConnectionSpeedManager* m;
      std::thread& t;
      std::atomic<std::uint32_t>& id;
      std::atomic<int>& code;
      ~let_go() {
        while (id == 0) std::this_thread::yield();
        if (code == -1) thread_interrupts::instance()->request(id, "stop");
        m->resumeAll();
        if (t.joinable()) t.join();
        m->setDownloadLimit(0);
      }
    } guard{m, worker, worker_id, code};
    ASSERT_TRUE(updated.wait(30000));  // a chunk arrived; its report is held
    EXPECT_EQ(code, -1);
    const auto asked = std::chrono::steady_clock::now();
    thread_interrupts::instance()->request(worker_id, "stop");
    ASSERT_TRUE(testenv::wait_until([&] { return code != -1; }, 20000));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count(),
              5000);
    EXPECT_EQ(code, 5);
  }
}
