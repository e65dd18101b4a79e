/*
 * Checks how a queue of remote events is thinned before the first pass over it, and what that does
 * to the stored event numbers. Simplifying edits the queue in place and returns the dropped
 * events, while the rows of dropped platform events are deleted and a processed row is stored for
 * a task whose initial sync is done. The table-driven test compares queue and rows for each case;
 * the others cover events without a number, an empty queue, and the event counts that presync logs
 * before and after. The helpers build events and read the rows back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "../core/logcapture.h"
#include "enginedriver.h"
#include "startup/presyncsimplifier.h"
#include "store/cachemanager.h"
#include "synctest.h"

namespace {

using Events = presyncsimplifier::RemoteEvents;

// An id of 0 makes an engine-generated event; any other id makes a platform one.
QSharedPointer<RemoteEventEntity> ev(qint64 id, quint32 type, qint64 object, qint64 parent) {
  auto e = QSharedPointer<RemoteEventEntity>::create(id ? RemoteOriginPlatform : RemoteOriginGenerated);
  e->eventId = id;
  e->setType(type);
  e->objectId = object;
  e->parentId = parent;
  e->taskId = 1;
  return e;
}

std::set<qint64> stored_ids(int task) {
  std::set<qint64> ids;
  for (const auto& r : cachemanager::getInstance()->getEventNumbers(task)) ids.insert(r.eventId);
  return ids;
}

// The cancelled field of a stored row serves as its processed flag. False also means that no row
// with this id exists.
bool stored_processed(int task, qint64 id) {
  for (const auto& r : cachemanager::getInstance()->getEventNumbers(task))
    if (r.eventId == id) return r.cancelled;
  return false;
}

}  // namespace

// Each case: the queue (older first), the event ids that survive, the rows deleted and the id
// stored as processed afterwards.
TEST(PresyncSimplifier, the_last_word_on_each_file_survives_and_the_dropped_rows_go) {
  struct kase {
    const char* name;
    std::vector<QSharedPointer<RemoteEventEntity>> queue;
    std::vector<qint64> survivors;
    std::vector<qint64> deleted_rows;
    std::vector<qint64> processed;  // one per pass that dropped a platform event
  };
  // These ids do not fit in 32 bits, so they must pass through as 64-bit values.
  const qint64 A = 0x100000001LL, B = 0x100000002LL, F = 0x100000010LL, G = 0x100000011LL;
  // In "three deletions" one pass drops 5 and 7 and stores only 7, leaving rows 7 and 9. In "del,
  // del, add" the deletion pass drops 30 and the delete-add pass drops 31, so each stores its own
  // id. Order and parent both count: an add followed by a deletion stays, and so does a deletion
  // in A followed by an add in B.
  std::vector<kase> cases = {
      {"lock and unlock", {ev(10, RemoteLock, F, A), ev(11, RemoteUnlock, F, A)}, {}, {10, 11}, {11}},
      {"three deletions", {ev(5, RemoteDelFile, F, A), ev(7, RemoteDelFile, F, A), ev(9, RemoteDelFile, F, A)},
       {9}, {5, 7}, {7}},
      {"a move is not a pair", {ev(5, RemoteDelFile, F, A), ev(6, RemoteAddFile, F, B)}, {5, 6}, {}, {}},
      {"creation then deletion", {ev(20, RemoteAddFile, F, A), ev(21, RemoteDelFile, F, A)}, {20, 21}, {}, {}},
      {"del, del, add keeps the add",
       {ev(30, RemoteDelFile, F, A), ev(31, RemoteDelFile, F, A), ev(32, RemoteAddFile, F, A)}, {32}, {30, 31}, {30, 31}},
      {"two adds", {ev(40, RemoteAddFile, F, A), ev(41, RemoteAddFile, F, A)}, {41}, {40}, {40}},
      {"other files and types untouched",
       {ev(50, RemoteDelFile, F, A), ev(51, RemoteModFile, F, A), ev(52, RemoteAddDir, G, A),
        ev(53, RemoteDelFile, G, A)},
       {50, 51, 52, 53}, {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    enginedriver::driver d;
    // Two tasks that differ only in whether their initial sync is done, because a processed row is
    // expected for the first and not for the second.
    const int done = d.add_task(testenv::make_temp_dir("done"), 0x200000001LL, "none", true);
    const int pending = d.add_task(testenv::make_temp_dir("first"), 0x200000002LL, "none", false);
    std::set<qint64> seeded;
    for (const auto& e : c.queue) {
      // A copy is stored under the finished task, so the queued event itself keeps its own task
      // id.
      RemoteEventEntity row(*e);
      row.taskId = done;
      ASSERT_TRUE(cachemanager::getInstance()->addEventNumber(row, true));
      seeded.insert(e->eventId);
    }
    Events queue;
    for (const auto& e : c.queue) queue.append(e);
    const Events removed = presyncsimplifier::simplify(queue);

    std::vector<qint64> left;
    for (const auto& e : queue) left.push_back(e->eventId);
    EXPECT_EQ(left, c.survivors);
    // Each event must end up either in the queue or among the removed ones; for lock and unlock
    // that is 2 + 0.
    EXPECT_EQ(removed.size() + queue.size(), static_cast<int>(c.queue.size()));

    std::set<qint64> rows = stored_ids(done);
    std::set<qint64> expected = seeded;
    // Erase before insert: in "two adds" id 40 is in both lists, its row being deleted and then
    // stored again as processed, so it must end up in the expected set.
    for (qint64 id : c.deleted_rows) expected.erase(id);
    for (qint64 id : c.processed) expected.insert(id);
    EXPECT_EQ(rows, expected);
    for (qint64 id : c.processed) {
      // Where an id is both deleted and stored again, the set of ids looks the same as before, so
      // only this flag shows that the row was replaced.
      EXPECT_TRUE(stored_processed(done, id)) << id;
      // A task still in its initial sync gets no processed row.
      EXPECT_EQ(stored_ids(pending).count(id), 0u) << id;
    }
  }
}

// An engine-made deletion (id 0) that a platform deletion of the same file follows is dropped
// itself; another engine-made event earlier in the queue stays.
TEST(PresyncSimplifier, an_engine_made_event_is_dropped_by_identity) {
  enginedriver::driver d;
  d.add_task(testenv::make_temp_dir("done"), 0x200000001LL, "none", true);
  auto folder = ev(0, RemoteAddDir, 0x100000020LL, 0x100000001LL);
  auto own_delete = ev(0, RemoteDelFile, 0x100000010LL, 0x100000001LL);
  auto platform_delete = ev(5, RemoteDelFile, 0x100000010LL, 0x100000001LL);
  auto lock = ev(0, RemoteLock, 0x100000010LL, 0x100000001LL);  // no id: never a lock-pass drop
  // Three of these four events have id 0, so a removal that matched on id alone would take the
  // folder event and the lock along with the deletion.
  Events queue{folder, own_delete, platform_delete, lock};
  const Events removed = presyncsimplifier::simplify(queue);
  // The lists hold shared pointers, which compare by address, so this checks that the very same
  // objects survive in the same order.
  EXPECT_EQ(queue, (Events{folder, platform_delete, lock}));
  EXPECT_EQ(removed, Events{own_delete});
}

TEST(PresyncSimplifier, an_empty_queue_logs_zero_counts_and_changes_nothing) {
  LogCapture log;
  enginedriver::driver d;
  const int task = d.add_task(testenv::make_temp_dir("done"), 0x200000001LL, "none", true);
  Events queue;
  EXPECT_TRUE(presyncsimplifier::simplify(queue).isEmpty());
  // No pass dropped anything, so not even the finished task gets a processed row.
  EXPECT_TRUE(stored_ids(task).empty());
  const std::string text = log.text();
  for (const char* line : {"[DBG] Simplification des evenements LOCK - UNLOCK : 0",
                           "[DBG] Simplification des evenements DELETE - DELETE : 0",
                           "[DBG] Simplification des evenements ADD - ADD : 0",
                           "[DBG] Simplification des evenements DELETE - ADD : 0", "[DBG] 0 evenement(s) simplifie(s). ("})
    EXPECT_TRUE(synctest::logged(text, 2, line)) << line;
}

// Presync thins the queue before it counts what is left.
TEST(PresyncSimplifier, presync_counts_the_queue_after_the_simplification) {
  LogCapture log;
  enginedriver::driver d;
  d.add_task(testenv::make_temp_dir("done"), 0x200000001LL, "none", true);
  EventManager* em = d.start_manager();
  // Events 10 and 11 lock and unlock the same object 7 in folder 8, so they cancel out and the
  // logged count falls from 2 to 0.
  for (qint64 id : {10, 11}) em->appendRemoteEvent(ev(id, id == 10 ? RemoteLock : RemoteUnlock, 7, 8));
  d.presync();
  // Reaching the Sync phase means presync is over, so both count lines can be looked for in the
  // log.
  ASSERT_TRUE(d.wait_for_phase(Sync));
  const std::string text = log.peek();
  EXPECT_TRUE(synctest::logged(text, 2, "[NEvt] Demarrage de la pre-synchronisation : 2 evenements distants a traiter"));
  EXPECT_TRUE(synctest::logged(
      text, 2, "[NEvt] Demarrage de la pre-synchronisation : 0 evenements distants a traiter apres simplification"));
}
