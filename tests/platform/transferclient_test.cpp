/*
 * Checks the plain transfer objects with no server: the progress counting of transfertimer and its
 * locked variant, and what a block_http_client hands on when copied. Progress flows from a timer
 * into the process-wide ConnectionSpeedManager, so the threaded case reads its result back from
 * there. The client case fills the upload and resume states of one client, then copies, assigns
 * and resets it.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <thread>

#include "transfer/blockhttpclient.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transfertimer.h"

TEST(transfertimer, construction_and_progress_count) {
  const auto before = boost::posix_time::microsec_clock::local_time();
  // Construction alone registers nothing: the id stays 0 until start().
  transfertimer t(7, "/home/u/QueltDadaz/a.txt", 123456, transfer_upload);
  EXPECT_EQ(t.transfer_id, 0);
  EXPECT_EQ(t.task_id, 7);
  EXPECT_EQ(t.path, "/home/u/QueltDadaz/a.txt");
  EXPECT_EQ(t.size, 123456u);
  EXPECT_EQ(t.direction, transfer_upload);
  EXPECT_EQ(t.pending_bytes, 0u);
  EXPECT_EQ(t.report_interval_ms, 0);
  // The two clock readings bracket the construction, so last_report must have been set from the
  // same local clock.
  EXPECT_GE(t.last_report, before);
  EXPECT_LE(t.last_report, boost::posix_time::microsec_clock::local_time());
  // Never started: the speed manager doesn't know the transfer, so each chunk is reported
  // at once and nothing stays pending.
  t.progress(100, true);
  t.progress(23, true);
  EXPECT_EQ(t.pending_bytes, 0u);
  EXPECT_EQ(t.report_interval_ms, 0);
  EXPECT_FALSE(t.is_paused());
}

TEST(safe_transfer_timer, operations_from_several_threads_are_serialised) {
  safe_transfer_timer t(1, "/f", 0, transfer_download);
  t.start();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < 10000; ++n) t.progress(1, true);
    });
  for (auto& th : threads) th.join();
  t.stop();
  // Every byte is either reported to the speed manager or still pending.
  std::uint64_t reported = 0;
  // Read after stop(), so the entry must still be listed then. If no entry has the id, reported
  // stays 0 and the next check fails.
  for (const auto& [key, list] : ConnectionSpeedManager::getInstance()->transfers())
    for (const auto& e : list)
      if (e.transferId == t.transfer_id) reported = e.transferredBytes;
  EXPECT_GT(reported, 0u);
  // Four threads times 10000 one-byte calls make 40000; a lost update in either counter would
  // lower the sum.
  EXPECT_EQ(reported + t.pending_bytes, 40000u);
}

TEST(block_http_client, copies_take_the_client_part_and_never_the_upload_state) {
  block_buffer header;
  header.data.reset(new char[4]);
  header.size = 4;
  std::vector<std::unique_ptr<ByteRange>> resume_ranges;
  resume_ranges.push_back(std::make_unique<ByteRange>(ByteRange{0, 9}));

  block_http_client a;
  a.set_token("tok");
  a.set_interruptible(true);
  a.upload_state.path = "/data/file.bin";
  // Only a pointer to the test's own header is stored, while ranges and chunk belong to the state.
  a.upload_state.header = &header;
  a.upload_state.ranges.push_back(std::make_unique<ByteRange>(ByteRange{5, 10}));
  a.upload_state.range_count = 1;
  a.upload_state.chunk.reset(new char[16]);
  a.upload_state.chunk_size = 16;
  a.resume_state.path = "/data/file.bin";
  a.resume_state.ranges = &resume_ranges;
  a.resume_state.range_count = 1;
  a.resume_state.skip = 77;

  block_http_client b(a);
  EXPECT_EQ(b.get_token(), "tok");
  EXPECT_TRUE(b.is_interruptible());
  EXPECT_TRUE(b.upload_state.path.empty());
  EXPECT_TRUE(b.upload_state.ranges.empty());
  EXPECT_EQ(b.resume_state.ranges, nullptr);

  block_http_client c;
  c.upload_state.path = "/other";
  c.upload_state.ranges.push_back(std::make_unique<ByteRange>(ByteRange{1, 2}));
  // Assignment must also drop what the target held, here the /other path and its range.
  c = a;
  EXPECT_EQ(c.get_token(), "tok");
  EXPECT_TRUE(c.upload_state.path.empty());
  EXPECT_TRUE(c.upload_state.ranges.empty());

  a.reset_states();
  EXPECT_TRUE(a.upload_state.path.empty());
  EXPECT_EQ(a.upload_state.header, nullptr);
  EXPECT_TRUE(a.upload_state.ranges.empty());
  EXPECT_EQ(a.upload_state.chunk, nullptr);
  EXPECT_EQ(a.upload_state.chunk_size, 0u);
  EXPECT_EQ(a.resume_state.skip, 0u);
  EXPECT_TRUE(a.resume_state.path.empty());
  // The caller's buffers and ranges are untouched.
  EXPECT_EQ(header.size, 4u);
  ASSERT_EQ(resume_ranges.size(), 1u);
  EXPECT_EQ(resume_ranges[0]->last, 9u);
}
