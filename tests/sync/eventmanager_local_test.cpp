#include <gtest/gtest.h>

#include <QFileInfo>

#include <thread>
#include <vector>

#include "../core/logcapture.h"
#include "enginedriver.h"
#include "platformtask_fixture.h"
#include "engineclock.h"
#include "locks/pathlockmanager.h"
#include "records/enginecommands.h"
#include "api/apimanager.h"
#include "synctest.h"
#include "testenv.h"

namespace {

enginedriver::options frozen_clock() {
  enginedriver::options o;
  o.manual_clock = true;
  return o;
}

LocalEvent local(const std::string& path, qint32 type, quint8 origin = LocalOriginWatcher) {
  LocalEvent e(origin);
  e.setType(type);
  e.setSource(path);
  e.isFile = true;
  return e;
}

std::vector<std::pair<std::string, qint32>> queued(EventManager* em) {
  std::vector<std::pair<std::string, qint32>> out;
  for (const auto& e : em->localEvents()) out.emplace_back(e->source, e->type);
  return out;
}

using queue = std::vector<std::pair<std::string, qint32>>;

}  // namespace

TEST(EventManagerLocal, one_queued_event_per_path_and_type) {
  enginedriver::driver d(frozen_clock());
  EventManager* em = d.start_manager();
  em->addLocalEvent(local("/s/a.txt", LocalAdd));
  em->addLocalEvent(local("/s/a.txt", LocalAdd));
  em->addLocalEvent(local("/s/a.txt", LocalDelete));  // another type of the same path is queued
  em->addLocalEvent(local("/s/.12.fwd_cache", LocalDelete));  // markers never reach the queue
  EXPECT_EQ(queued(em), (queue{{"/s/a.txt", LocalAdd}, {"/s/a.txt", LocalDelete}}));

  // Many threads reporting the same change at once still leave one.
  std::vector<std::thread> watchers;
  for (int i = 0; i < 8; ++i)
    watchers.emplace_back([em] {
      for (int n = 0; n < 50; ++n) em->addLocalEvent(local("/s/b.txt", LocalModify));
    });
  for (auto& t : watchers) t.join();
  EXPECT_EQ(queued(em).size(), 3u);

  // The lower libraries reach the same queue through the hook.
  engine_commands::get().addLocalEvent(local("/s/c.txt", LocalAdd));
  EXPECT_EQ(queued(em).back(), std::make_pair(std::string("/s/c.txt"), qint32(LocalAdd)));

  // Once handed to the local thread, the same change is queued again, at the tail; a
  // requeued or head-pushed event counts as queued like any other.
  auto head = em->takeNextLocalEvent();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->source, "/s/a.txt");
  em->addLocalEvent(local("/s/a.txt", LocalAdd));
  em->addLocalEvent(local("/s/b.txt", LocalModify));  // still queued
  // A deletion still queued, but a creation queued after it: a new deletion is another item's.
  em->addLocalEvent(local("/s/a.txt", LocalDelete));
  EXPECT_EQ(queued(em), (queue{{"/s/a.txt", LocalDelete},
                               {"/s/b.txt", LocalModify},
                               {"/s/c.txt", LocalAdd},
                               {"/s/a.txt", LocalAdd},
                               {"/s/a.txt", LocalDelete}}));
  const auto requeued = QSharedPointer<LocalEvent>::create(local("/s/r.txt", LocalModify));
  em->requeueLocalEvents({requeued});
  em->pushFrontLocalEvent(local("/s/h.txt", LocalDelete));
  em->addLocalEvent(local("/s/r.txt", LocalModify));
  em->addLocalEvent(local("/s/h.txt", LocalDelete));
  EXPECT_EQ(queued(em).size(), 7u);
  while (em->takeNextLocalEvent()) {
  }
  em->addLocalEvent(local("/s/b.txt", LocalModify));
  EXPECT_EQ(queued(em), (queue{{"/s/b.txt", LocalModify}}));

  // A folder's creation waits while a creation of its path, plain or forced, is queued and not
  // handled yet; another type of the path, or a creation taken off the queue, does not count.
  em->addLocalEvent(local("/s/made", LocalForcedAdd));
  em->addLocalEvent(local("/s/new", LocalAdd));
  em->addLocalEvent(local("/s/gone", LocalDelete));
  EXPECT_TRUE(em->isCreationWaiting("/s/made"));
  EXPECT_TRUE(em->isCreationWaiting("/s/new"));
  EXPECT_FALSE(em->isCreationWaiting("/s/gone"));
  EXPECT_FALSE(em->isCreationWaiting("/s/b.txt"));
  EXPECT_FALSE(em->isCreationWaiting("/s/ne"));
  em->localEvents().at(2)->setTreated(true);
  EXPECT_FALSE(em->isCreationWaiting("/s/new"));
  while (em->takeNextLocalEvent()) {
  }
  EXPECT_FALSE(em->isCreationWaiting("/s/made"));
}

