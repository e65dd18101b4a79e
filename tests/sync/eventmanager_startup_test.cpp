/*
 * Covers two startup steps of the manager on local events: merging the add and delete of a folder
 * moved while the program was stopped into one move, and showing queued paths as syncing. The
 * merge test needs real directories and files, because the result depends on what is on disk,
 * while the recorded tree is played by a double answering from a small map. The overlay test
 * records the state callbacks instead. Events are shared pointers, so the merge's changes are read
 * from the test's own objects.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "../common/testenv.h"
#include "enginedriver.h"
#include "tasktreesdouble.h"
#include "fs/pathqueries.h"
#include "runtime/filehelpers.h"
#include "runtimedoubles.h"

namespace {

// The folder id is what pairs an addition with a deletion: folder 7 added at /A/New and deleted at
// /A/Old is one folder that moved.
QSharedPointer<LocalEvent> startup_event(LocalEventType type, bool isFile, const std::string& path, qint64 folderId,
                                         int task) {
  auto e = QSharedPointer<LocalEvent>::create(LocalOriginCacheComparison);
  e->setType(type);
  e->isFile = isFile;
  e->setSource(path);
  e->folderId = folderId;
  e->setTaskId(task);
  return e;
}

}  // namespace

TEST(StartupMerge, folder_moved_while_stopped_becomes_one_move_and_keeps_changed_files) {
  enginedriver::driver d;
  const std::string root = testenv::make_temp_dir("task");
  const int task = d.add_task(root, 100);
  EventManager* em = d.start_manager();
  // Parents come before children, since mkdir creates a single level and fails when the parent is
  // missing.
  for (const char* dir : {"/A", "/A/New", "/A/New/sub", "/A/NewSibling"}) ASSERT_EQ(::mkdir((root + dir).c_str(), 0755), 0);
  testenv::write_file(root + "/A/New/same.txt", "as recorded");
  testenv::write_file(root + "/A/New/changed.txt", "changed while stopped");
  testenv::write_file(root + "/A/NewSibling/x.txt", "x");

  // The local tree knows folder 7 at /A/Old, with the two files as they were.
  std::map<std::string, std::string> recorded = {
      {genericfilesystem::relative_path(root, root + "/A/Old/same.txt"), md5_file_hex(root + "/A/New/same.txt")},
      {genericfilesystem::relative_path(root, root + "/A/Old/changed.txt"), md5_hex("before", 6)},
  };
  trees_test::Answers h;
  h.get_root_path = [root](int) { return root; };
  // Only folder 7 has a recorded path. Folders 9 and 11 get an empty string, as the tree doesn't
  // know them.
  h.get_local_folder_path = [root](int, qint64 id) { return id == 7 ? root + "/A/Old" : std::string(); };
  // Files are recorded under the old folder, so /A/New/same.txt has to be looked up as
  // /A/Old/same.txt. Its hash there equals the one on disk, and the move covers it. For
  // changed.txt the record holds the hash of "before", so its event must stay open or the new
  // content would never be sent.
  h.get_file_hash_by_path = [recorded](int, const std::string& relative, bool remote) {
    auto it = recorded.find(relative);
    if (remote || it == recorded.end()) return std::make_pair(folderlistsmanager::unknown_path, std::string());
    return std::make_pair(folderlistsmanager::known_file, it->second);
  };
  // The answers capture the root and the map by value, so they don't depend on this test's local
  // variables.
  trees_test::hand(h);

  const auto added = startup_event(LocalAdd, false, root + "/A/New", 7, task);
  const auto removed = startup_event(LocalDelete, false, root + "/A/Old", 7, task);
  const auto same = startup_event(LocalAdd, true, root + "/A/New/same.txt", 7, task);
  const auto changed = startup_event(LocalAdd, true, root + "/A/New/changed.txt", 7, task);
  const auto sub = startup_event(LocalAdd, false, root + "/A/New/sub", 9, task);
  // "/A/NewSibling" begins with the same characters as "/A/New" without being inside it. A plain
  // prefix comparison would wrongly take this file as part of the moved folder.
  const auto sibling = startup_event(LocalAdd, true, root + "/A/NewSibling/x.txt", 7, task);
  // A folder of the moved one that moved on by itself: its deletion at the new place is closed.
  const auto movedOn = startup_event(LocalAdd, false, root + "/Else", 11, task);
  const auto leftBehind = startup_event(LocalDelete, false, root + "/A/New/gone-on", 11, task);
  // The event of same.txt comes before that of its folder, so the merge can't count on seeing the
  // folder first.
  em->mergeStartupMoves({same, added, removed, changed, sub, sibling, movedOn, leftBehind});

  EXPECT_EQ(added->type, LocalMove);
  EXPECT_EQ(added->source, root + "/A/Old");
  EXPECT_EQ(added->destination, root + "/A/New");
  struct row {
    const QSharedPointer<LocalEvent>& event;
    bool closed;
  } rows[] = {{removed, true},  {same, true},    {sub, true},       {changed, false},
              {sibling, false}, {added, false},  {leftBehind, true}, {movedOn, false}};
  for (const auto& r : rows) EXPECT_EQ(r.event->treated, r.closed) << r.event->source;

  // While the old folder is still there, nothing below the new one is closed.
  ASSERT_EQ(::mkdir((root + "/A/Old").c_str(), 0755), 0);
  // The content of same.txt still matches its record, yet its event stays open: with /A/Old on
  // disk, the new folder is an addition and its files have to be handled one by one.
  const auto again = startup_event(LocalAdd, false, root + "/A/New", 7, task);
  const auto below = startup_event(LocalAdd, true, root + "/A/New/same.txt", 7, task);
  em->mergeStartupMoves({again, below});
  EXPECT_EQ(again->type, LocalAdd);
  EXPECT_FALSE(below->treated);
  trees_test::hand();
}

TEST(StartupMerge, queued_and_scan_paths_are_shown_syncing) {
  enginedriver::driver d;
  const int task = d.add_task("/home/u/A", 100);
  EventManager* em = d.start_manager();
  std::mutex m;
  std::vector<std::string> shown;
  // Installed before anything is queued, so a path reported twice as state 2 would appear twice in
  // the list and fail the comparison.
  runtimetest::overlay_states().onSyncState = ([&](int t, const std::string& path, int state, bool notify) {
    std::lock_guard<std::mutex> g(m);
    if (t == task && state == 2 && notify) shown.push_back(path);
  });
  auto local = [&](const std::string& path) {
    LocalEvent e(LocalOriginWatcher);
    e.setType(LocalAdd);
    e.setSource(path);
    e.setTaskId(task);
    return e;
  };
  em->addLocalEvent(local("/home/u/A/a.txt"));
  // One backslash in the actual name, a legal character in a Linux file name. It must come back
  // unchanged, not turned into a separator.
  em->addLocalEvent(local("/home/u/A/back\\slash.txt"));
  em->addScanLocalEvent(local("/home/u/A/scan.txt"));
  em->parseOverlaysOfEvents();
  // The callback refers to local variables of this test, so it is removed before they go out of
  // scope.
  runtimetest::overlay_states().onSyncState = nullptr;
  EXPECT_EQ(shown, (std::vector<std::string>{"/home/u/A/a.txt", "/home/u/A/back\\slash.txt", "/home/u/A/scan.txt"}));
}
