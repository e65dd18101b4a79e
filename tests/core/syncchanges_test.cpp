/*
 * Checks how the store keeps sync changes in the Changes table and how it wakes the engine when
 * one of them is done. The cases drive the store through store_, then check the outcome from
 * outside: by SQL on the database file, by counting the posts that reach an engine double, or by
 * the captured log. A change's event_count carries its state: null is pending, above zero is
 * running and zero is finished. The fixture hands the engine double over before a case runs and
 * takes it back before the base fixture is torn down.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "enginedoubles.h"
#include "records/syncchange.h"
#include "store/cachemanager.h"
#include "logcapture.h"
#include "store_fixture.h"
#include "testenv.h"

namespace {

class SyncChangesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The engine callback holds its own shared_ptr to the counter, so the counter lives as long as
    // the callback does. It is atomic because one case counts down from several threads.
    posts_ = std::make_shared<std::atomic<int>>(0);
    auto posts = posts_;
    engine_.post_sync_change = [posts](int task) {
      // Only task 1 is accepted here, so a case that wakes another task has to install its own
      // callback through wake().
      EXPECT_EQ(task, 1);
      ++*posts;
      return true;
    };
    handed_ = std::make_unique<commands_handed>(engine_);
  }
  void TearDown() override {
    handed_.reset();
    StoreTest::TearDown();
  }
  // Another engine in place of the fixture's, for one case.
  void wake(std::function<bool(int task)> post) {
    // Assigning over a live handed_ would construct the new handle before destroying the old one.
    // Resetting first keeps the two from overlapping.
    handed_.reset();
    engine_.post_sync_change = std::move(post);
    handed_ = std::make_unique<commands_handed>(engine_);
  }
  std::string db() const { return folderscache_db_path(); }
  // "<task>|<target>|<parent>|<type>|<event_count>" per row in id order.
  std::vector<std::string> table() const {
    std::vector<std::string> out;
    for (const auto& r : rows(db(), "SELECT task_id, target_id, parent_id, type, event_count FROM Changes ORDER BY id")) {
      out.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4]);
    }
    return out;
  }
  // A count of -1 is the in-memory form of a null event_count, so a change made without a count is
  // pending.
  static syncchange make(quint64 target, quint64 parent, quint32 type, qint32 count = -1) {
    syncchange c;
    c.set_target_id(target);
    c.set_parent_id(parent);
    c.set_type(type);
    c.set_event_count(count);
    return c;
  }
  std::shared_ptr<std::atomic<int>> posts_;
  commands_double engine_;
  // Built from engine_ and declared after it: members are destroyed in reverse order, so the
  // handle goes first even if TearDown did not reset it.
  std::unique_ptr<commands_handed> handed_;
};

}  // namespace

TEST_F(SyncChangesTest, SameChangeIsStoredOnce) {
  const qint64 id = store_->addSyncChange(1, 100, 10, 0x060E);
  EXPECT_GT(id, 0);
  // The second identical add returns 0 and not the existing id, so a caller can tell from the
  // result that no row was inserted. The type 0x060E shows up as 1550 in the row below.
  EXPECT_EQ(store_->addSyncChange(1, 100, 10, 0x060E), 0);
  EXPECT_EQ(table(), (std::vector<std::string>{"1|100|10|1550|<null>"}));
  // Another task or another type is another change; ids only grow.
  const qint64 id2 = store_->addSyncChange(2, 100, 10, 0x060E);
  const qint64 id3 = store_->addSyncChange(1, 100, 10, 0x0010);
  EXPECT_GT(id2, id);
  EXPECT_GT(id3, id2);
}

TEST_F(SyncChangesTest, ListAddsOnlyTheNewChanges) {
  ASSERT_GT(store_->setEventCount(store_->addSyncChange(1, 100, 10, 0x10), 4) ? 1 : 0, 0);
  // The parent is not part of what makes a change the same: 99 here against the stored 10 still
  // counts as a duplicate. The stored row keeps its parent 10 and its count 4.
  syncchange old = make(100, 99, 0x10);  // same task, target and type as the stored one
  syncchange fresh = make(200, 100, 0x0200, 0);
  // The count 5 given here is not kept: the row is expected with a null count and so starts as
  // pending, while the 0 of the change before it is stored as 0.
  syncchange pending = make(300, 100, 0x0101, 5);
  EXPECT_TRUE(store_->addSyncChange(1, QList<syncchange*>{&old, &fresh, &pending}));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|100|10|16|4", "1|200|100|512|0", "1|300|100|257|<null>"}));

  EXPECT_FALSE(store_->addSyncChange(1, QList<syncchange*>{}));
  EXPECT_FALSE(store_->addSyncChange(1, QList<syncchange*>{&fresh, nullptr}));
  EXPECT_EQ(count(db(), "Changes"), 3);
}

TEST_F(SyncChangesTest, ReplacingKeepsExactlyTheListOrNothing) {
  store_->addSyncChange(1, 100, 10, 0x10);
  store_->addSyncChange(2, 101, 10, 0x10);
  const auto before = table();

  EXPECT_FALSE(store_->setSyncChanges(1, QList<syncchange*>{}));
  EXPECT_EQ(table(), before);
  // Two changes with the same target and type cannot both be stored: nothing changes.
  syncchange a = make(500, 50, 0x0101);
  // Only the parent differs from the change before, 51 against 50, so both would take the same
  // place under task 3. The first one must not stay behind when the second fails.
  syncchange a2 = make(500, 51, 0x0101);
  EXPECT_FALSE(store_->setSyncChanges(3, QList<syncchange*>{&a, &a2}));
  EXPECT_EQ(table(), before);

  syncchange b = make(600, 60, 0x4040, 3);
  EXPECT_TRUE(store_->setSyncChanges(3, QList<syncchange*>{&a, &b}));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|100|10|16|<null>", "2|101|10|16|<null>",
                                               "3|500|50|257|<null>", "3|600|60|16448|3"}));
  // Replacing a task's changes leaves the other tasks' changes alone.
  syncchange c = make(700, 70, 0x0200, 0);
  // Task 1's old row is deleted and the new one gets a higher id than the rows of tasks 2 and 3,
  // so it comes last in the id order of table().
  EXPECT_TRUE(store_->setSyncChanges(1, QList<syncchange*>{&c}));
  EXPECT_EQ(table(), (std::vector<std::string>{"2|101|10|16|<null>", "3|500|50|257|<null>",
                                               "3|600|60|16448|3", "1|700|70|512|0"}));
}

TEST_F(SyncChangesTest, ReadsBackStatesIdsAndOrder) {
  // 2^40 + 5 does not fit in 32 bits, so an id cut short anywhere on the way to the table and back
  // would show. The parent of all one bits checks the same for the top bit.
  const quint64 big = (quint64(1) << 40) + 5;
  const qint64 id1 = store_->addSyncChange(1, big, static_cast<quint64>(-1), 0x070F);
  const qint64 id2 = store_->addSyncChange(1, 7, 8, 0x0200);
  const qint64 id3 = store_->addSyncChange(2, 9, 8, 0x0010);
  store_->setEventCount(id2, 2);
  store_->setEventCount(id3, 0);

  QList<syncchange> mine;
  mine.append(syncchange());  // appended to, never cleared
  ASSERT_TRUE(store_->getSyncChanges(1, mine));
  // One default entry from before the call plus the two changes of task 1; the change of task 2 is
  // left out.
  ASSERT_EQ(mine.size(), 3);
  EXPECT_EQ(mine[1].id(), quint64(id1));
  EXPECT_EQ(mine[1].target_id(), big);
  EXPECT_EQ(mine[1].parent_id(), static_cast<quint64>(-1));
  EXPECT_EQ(mine[1].type(), 0x070Fu);
  EXPECT_EQ(mine[1].state(), syncchange::Pending);
  EXPECT_EQ(mine[1].event_count(), -1);
  EXPECT_EQ(mine[2].state(), syncchange::Running);
  EXPECT_EQ(mine[2].event_count(), 2);

  // The walk over every task, oldest first.
  std::vector<qint64> walked;
  syncchange c;
  quint64 last = 0;
  // The given id is an exclusive lower bound, so passing the id just read moves on by one row, and
  // starting from 0 finds the first. The last call returns false and leaves c as it was, which is
  // why the checks after the loop still see the change id3.
  while (store_->getNextSyncChange(last, c)) {
    walked.push_back(static_cast<qint64>(c.id()));
    last = c.id();
  }
  EXPECT_EQ(walked, (std::vector<qint64>{id1, id2, id3}));
  EXPECT_EQ(c.state(), syncchange::Finished);
  EXPECT_EQ(c.event_count(), 0);
  syncchange untouched = make(1, 2, 3);
  EXPECT_FALSE(store_->getNextSyncChange(static_cast<quint64>(id3), untouched));
  EXPECT_EQ(untouched.target_id(), 1u);
}

TEST_F(SyncChangesTest, UnfinishedMeansPendingOnly) {
  EXPECT_FALSE(store_->hasUnfinishedSyncChanges());
  const qint64 a = store_->addSyncChange(1, 1, 0, 0x10);
  const qint64 b = store_->addSyncChange(1, 2, 0, 0x10);
  EXPECT_TRUE(store_->hasUnfinishedSyncChanges());
  // A running change, here with 2 events left, does not count as unfinished any more than a
  // finished one does. Only a null count does.
  store_->setEventCount(a, 2);
  store_->setEventCount(b, 0);
  EXPECT_FALSE(store_->hasUnfinishedSyncChanges());
}

TEST_F(SyncChangesTest, CountingDownWakesTheEngineOnce) {
  const qint64 one = store_->addSyncChange(1, 1, 0, 0x10);
  const qint64 pending = store_->addSyncChange(1, 2, 0, 0x10);
  store_->setEventCount(one, 1);

  // The last argument asks for the check whether the count has reached zero. Without it the row
  // goes from 1 to 0 but the engine is not told.
  EXPECT_TRUE(store_->decrementEventCount(one, 1, false));
  EXPECT_EQ(rows(db(), "SELECT event_count FROM Changes WHERE id=" + std::to_string(one))[0][0], "0");
  EXPECT_EQ(posts_->load(), 0);  // no check, no wake-up

  store_->setEventCount(one, 1);
  EXPECT_TRUE(store_->decrementEventCount(one, 1, true));
  EXPECT_EQ(posts_->load(), 1);

  // A pending change has no count to lower: null stays null, the call still succeeds, and the
  // change is not mistaken for one that has just finished.
  EXPECT_TRUE(store_->decrementEventCount(pending, 1, true));
  EXPECT_EQ(rows(db(), "SELECT event_count FROM Changes WHERE id=" + std::to_string(pending))[0][0], "<null>");
  EXPECT_EQ(posts_->load(), 1);
}

TEST_F(SyncChangesTest, LastCountDownWakesTheChangesOwnTask) {
  std::atomic<int> woken{0};
  // The comma expression records the task and then returns true. Task 4 would fail the expectation
  // in the fixture's default callback.
  wake([&](int task) { return (woken = task, true); });
  const qint64 id = store_->addSyncChange(4, 1, 0, 0x10);
  store_->setEventCount(id, 1);
  EXPECT_TRUE(store_->decrementEventCount(id, 1, true));
  EXPECT_EQ(woken.load(), 4);
}

TEST_F(SyncChangesTest, ConcurrentCountDownsWakeTheEngineExactlyOnce) {
  const int events = 12;
  const qint64 id = store_->addSyncChange(1, 1, 0, 0x060E);
  store_->setEventCount(id, events);
  std::vector<std::thread> threads;
  for (int i = 0; i < events; ++i) {
    // Twelve threads take one each from a count of 12, so exactly one of them brings it to zero.
    // If lowering and checking were separate steps, several threads could see zero and post, or
    // none could.
    threads.emplace_back([&] { EXPECT_TRUE(store_->decrementEventCount(id, 1, true)); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(posts_->load(), 1);
  syncchange c;
  ASSERT_TRUE(store_->getNextSyncChange(0, c));
  EXPECT_EQ(c.state(), syncchange::Finished);
}

TEST_F(SyncChangesTest, EngineMayUseTheStoreWhileItIsWoken) {
  // An engine that reads the changes as soon as it is woken: the folderscache lock is free
  // by then, so the wake-up cannot wait on it.
  const qint64 id = store_->addSyncChange(1, 1, 0, 0x10);
  store_->setEventCount(id, 1);
  std::atomic<bool> read{false};
  wake([&](int) {
    syncchange c;
    read = cachemanager::getInstance()->getNextSyncChange(0, c);
    return true;
  });
  std::atomic<bool> done{false};
  // The count-down runs on its own thread so that a deadlock between the wake-up and the store
  // ends in a failed wait and does not hang the whole test run.
  std::thread t([&] {
    store_->decrementEventCount(id, 1, true);
    done = true;
  });
  const bool finished = testenv::wait_until([&] { return done.load(); }, 20000);
  if (!finished) {
    // Joining a stuck thread would block forever, and destroying a std::thread that is still
    // joinable ends the process, so it is detached before the failure is reported.
    t.detach();
    FAIL() << "the wake-up waited on the store";
  }
  t.join();
  EXPECT_TRUE(read.load());
}

TEST_F(SyncChangesTest, ResetPutsRunningChangesBack) {
  const qint64 a = store_->addSyncChange(1, 1, 0, 0x10);
  const qint64 b = store_->addSyncChange(1, 2, 0, 0x10);
  const qint64 c = store_->addSyncChange(1, 3, 0, 0x10);
  // Finished stays finished: a reset turns only the running count 2 back into null, and the 0 of
  // this row must survive it.
  store_->setEventCount(b, 0);
  store_->setEventCount(c, 2);
  (void)a;
  EXPECT_TRUE(store_->resetSyncChanges());
  EXPECT_EQ(table(), (std::vector<std::string>{"1|1|0|16|<null>", "1|2|0|16|0", "1|3|0|16|<null>"}));
}

TEST_F(SyncChangesTest, DeletesByIdAndByList) {
  const qint64 a = store_->addSyncChange(1, 1, 0, 0x10);
  const qint64 b = store_->addSyncChange(1, 2, 0, 0x10);
  const qint64 c = store_->addSyncChange(1, 3, 0, 0x10);
  const qint64 d = store_->addSyncChange(2, 4, 0, 0x10);
  EXPECT_TRUE(store_->deleteSyncChange(static_cast<quint64>(b)));
  // Deleting an empty list succeeds, unlike adding or replacing with one. An id that matches no
  // row, 9999 below, does not make the call fail either.
  EXPECT_TRUE(store_->deleteSyncChange(QList<quint64>{}));
  EXPECT_EQ(count(db(), "Changes"), 3);
  EXPECT_TRUE(store_->deleteSyncChange(QList<quint64>{quint64(a), quint64(d), 9999}));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|3|0|16|<null>"}));
  (void)c;
  // Many changes and ids at once.
  std::vector<syncchange> changes;
  for (int i = 0; i < 450; ++i) changes.push_back(make(quint64(1000 + i), 0, 0x10));
  QList<syncchange*> list;
  // The pointers are taken only once the vector is full, since a push_back that reallocates would
  // leave earlier ones dangling.
  for (auto& ch : changes) list.append(&ch);
  ASSERT_TRUE(store_->setSyncChanges(5, list));
  ASSERT_EQ(count(db(), "Changes"), 451);  // task 1's change stays
  QList<syncchange> stored;
  ASSERT_TRUE(store_->getSyncChanges(5, stored));
  QList<quint64> many;
  // Skips the last of the 450 stored changes, so the one with target 1000 + 449 = 1449 must be
  // left.
  for (int i = 0; i < 449; ++i) many.append(stored[i].id());
  EXPECT_TRUE(store_->deleteSyncChange(many));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|3|0|16|<null>", "5|1449|0|16|<null>"}));
}

TEST_F(SyncChangesTest, UnopenableFileGivesEmptyResults) {
  cachemanager::dropInstance();
  ::unlink(folderscache_db_path().c_str());
  // A directory at the database path cannot be opened as a database by SQLite. The old file has to
  // be unlinked first, because mkdir fails on an existing path, and the instance is dropped so
  // that a new one meets the directory.
  ASSERT_EQ(::mkdir(folderscache_db_path().c_str(), 0700), 0);
  store_ = cachemanager::getInstance();
  syncchange c = make(1, 2, 3);
  QList<syncchange> out;
  EXPECT_EQ(store_->addSyncChange(1, 1, 0, 0x10), 0);
  EXPECT_FALSE(store_->addSyncChange(1, QList<syncchange*>{&c}));
  EXPECT_FALSE(store_->setSyncChanges(1, QList<syncchange*>{&c}));
  EXPECT_FALSE(store_->getSyncChanges(1, out));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_FALSE(store_->getNextSyncChange(0, c));
  EXPECT_FALSE(store_->hasUnfinishedSyncChanges());
  EXPECT_FALSE(store_->decrementEventCount(1, 1, true));
  EXPECT_FALSE(store_->resetSyncChanges());
  EXPECT_EQ(posts_->load(), 0);
}

TEST_F(SyncChangesTest, ListOperationsLogEveryChange) {
  LogCapture log;
  store_->addSyncChange(1, 100, 10, 0x10);
  syncchange old = make(100, 10, 0x10);
  syncchange fresh = make(200, 100, 0x060E);
  EXPECT_TRUE(store_->addSyncChange(1, QList<syncchange*>{&old, &fresh}));
  std::string text = log.text();
  EXPECT_NE(text.find("Nouveau changement de synchro, " + old.to_string(true).toStdString()), std::string::npos);
  EXPECT_NE(text.find("Nouveau changement de synchro, " + fresh.to_string(true).toStdString()), std::string::npos);
  // The lines come from the list call, one per entry, and include the change that was already
  // stored. The single add before it is captured too but writes no such line.
  EXPECT_EQ(log.count("Nouveau changement de synchro"), 2);
  EXPECT_FALSE(store_->addSyncChange(1, QList<syncchange*>{}));
  EXPECT_EQ(log.count("Nouveau changement de synchro"), 2);

  // The replacement line is written with its count even when the empty list is then refused.
  EXPECT_FALSE(store_->setSyncChanges(1, QList<syncchange*>{}));
  EXPECT_EQ(log.count("Remplacement changements de synchro, nombre=0"), 1);
  EXPECT_TRUE(store_->setSyncChanges(1, QList<syncchange*>{&fresh}));
  EXPECT_EQ(log.count("Remplacement changements de synchro, nombre=1"), 1);
  EXPECT_EQ(log.count("Nouveau changement de synchro"), 3);
}

TEST_F(SyncChangesTest, UnopenableFileIsNamedInTheLog) {
  cachemanager::dropInstance();
  ::unlink(folderscache_db_path().c_str());
  ASSERT_EQ(::mkdir(folderscache_db_path().c_str(), 0700), 0);
  store_ = cachemanager::getInstance();
  LogCapture log;
  syncchange c = make(1, 2, 3);
  EXPECT_FALSE(store_->decrementEventCount(1, 1, true));
  EXPECT_FALSE(store_->setSyncChanges(1, QList<syncchange*>{&c}));
  const std::string text = log.text();
  EXPECT_NE(text.find("[CCH] Impossible de trouver la base de donnee pour decrementEventCount."), std::string::npos);
  EXPECT_NE(text.find("[CCH] Impossible de trouver la base de donnee pour setSyncChanges."), std::string::npos);
  // The missing database is noticed before the replacement is announced, so the log does not claim
  // a replacement that never began.
  EXPECT_EQ(text.find("Remplacement changements"), std::string::npos);
}