TEST(EventManagerLocal, requeue_puts_moves_first_and_skips_settled_events) {
  enginedriver::driver d(frozen_clock());
  EventManager* em = d.start_manager();
  em->addLocalEvent(local("/s/q.txt", LocalAdd));
  auto mv = QSharedPointer<LocalEvent>::create(local("/s/m", LocalMove));
  auto done = QSharedPointer<LocalEvent>::create(local("/s/done.txt", LocalAdd));
  done->setTreated(true);
  auto del = QSharedPointer<LocalEvent>::create(local("/s/d.txt", LocalDelete));
  em->requeueLocalEvents({del, done, nullptr, mv});
  em->pushFrontLocalEvent(local("/s/first", LocalLock));
  EXPECT_EQ(queued(em), (queue{{"/s/first", LocalLock}, {"/s/m", LocalMove}, {"/s/q.txt", LocalAdd}, {"/s/d.txt", LocalDelete}}));
}

// Changes the engine makes itself are announced first; the watcher's echo of each is dropped
// once.
TEST(EventManagerLocal, an_own_change_absorbs_exactly_one_echo) {
  platformtask::sync_task t(frozen_clock());
  t.d.load_trees(t.task);
  const qint64 dl = t.d.add_folder(t.task, "dl");
  t.d.add_synced_file(t.task, dl, "dl/new.txt", "downloaded");
  t.d.add_synced_file(t.task, t.remote_root, "up.txt", "uploaded");
  EventManager* em = t.d.start_manager();
  pathlockmanager* locks = pathlockmanager::get_instance();

  // Deletions (and every type from 2 on) are dropped whatever the path's locks: one per change.
  em->addOwnChange(local("/s/gone.txt", LocalDelete, LocalOriginOwnChange));
  em->addOwnChange(local("/s/gone.txt", LocalDelete, LocalOriginOwnChange));
  for (int i = 0; i < 3; ++i) {
    em->addLocalEvent(local("/s/gone.txt", LocalDelete));
    if (i < 2) {
      EXPECT_TRUE(queued(em).empty()) << i;  // absorbed, the queue stays empty
    }
  }
  EXPECT_EQ(queued(em), (queue{{"/s/gone.txt", LocalDelete}}));
  EXPECT_TRUE(em->ownChangeEvents().isEmpty());

  // An add echo only while a transfer holds the path (or a folder above it) and the file is what
  // the trees record of it...
  const auto in_task = [&](const std::string& relative, qint32 type, quint8 origin = LocalOriginWatcher) {
    LocalEvent e = local(t.at(relative), type, origin);
    e.setTaskId(t.task);
    return e;
  };
  ASSERT_TRUE(locks->lock(t.at("dl"), pathlockmanager::download));
  em->addOwnChange(in_task("dl/new.txt", LocalAdd, LocalOriginOwnChange));
  em->addLocalEvent(in_task("dl/new.txt", LocalAdd));
  ASSERT_TRUE(locks->lock(t.at("up.txt"), pathlockmanager::upload));
  em->addOwnChange(in_task("up.txt", LocalModify, LocalOriginOwnChange));
  em->addLocalEvent(in_task("up.txt", LocalModify));
  // ...or while its dates were written in the last 5 s.
  locks->mark_timestamp_synced("/s/dated.txt");
  em->addOwnChange(local("/s/dated.txt", LocalAdd, LocalOriginOwnChange));
  engineclock::testing::advance(5000);
  em->addLocalEvent(local("/s/dated.txt", LocalAdd));
  EXPECT_EQ(queued(em).size(), 1u);
  // While the transfer holds it, a file the trees do not record as it is may be the user's: one
  // written over, or one the transfer has not recorded yet.
  ASSERT_TRUE(testenv::write_file(t.at("dl/new.txt"), "written over"));
  em->addOwnChange(in_task("dl/new.txt", LocalAdd, LocalOriginOwnChange));
  em->addLocalEvent(in_task("dl/new.txt", LocalAdd));
  EXPECT_EQ(queued(em).back(), std::make_pair(t.at("dl/new.txt"), qint32(LocalAdd)));
  ASSERT_TRUE(testenv::write_file(t.at("dl/other.txt"), "not recorded"));
  em->addOwnChange(in_task("dl/other.txt", LocalAdd, LocalOriginOwnChange));
  em->addLocalEvent(in_task("dl/other.txt", LocalAdd));
  EXPECT_EQ(queued(em).back(), std::make_pair(t.at("dl/other.txt"), qint32(LocalAdd)));
  EXPECT_EQ(queued(em).size(), 3u);

  // Otherwise it is the user's own action: it passes, and the announced change is used up.
  ASSERT_TRUE(locks->lock("/s/worker.txt", pathlockmanager::event_worker));
  em->addOwnChange(local("/s/worker.txt", LocalAdd, LocalOriginOwnChange));
  em->addLocalEvent(local("/s/worker.txt", LocalAdd));
  EXPECT_EQ(queued(em).back(), std::make_pair(std::string("/s/worker.txt"), qint32(LocalAdd)));
  EXPECT_TRUE(em->ownChangeEvents().isEmpty());

  // A change withdrawn because it did not happen absorbs nothing.
  em->addOwnChange(local("/s/never.txt", LocalDelete, LocalOriginOwnChange));
  em->removeOwnChange(local("/s/never.txt", LocalDelete));
  em->addLocalEvent(local("/s/never.txt", LocalDelete));
  EXPECT_EQ(queued(em).back(), std::make_pair(std::string("/s/never.txt"), qint32(LocalDelete)));
}

