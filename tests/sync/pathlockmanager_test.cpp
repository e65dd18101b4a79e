/*
 * Exercises the table of path locks: which paths conflict, who owns a path, how a held lock moves,
 * and how long a path counts as recently synced. Each test reaches the singleton through the
 * fixture, which drops it afterwards so that locks and marks do not carry over into the next test.
 * Ages are measured on a manual clock that teardown replaces with the real one. The last test goes
 * through path_locks::get() instead and checks that both routes meet in the same table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../core/logcapture.h"
#include "engineclock.h"
#include "locks/pathlockmanager.h"
#include "records/enginecommands.h"
#include "synctest.h"

namespace {

class PathLocks : public ::testing::Test {
 protected:
  void SetUp() override { locks = pathlockmanager::get_instance(); }
  void TearDown() override {
    pathlockmanager::drop_instance();
    engineclock::testing::use_real_clock();
  }
  // Not to be used after drop_instance() until it is fetched again.
  pathlockmanager* locks = nullptr;
};

}  // namespace

TEST_F(PathLocks, a_path_conflicts_with_itself_its_folders_and_what_lies_below_whatever_the_owner) {
  LogCapture log;
  ASSERT_TRUE(locks->lock("/s/F", pathlockmanager::download));
  struct row {
    const char* path;
    int key;
    bool taken;
    const char* line;
  } rows[] = {
      {"/s/F", pathlockmanager::download, false, "[API] Path deja verouille : /s/F"},
      {"/s/F/a.txt", pathlockmanager::upload, false, "[API] Parent deja verouille : /s/F - /s/F/a.txt"},
      {"/s", pathlockmanager::event_worker, false, "[API] Enfant deja verouille : /s/F - /s"},
      {"/s/", pathlockmanager::event_worker, false, "[API] Enfant deja verouille : /s/F - /s/"},
      {"/s/Foo", pathlockmanager::download, true, nullptr},  // a sibling that only starts like F
      {"/s/f", pathlockmanager::download, true, nullptr},    // case counts
  };
  // The rows share one table and accepted locks stay held, so order matters: the two accepted
  // siblings come last, leaving /s/F as the only child that the "/s" rows can report.
  for (const auto& r : rows) EXPECT_EQ(locks->lock(r.path, r.key), r.taken) << r.path;
  const std::string text = log.text();
  for (const auto& r : rows)
    if (r.line) {
      EXPECT_TRUE(synctest::logged(text, 2, r.line)) << r.line << "\n" << text;
    }

  // NFD and NFC spellings are one lock.
  ASSERT_TRUE(locks->lock("/s/\xC3\xA9t\xC3\xA9", pathlockmanager::upload));
  // C3 A9 is the single code point for e-acute; e followed by CC 81 is the letter plus a combining
  // accent. The bytes differ, yet the second lock must be refused.
  EXPECT_FALSE(locks->lock("/s/e\xCC\x81te\xCC\x81", pathlockmanager::download));
  locks->unlock("/s/e\xCC\x81te\xCC\x81");
  EXPECT_TRUE(locks->lock("/s/\xC3\xA9t\xC3\xA9", pathlockmanager::download));

  // Unlocking ignores the owner; unlocking a free path does nothing.
  locks->unlock("/s/F");
  locks->unlock("/nothing/here");
  // This path was refused above because of its parent, so success here shows that /s/F was really
  // released.
  EXPECT_TRUE(locks->lock("/s/F/a.txt", pathlockmanager::upload));
}

TEST_F(PathLocks, owner_of_a_path_is_the_first_lock_on_it_or_above_it) {
  ASSERT_TRUE(locks->lock("/s/F", pathlockmanager::download));
  EXPECT_TRUE(locks->is_locked_by("/s/F/a.txt", pathlockmanager::download));
  EXPECT_FALSE(locks->is_locked_by("/s/F/a.txt", pathlockmanager::upload));
  EXPECT_FALSE(locks->is_locked_by("/s", pathlockmanager::download));  // below does not count
  locks->unlock("/s/F");
  ASSERT_TRUE(locks->lock("/s/F", pathlockmanager::upload));
  EXPECT_FALSE(locks->is_locked_by("/s/F/a.txt", pathlockmanager::download));
  EXPECT_TRUE(locks->is_locked_by("/s/F/a.txt", pathlockmanager::upload));
}

TEST_F(PathLocks, a_moved_lock_leaves_no_gap_between_the_old_path_and_the_new) {
  ASSERT_TRUE(locks->lock("/s/old", pathlockmanager::event_worker));
  // The rival wants the folder above both paths: it can have it only when neither is locked.
  std::atomic<bool> stop{false};
  std::atomic<int> stolen{0};
  std::thread rival([&] {
    while (!stop) {
      // Any lock below /s refuses this one, so it succeeds only in a moment when neither /s/old
      // nor /s/new is held. A move made of a separate unlock and lock would open such a moment.
      if (locks->lock("/s", pathlockmanager::download)) {
        ++stolen;
        locks->unlock("/s");
      }
    }
  });
  std::string from = "/s/old", to = "/s/new";
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(locks->move_lock(from, to, pathlockmanager::event_worker));
    // After the swap, from names the path now held, so the next move goes back the other way.
    std::swap(from, to);
  }
  // Must come before join(), since the rival loops until it sees the flag.
  stop = true;
  rival.join();
  EXPECT_EQ(stolen.load(), 0);
  EXPECT_TRUE(locks->is_locked_by(from, pathlockmanager::event_worker));
  EXPECT_FALSE(locks->is_locked_by(to, pathlockmanager::event_worker));
}

TEST_F(PathLocks, synced_marks_cover_the_path_and_what_lies_below_for_whole_seconds) {
  engineclock::testing::use_manual_clock(1700000000000LL);
  locks->mark_timestamp_synced("/s/F");
  engineclock::testing::advance(5999);
  // 5999 ms is 5 whole seconds, still inside a window of 5; one more millisecond makes it 6 and
  // the mark no longer counts.
  EXPECT_TRUE(locks->was_recently_synced("/s/F/a.txt", 5));
  EXPECT_TRUE(locks->was_recently_synced("/s/F", 5));
  EXPECT_FALSE(locks->was_recently_synced("/s", 5));  // the folder above was not written
  engineclock::testing::advance(1);
  EXPECT_FALSE(locks->was_recently_synced("/s/F/a.txt", 5));

  // Old marks stay until the next mark purges those 31 s old or more.
  engineclock::testing::advance(40000 - 6000);
  // The mark is now 40 s old but no new mark has been made, so a window of 60 still finds it.
  EXPECT_TRUE(locks->was_recently_synced("/s/F/a.txt", 60));
  locks->mark_timestamp_synced("/s/G");
  // 40 s is within the window of 60, so only the purge triggered by marking /s/G explains this
  // answer.
  EXPECT_FALSE(locks->was_recently_synced("/s/F/a.txt", 60));
  EXPECT_TRUE(locks->was_recently_synced("/s/G", 0));
}

// The test program hands the running engine to the lower libraries, as the program's root does.
TEST_F(PathLocks, transfer_code_reaches_the_table_through_the_running_engine) {
  EXPECT_TRUE(path_locks::get().lock("/s/x", pathlockmanager::download));
  EXPECT_TRUE(locks->is_locked_by("/s/x", pathlockmanager::download));
  EXPECT_FALSE(path_locks::get().lock("/s/x/a", pathlockmanager::upload));
  path_locks::get().unlock("/s/x");
  EXPECT_TRUE(locks->lock("/s/x", pathlockmanager::upload));
  engineclock::testing::use_manual_clock(1700000000000LL);
  path_locks::get().markTimestampSynced("/s/z");
  EXPECT_TRUE(locks->was_recently_synced("/s/z", 5));
  pathlockmanager::drop_instance();
  // /s/z was marked but never locked, so the refusal comes from the dropped instance and not from
  // a conflict.
  EXPECT_FALSE(path_locks::get().lock("/s/z", pathlockmanager::download));  // gone with it
  locks = pathlockmanager::get_instance();
}
