#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>

#include "transfer/transferbroadcast.h"

namespace {

struct spies {
  explicit spies(TransferBroadcast* b)
      : started(b, &TransferBroadcast::transferStarted),
        sized(b, &TransferBroadcast::transferSizeDefined),
        updated(b, &TransferBroadcast::transferUpdated),
        ended(b, &TransferBroadcast::transferEnded) {}
  int total() const { return started.count() + sized.count() + updated.count() + ended.count(); }
  void clear() {
    started.clear();
    sized.clear();
    updated.clear();
    ended.clear();
  }
  QSignalSpy started, sized, updated, ended;
};

// The process-wide broadcaster without the entries of cases that ran before in this process.
TransferBroadcast* fresh_broadcast() {
  TransferBroadcast::testing::reset();
  return TransferBroadcast::getInstance();
}

}  // namespace

TEST(TransferBroadcast, transfer_queued_and_ended_within_one_flush_emits_nothing) {
  TransferBroadcast* b = fresh_broadcast();
  spies s(b);
  b->startDownload("/a");
  b->startUpload("/b");
  b->endTransfer("/a");
  ASSERT_TRUE(s.started.wait(5000));
  EXPECT_EQ(s.total(), 1);
  EXPECT_EQ(s.started[0][0].toString(), "/b");
  EXPECT_FALSE(s.started[0][1].toBool());

  s.clear();
  b->resendAll();  // /a is gone
  ASSERT_EQ(s.started.count(), 1);
  EXPECT_EQ(s.started[0][0].toString(), "/b");
}

TEST(TransferBroadcast, size_progress_by_hundredths_and_the_end_by_the_byte_count) {
  TransferBroadcast* b = fresh_broadcast();
  spies s(b);
  b->startDownload("/f");
  ASSERT_TRUE(s.started.wait(5000));
  EXPECT_TRUE(s.started[0][1].toBool());

  b->setTransferSize("/nobody", 5);  // no entry: nothing changes
  b->setTransferSize("/f", 1000);
  b->addTransferProgress("/f", 5);   // under a hundredth: not announced
  b->addTransferProgress("/f", 10);  // 15 bytes: announced
  ASSERT_TRUE(s.updated.wait(5000));
  ASSERT_EQ(s.sized.count(), 1);
  EXPECT_EQ(s.sized[0][1].toULongLong(), 1000u);
  ASSERT_EQ(s.updated.count(), 1);
  EXPECT_EQ(s.updated[0][1].toULongLong(), 15u);

  b->addTransferProgress("/f", 985);  // reaches the size: ends by itself
  ASSERT_TRUE(s.ended.wait(5000));
  EXPECT_EQ(s.ended[0][0].toString(), "/f");
  EXPECT_EQ(s.updated.count(), 1);
  s.clear();
  b->resendAll();
  EXPECT_EQ(s.total(), 0);
}

TEST(TransferBroadcast, a_path_queued_twice) {
  TransferBroadcast* b = fresh_broadcast();
  spies s(b);
  b->addTransfer("/twice", true);
  b->addTransfer("/twice", true);
  ASSERT_TRUE(s.started.wait(5000));
  EXPECT_EQ(s.started.count(), 2);

  // The size goes to the first entry; a chunk that doesn't mark the first reaches the second,
  // which has no size yet and so is marked by every chunk.
  b->setTransferSize("/twice", 100);
  b->addTransferProgress("/twice", 1);
  ASSERT_TRUE(s.updated.wait(5000));
  ASSERT_EQ(s.updated.count(), 1);
  EXPECT_EQ(s.updated[0][1].toULongLong(), 1u);

  b->endTransfer("/twice");  // the first one only
  ASSERT_TRUE(s.ended.wait(5000));
  s.clear();
  b->resendAll();
  EXPECT_EQ(s.started.count(), 1);
  EXPECT_EQ(s.sized.count(), 0);  // the survivor has bytes but no size
  EXPECT_EQ(s.updated.count(), 0);
}

TEST(TransferBroadcast, resend_gives_sizes_and_bytes_that_are_known) {
  TransferBroadcast* b = fresh_broadcast();
  spies s(b);
  b->startUpload("/sized");
  b->startUpload("/moving");
  b->setTransferSize("/sized", 500);
  b->setTransferSize("/moving", 500);
  b->addTransferProgress("/moving", 200);
  ASSERT_TRUE(s.updated.wait(5000));
  s.clear();
  b->resendAll();
  EXPECT_EQ(s.started.count(), 2);
  EXPECT_EQ(s.sized.count(), 2);
  ASSERT_EQ(s.updated.count(), 1);
  EXPECT_EQ(s.updated[0][0].toString(), "/moving");
  EXPECT_EQ(s.updated[0][1].toULongLong(), 200u);
}

TEST(TransferBroadcast, chunks_from_another_thread_are_coalesced) {
  TransferBroadcast* b = fresh_broadcast();
  spies s(b);
  b->startDownload("/big");
  b->setTransferSize("/big", 1000000);
  ASSERT_TRUE(s.started.wait(5000));
  std::thread producer([b] {
    for (int i = 0; i < 10000; ++i) {
      b->addTransferProgress("/big", 100);
      if (i % 100 == 0) std::this_thread::yield();
    }
  });
  const bool ended = s.ended.wait(30000);  // generous: ten thousand reports, slow under a checker
  producer.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(s.started.count(), 1);
  EXPECT_LE(s.updated.count(), 100);
  for (int i = 1; i < s.updated.count(); ++i)
    EXPECT_GT(s.updated[i][1].toULongLong(), s.updated[i - 1][1].toULongLong());
}

TEST(TransferBroadcast, one_flush_speaks_in_the_order_the_entries_were_added) {
  TransferBroadcast* b = fresh_broadcast();
  QStringList said;
  QObject context;
  QObject::connect(b, &TransferBroadcast::transferStarted, &context,
                   [&](const QString& p, bool) { said << "start " + p; });
  QObject::connect(b, &TransferBroadcast::transferSizeDefined, &context,
                   [&](const QString& p, quint64) { said << "size " + p; });
  QObject::connect(b, &TransferBroadcast::transferEnded, &context, [&](const QString& p) { said << "end " + p; });
  spies s(b);
  b->startUpload("/p");
  b->startUpload("/q");
  ASSERT_TRUE(s.started.wait(5000));
  ASSERT_EQ(s.started.count(), 2);
  said.clear();
  s.clear();

  // Marked newest first: a new upload of /p, /q's size, then the end of the first /p. The list
  // must still see the old /p end before the new one starts, or it would drop the new one.
  b->startUpload("/p");
  b->setTransferSize("/q", 10);
  b->endTransfer("/p");
  ASSERT_TRUE(s.ended.wait(5000));
  EXPECT_EQ(said, QStringList({"end /p", "size /q", "start /p"}));

  s.clear();
  b->resendAll();
  EXPECT_EQ(s.started.count(), 2);  // the new /p and /q
}