TEST(EventManagerLocal, own_changes_expire_after_a_minute) {
  platformtask::sync_task t(frozen_clock());
  t.d.load_trees(t.task);
  t.d.add_synced_file(t.task, t.remote_root, "dl.bin", "downloaded");
  EventManager* em = t.d.start_manager();
  const std::string path = t.at("dl.bin");
  ASSERT_TRUE(pathlockmanager::get_instance()->lock(path, pathlockmanager::download));
  const auto in_task = [&](quint8 origin) {
    LocalEvent e = local(path, LocalAdd, origin);
    e.setTaskId(t.task);
    return e;
  };

  // The transfer code announces through its hook, as the download will.
  engine_commands::get().addOwnChange(in_task(LocalOriginOwnChange));
  engineclock::testing::advance(59000);
  em->addLocalEvent(in_task(LocalOriginWatcher));
  EXPECT_TRUE(queued(em).empty());

  em->addOwnChange(in_task(LocalOriginOwnChange));
  engineclock::testing::advance(61000);
  const LocalEvent late = in_task(LocalOriginWatcher);
  em->addLocalEvent(late);
  EXPECT_EQ(queued(em).size(), 1u);
  EXPECT_TRUE(em->ownChangeEvents().isEmpty());
  const std::string text = t.log.text();
  EXPECT_TRUE(synctest::logged(text, 1, "[RmtE] Evenement retiré par contre-evenement, type=add_file id=W-"));
}

// The memory of what the engine wrote at a path ends when the path leaves its place: below a
// folder moved or deleted by anyone, and at the path itself when the user moved or deleted it.
// The engine's own move keeps it at the path, where the engine may be writing again (the
// download that follows a conflict copy).
TEST(EventManagerLocal, the_memory_of_the_engines_writes_ends_where_a_path_left) {
  enginedriver::driver d(frozen_clock());
  EventManager* em = d.start_manager();
  auto sources = [&] {
    std::vector<std::pair<std::string, qint32>> out;
    for (const auto& own : em->ownChangeEvents()) out.emplace_back(own->source, own->type);
    return out;
  };
  for (const char* p : {"/s/B", "/s/B/c.txt", "/s/B/D/e.txt", "/s/Bee.txt", "/s/f.txt"}) {
    em->addOwnChange(local(p, LocalAdd, LocalOriginOwnChange));
    em->addOwnChange(local(p, LocalModify, LocalOriginOwnChange));
  }
  em->addOwnChange(local("/s/B/g.txt", LocalDelete, LocalOriginOwnChange));  // deletions are kept
  em->addOwnChange(local("/s/f.txt", LocalMove, LocalOriginOwnChange));

  em->addLocalEvent(local("/s/f.txt", LocalMove));  // the engine's own move: its echo
  em->addLocalEvent(local("/s/B", LocalMove));      // the user's
  EXPECT_EQ(queued(em), (queue{{"/s/B", LocalMove}}));
  EXPECT_EQ(sources(), (queue{{"/s/Bee.txt", LocalAdd},
                              {"/s/Bee.txt", LocalModify},
                              {"/s/f.txt", LocalAdd},
                              {"/s/f.txt", LocalModify},
                              {"/s/B/g.txt", LocalDelete}}));
  em->addLocalEvent(local("/s/Bee.txt", LocalDelete));  // the user's deletion
  em->addLocalEvent(local("/s/Bee.txt", LocalAdd));     // a new file there is the user's too
  EXPECT_EQ(queued(em).back(), std::make_pair(std::string("/s/Bee.txt"), qint32(LocalAdd)));
  EXPECT_EQ(sources(), (queue{{"/s/f.txt", LocalAdd}, {"/s/f.txt", LocalModify}, {"/s/B/g.txt", LocalDelete}}));
}

// After an upload or a folder creation the platform's first modification event of the object
// within 300 s is the program's own echo; only this account's events count as echoes.
TEST(EventManagerLocal, echo_table_absorbs_one_own_modification_within_the_window) {
  enginedriver::driver d(frozen_clock());
  EventManager* em = d.start_manager();
  const std::string me = apimanager::instance()->get_account_infos().id;  // the double's "ada"
  ASSERT_FALSE(me.empty());

  em->ignoreObject(42, true);
  EXPECT_FALSE(em->isIgnoredObject(42, true, "someone-else"));  // another user's edit is real
  EXPECT_FALSE(em->isIgnoredObject(42, false, me));             // a folder of the same id is not it
  EXPECT_TRUE(em->isIgnoredObject(42, true, me));
  EXPECT_FALSE(em->isIgnoredObject(42, true, me));              // the second one is handled

  engine_commands::get().ignoreObject(43, false);
  engineclock::testing::advance(300000);
  EXPECT_TRUE(em->isIgnoredObject(43, false, me));  // the window's last millisecond
  em->ignoreObject(44, true);
  engineclock::testing::advance(300001);
  EXPECT_FALSE(em->isIgnoredObject(44, true, me));  // expired, and removed with it
  em->ignoreObject(44, true);
  em->ignoreObject(44, true);  // a second record renews the window, no second echo
  EXPECT_TRUE(em->isIgnoredObject(44, true, me));
  EXPECT_FALSE(em->isIgnoredObject(44, true, me));
}

TEST(EventManagerLocal, removed_marker_file_is_announced_then_deleted) {
  enginedriver::driver d(frozen_clock());
  EventManager* em = d.start_manager();
  const std::string dir = testenv::make_temp_dir("task");
  const std::string marker = dir + "/.12.fwd_cache";
  ASSERT_TRUE(testenv::write_file(marker, ""));
  em->removeCacheFile(QString::fromStdString(marker));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(marker)));
  // The folder's modification that the deletion causes is announced as the engine's own.
  const auto own = em->ownChangeEvents();
  ASSERT_EQ(own.size(), 1);
  EXPECT_EQ(own[0]->source, dir);
  EXPECT_EQ(own[0]->type, LocalModify);
  EXPECT_EQ(own[0]->origin, LocalOriginOwnChange);
  EXPECT_EQ(own[0]->timestamp, engineclock::epoch_ms());
}

// The engine moved a file (the platform moved it) and the user wrote it at its new place at once:
// the watcher may report both as the one move, which is the engine's echo. The new content is
// the user's and goes up; an unchanged file brings nothing.
TEST(EventManagerLocal, a_write_reported_inside_the_echo_of_the_engines_move_is_kept) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "written after the move" : "as moved");
    platformtask::sync_task t;
    t.d.load_trees(t.task);
    const qint64 folder = t.d.add_folder(t.task, "C");
    t.d.add_synced_file(t.task, folder, "C/c.txt", "from the platform");
    EventManager* em = t.d.start_manager();
    LocalEvent own = local(t.at("c.txt"), LocalMove, LocalOriginOwnChange);
    own.setTaskId(t.task);
    em->addOwnChange(own);
    if (written) { ASSERT_TRUE(testenv::write_file(t.at("C/c.txt"), "the user's bytes!")); }  // same size
    LocalEvent moved = local(t.at("c.txt"), LocalMove);
    moved.setDestination(t.at("C/c.txt"));
    moved.setTaskId(t.task);
    em->addLocalEvent(moved);
    EXPECT_TRUE(em->ownChangeEvents().isEmpty());
    EXPECT_EQ(queued(em), (written ? queue{{t.at("C/c.txt"), LocalAdd}} : queue{}));
  }
}

// Two renames of one place to a conflict name, each noted with the name it takes (a second item
// set aside there before the watcher reported the first): withdrawing the note of the one that
// failed leaves the other's, whose report is still the engine's echo and the user's move of the
// item to the withdrawn name is not.
TEST(EventManagerLocal, a_withdrawn_move_note_leaves_the_note_of_another_move_of_that_place) {
  enginedriver::driver d(frozen_clock());
  EventManager* em = d.start_manager();
  const auto move = [](const std::string& to, quint8 origin) {
    LocalEvent e = local("/s/x.txt", LocalMove, origin);
    e.setDestination(to);
    return e;
  };
  em->addOwnChange(move("/s/x (1).txt", LocalOriginOwnChange));
  em->addOwnChange(move("/s/x (2).txt", LocalOriginOwnChange));
  em->removeOwnChange(move("/s/x (2).txt", LocalOriginOwnChange));
  ASSERT_EQ(em->ownChangeEvents().size(), 1);
  EXPECT_EQ(em->ownChangeEvents().at(0)->destination, "/s/x (1).txt");
  em->addLocalEvent(move("/s/x (1).txt", LocalOriginWatcher));
  EXPECT_TRUE(queued(em).empty());
  em->addLocalEvent(move("/s/x (2).txt", LocalOriginWatcher));
  EXPECT_EQ(queued(em), (queue{{"/s/x.txt", LocalMove}}));
}
