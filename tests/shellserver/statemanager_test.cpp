// The overlay state store on real statescache.db files, its real publish thread and the
// recorded shell notifications.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../core/logcapture.h"
#include "engineclock.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "oscompat/shellnotify.h"
#include "runtime/overlaystates.h"
#include "statemanager.h"
#include "store/cachedb.h"
#include "store/cachemanager.h"
#include "store/synctype.h"
#include "testenv.h"
#include "tasktreesdouble.h"
#include "trees/foldertrees.h"

namespace {

constexpr int kTask = 1;
using states = std::pair<int, int>;

class StateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string home = testenv::make_temp_dir("states");
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    appfolders_internal::reset_migration_guard();
    cachemanager::dropInstance();
    cachemanager::getInstance();
    root = home + "/Sync";
    ::mkdir(root.c_str(), 0755);
    store = state_manager::instance();
    store->addTask(kTask, root);
    // The first pass after the start redraws every path twice; tests begin after it.
    store->flush();
    oscompat::shell::clear_recorded_notifications();
  }
  void TearDown() override {
    state_manager::destroyInstance();
    trees_test::hand();
    foldertrees::drop_instance();
    cachemanager::dropInstance();
    engineclock::testing::use_real_clock();
  }

  std::string at(const std::string& relative) const { return relative.empty() ? root : root + "/" + relative; }
  void make_dir(const std::string& relative) { ::mkdir(at(relative).c_str(), 0755); }
  void make_file(const std::string& relative) { ASSERT_TRUE(testenv::write_file(at(relative), "x")); }

  void set(const std::string& relative, int sync, bool notify = false) {
    store->setSyncState(kTask, at(relative), sync, notify);
  }
  // The states of a path, {0, 0} when the store doesn't know it.
  states lookup(const std::string& relative) {
    int sync = 0, lock = 0;
    if (!store->lookupState(kTask, at(relative), sync, lock)) return {0, 0};
    return {sync, lock};
  }

  // The state table, by path.
  std::map<std::string, states> rows(const std::string& table = "state") {
    std::map<std::string, states> out;
    sqlite3* db = cachedb::open_database(statescache_db_path());
    {
      cachedb::statement st(db, table == "state" ? "SELECT name, state, lockstate FROM state" : "SELECT * FROM syncdir");
      while (st.next_row())
        out[st.text(0)] = table == "state" ? states{std::stoi(st.text(1)), std::stoi(st.text(2))} : states{};
    }
    cachedb::close_database(db);
    return out;
  }
  // How many times the shell was asked to redraw exactly this path.
  static int redraws(const std::string& path) {
    int n = 0;
    for (const auto& c : oscompat::shell::recorded_notifications()) n += c.item1 == path;
    return n;
  }

  std::string root;
  state_manager* store = nullptr;
};

}  // namespace

TEST_F(StateStore, a_folder_takes_its_value_from_its_children) {
  struct row {
    const char* what;
    std::vector<int> children;  // set in this order
    int folder_first;           // the folder's own state set before its children (0: none)
    int expected;
  };
  const std::vector<row> cases = {
      {"a syncing child makes it syncing", {1, 2, 6}, 0, OverlaySyncing},
      {"a checked child makes it checked", {6, 1}, 0, OverlayChecked},
      {"otherwise the first child met decides", {6}, 0, OverlayError},
      {"skipped children do not count", {OverlayLocked, OverlayLocked}, 0, OverlayChecked},
      {"skipped children beside an error", {OverlayLocked, 6}, 0, OverlayError},
      {"an offline folder stays offline", {1, 1}, OverlayOffline, OverlayOffline},
      {"an offline folder does follow an error", {6}, OverlayOffline, OverlayError},
  };
  int n = 0;
  for (const row& c : cases) {
    const std::string folder = "case" + std::to_string(n++);
    if (c.folder_first) set(folder, c.folder_first);
    int child = 0;
    for (int s : c.children) set(folder + "/f" + std::to_string(child++), s);
    EXPECT_EQ(lookup(folder).first, c.expected) << c.what;
  }
}

// Deletions one after another take a folder's state from counts of its children kept between
// them: a change of state between two deletions, and a sub-folder's change that follows a
// deletion inside it, must reach the counts.
TEST_F(StateStore, deletions_one_after_another_leave_each_folder_the_state_of_its_remaining_children) {
  for (const char* f : {"d/f0", "d/f1", "d/f2", "d/f3", "d/f4", "d/sub/y"}) set(f, OverlayChecked);
  set("d/e", OverlayError);
  set("d/s", OverlaySyncing);
  set("d/sub/x", OverlaySyncing);
  auto drop = [&](const char* relative) { store->updatePath(kTask, at(relative), false); };
  struct step {
    const char* what;
    std::function<void()> act;
    int d, sub, root;  // 0: not checked
  };
  const std::vector<step> steps = {
      {"a checked file goes", [&] { drop("d/f0"); }, OverlaySyncing, OverlaySyncing, OverlaySyncing},
      {"one of two syncing children goes", [&] { drop("d/s"); }, OverlaySyncing, OverlaySyncing, OverlaySyncing},
      {"the sub-folder's last syncing child goes, and the sub-folder's change reaches its folder",
       [&] { drop("d/sub/x"); }, OverlayChecked, OverlayChecked, OverlayChecked},
      {"a child starts syncing between two deletions", [&] { set("d/f1", OverlaySyncing); }, OverlaySyncing, 0,
       OverlaySyncing},
      {"another child goes while that one syncs", [&] { drop("d/f2"); }, OverlaySyncing, 0, OverlaySyncing},
      {"the syncing child goes", [&] { drop("d/f1"); }, OverlayChecked, 0, OverlayChecked},
      {"the sub-folder empties", [&] { drop("d/sub/y"); }, OverlayChecked, OverlayChecked, OverlayChecked},
      {"a checked file goes beside the error", [&] { drop("d/f3"); }, OverlayChecked, 0, OverlayChecked},
      {"the last checked file goes", [&] { drop("d/f4"); }, OverlayChecked, 0, OverlayChecked},
      {"the sub-folder goes: the error is left", [&] { drop("d/sub"); }, OverlayError, 0, OverlayError},
      {"the error goes: nothing is left", [&] { drop("d/e"); }, OverlayChecked, 0, OverlayChecked},
  };
  for (const step& s : steps) {
    s.act();
    EXPECT_EQ(lookup("d").first, s.d) << s.what;
    if (s.sub) {
      EXPECT_EQ(lookup("d/sub").first, s.sub) << s.what;
    }
    EXPECT_EQ(lookup("").first, s.root) << s.what;
  }
  store->flush();
  const auto published = rows();
  ASSERT_TRUE(published.count(at("d")));
  EXPECT_EQ(published.at(at("d")).first, OverlayChecked);
  EXPECT_FALSE(published.count(at("d/sub")));
}

TEST_F(StateStore, syncing_reaches_the_root_and_the_final_state_is_recomputed_nearest_first) {
  set("a/b/f.txt", OverlaySyncing);
  set("a/x.txt", OverlaySyncing);
  for (const char* p : {"", "a", "a/b", "a/b/f.txt"}) EXPECT_EQ(lookup(p).first, OverlaySyncing) << p;

  // b follows f; a still has a syncing child, so the walk stops there.
  set("a/b/f.txt", OverlayChecked);
  EXPECT_EQ(lookup("a/b").first, OverlayChecked);
  EXPECT_EQ(lookup("a").first, OverlaySyncing);
  EXPECT_EQ(lookup("").first, OverlaySyncing);
  set("a/x.txt", OverlayChecked);
  EXPECT_EQ(lookup("a").first, OverlayChecked);
  EXPECT_EQ(lookup("").first, OverlayChecked);

  // A folder whose value does not change ends the recomputation: the root, set by hand, keeps
  // its state although its children would make it checked.
  set("", OverlayError);
  set("a/g.txt", OverlayChecked);
  EXPECT_EQ(lookup("a").first, OverlayChecked);
  EXPECT_EQ(lookup("").first, OverlayError);

  // The lock state alone recomputes nothing above the path.
  set("a", OverlayError);
  store->setLockState(kTask, at("a/h.txt"), 2, false);
  EXPECT_EQ(lookup("a/h.txt"), (states{OverlayLocked, 2}));
  EXPECT_EQ(lookup("a").first, OverlayError);
}

TEST_F(StateStore, the_same_state_set_again_redraws_at_once_only_once) {
  make_dir("d");
  make_file("d/f.txt");
  struct row {
    std::string relative;
    int state;
    int redraws_after_second;  // the root counts its first change as its redraw
  };
  for (const row& c : {row{"d/f.txt", OverlayError, 2}, row{"", OverlayOffline, 1}}) {
    const std::string path = at(c.relative);
    oscompat::shell::clear_recorded_notifications();
    set(c.relative, c.state, true);
    EXPECT_EQ(redraws(path), 0) << "the first change waits for the pass: " << path;
    store->flush();
    EXPECT_EQ(redraws(path), 1) << path;
    EXPECT_EQ(rows()[path], (states{c.state, 1})) << path;
    set(c.relative, c.state, true);
    EXPECT_EQ(redraws(path), c.redraws_after_second) << path;
    set(c.relative, c.state, true);
    store->flush();
    EXPECT_EQ(redraws(path), c.redraws_after_second) << path;
  }
}

TEST_F(StateStore, changes_of_one_path_between_passes_end_as_their_last) {
  struct row {
    const char* what;
    std::vector<int> steps;  // a state to set, or -1 to drop the path
    bool row_left;
    int state;
  };
  const std::vector<row> cases = {
      {"two sets", {OverlaySyncing, OverlayChecked}, true, OverlayChecked},
      {"a drop then a set", {OverlayChecked, -1, OverlayError}, true, OverlayError},
      {"a set then a drop", {OverlayChecked, -1}, false, 0},
  };
  int n = 0;
  for (const row& c : cases) {
    const std::string path = at("p" + std::to_string(n++));
    // The path was published once already.
    store->setSyncState(kTask, path, OverlayOffline, false);
    store->flush();
    for (int step : c.steps) {
      if (step < 0)
        store->updatePath(kTask, path, false);
      else
        store->setSyncState(kTask, path, step, false);
    }
    store->flush();
    const auto table = rows();
    ASSERT_EQ(table.count(path) == 1, c.row_left) << c.what;
    if (c.row_left) {
      EXPECT_EQ(table.at(path).first, c.state) << c.what;
    }
  }
}

TEST_F(StateStore, a_burst_of_changes_from_several_threads_is_one_batch_a_second) {
  LogCapture log;
  // One batch that writes a path (a lock state alone queues no folder above it); the next
  // write may come a second after it, and not earlier than a second after `begun`.
  const auto begun = std::chrono::steady_clock::now();
  store->setLockState(kTask, at("first"), 1, false);
  store->flush();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([this, t] {
      for (int i = 0; i < 250; ++i)
        store->setSyncState(kTask, at("w" + std::to_string(t) + "/f" + std::to_string(i)), OverlaySyncing + i % 2, false);
    });
  for (auto& w : writers) w.join();
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  // Written by the thread itself, without a flush.
  ASSERT_TRUE(testenv::wait_until([&] { return rows().size() == 1 + 4 + 1000 + 1; }))
      << "the root, four folders, 1000 files and the first path";
  state_manager::destroyInstance();  // writes nothing more: nothing is pending
  // At most one batch for each second the burst lasted (one when it took less).
  const int batches = log.count("[ETAT] Etats publies") - 1;
  EXPECT_GE(batches, 1);
  EXPECT_LE(batches, 1 + static_cast<int>(took_s)) << "the burst took " << took_s << " s";
}

TEST_F(StateStore, each_path_is_redrawn_again_after_a_quiet_time_and_at_the_latest_after_two_minutes) {
  engineclock::testing::use_manual_clock(1700000000000LL);
  // Paths are redrawn with the folders above them.
  make_dir("d");
  make_file("d/f.txt");
  set("d/f.txt", OverlaySyncing, true);
  store->flush();
  EXPECT_EQ(redraws(at("d/f.txt")), 1);
  EXPECT_GE(redraws(at("d")), 1);
  EXPECT_GE(redraws(root), 1);
  engineclock::testing::advance(29000);
  store->flush();
  EXPECT_EQ(redraws(at("d/f.txt")), 1) << "still within the quiet time";
  engineclock::testing::advance(1001);
  ASSERT_TRUE(testenv::wait_until([&] { return redraws(at("d/f.txt")) == 2; }));

  // A store that keeps changing is never quiet for 30 s, yet every path is redrawn again once
  // two minutes have passed since the last second redraw.
  oscompat::shell::clear_recorded_notifications();
  for (int i = 0; i < 8; ++i) {
    make_file("g" + std::to_string(i));
    set("g" + std::to_string(i), OverlayChecked, true);
    store->flush();
    if (i < 6) {
      EXPECT_EQ(redraws(at("g0")), 1) << "at step " << i;
    }
    engineclock::testing::advance(20000);
  }
  EXPECT_EQ(redraws(at("g0")), 2);
  EXPECT_EQ(redraws(at("g6")), 2);
}

TEST_F(StateStore, a_moved_folder_takes_its_states_to_the_new_path) {
  set("src/a.txt", OverlayChecked);
  set("src/sub/b.txt", OverlayError);
  set("dst/old.txt", OverlayChecked);
  store->flush();
  store->movePath(kTask, at("src"), at("dst"), true);
  EXPECT_EQ(lookup("src"), (states{0, 0}));
  EXPECT_EQ(lookup("dst/old.txt"), (states{0, 0}));
  EXPECT_EQ(lookup("dst/a.txt").first, OverlayChecked);
  EXPECT_EQ(lookup("dst/sub/b.txt").first, OverlayError);
  store->flush();
  const auto table = rows();
  for (const char* gone : {"src", "src/a.txt", "src/sub", "src/sub/b.txt", "dst/old.txt"})
    EXPECT_EQ(table.count(at(gone)), 0u) << gone;
  EXPECT_EQ(table.at(at("dst/sub/b.txt")).first, OverlayError);
  EXPECT_EQ(table.at(at("dst/a.txt")).first, OverlayChecked);

  // Moves that change nothing: onto the same key form, the task root, a path of no task.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {at("dst"), at("dst") + "//"}, {root, at("elsewhere")}, {"/nowhere/x", at("y")}}) {
    store->movePath(kTask, from, to, true);
    EXPECT_EQ(lookup("dst/a.txt").first, OverlayChecked) << from << " -> " << to;
    EXPECT_EQ(lookup("elsewhere"), (states{0, 0})) << from << " -> " << to;
  }
}

TEST_F(StateStore, only_paths_below_the_task_root_belong_to_it) {
  // A sibling whose name begins like the root is another folder; "\" is part of a name.
  store->setSyncState(kTask, root + "2/f.txt", OverlaySyncing, false);
  store->setSyncState(kTask, at("a\\b"), OverlayError, false);
  EXPECT_EQ(lookup("").first, OverlayError) << "the sibling's file made nothing syncing";
  store->setSyncState(kTask, at("c//d/"), OverlayChecked, false);
  EXPECT_EQ(lookup("2/f.txt"), (states{0, 0}));
  EXPECT_EQ(lookup("a\\b").first, OverlayError);
  EXPECT_EQ(lookup("a"), (states{0, 0}));
  EXPECT_EQ(lookup("c/d").first, OverlayChecked);
  store->flush();
  EXPECT_EQ(rows().count(at("c/d")), 1u);
}

TEST_F(StateStore, a_task_tree_is_written_whole_and_a_removed_task_answers_nothing) {
  EXPECT_EQ(rows("syncdir").count(root), 1u);
  make_dir("d");
  make_file("d/f.txt");
  make_file("top.txt");
  std::unique_ptr<FolderInfoCustom> listing(get_local_folder_info(root));
  ASSERT_TRUE(listing);
  auto tree = std::make_unique<StateNode>();
  fillStateTree(listing.get(), OverlayChecked, *tree);
  store->setTaskTree(kTask, std::move(tree));
  store->flush();
  const std::map<std::string, states> expected = {{root, {1, 1}}, {at("d"), {1, 1}}, {at("d/f.txt"), {1, 1}},
                                                  {at("top.txt"), {1, 1}}};
  EXPECT_EQ(rows(), expected);
  EXPECT_TRUE(oscompat::shell::recorded_notifications().empty()) << "a new tree is not announced";

  store->removeTask(kTask);
  EXPECT_EQ(lookup("d/f.txt"), (states{0, 0}));
  EXPECT_EQ(lookup(""), (states{0, 0}));
  EXPECT_EQ(rows(), expected) << "the rows stay";
  EXPECT_TRUE(rows("syncdir").empty());
}

// A large task's tree is one batch (whose memory is given back once written): every path lands,
// and the store publishes the changes that follow it.
TEST_F(StateStore, a_large_task_tree_lands_whole_and_later_changes_follow_it) {
  FolderInfoCustom listing;
  for (int d = 0; d < 12; ++d) {
    auto* folder = new FolderInfoCustom();
    folder->name = "d" + std::to_string(d);
    folder->parent = &listing;
    listing.folders.push_back(folder);
    for (int f = 0; f < 1000; ++f) {
      auto* file = new FileInfoCustom();
      file->name = "f" + std::to_string(f);
      file->parent = folder;
      folder->files.push_back(file);
    }
  }
  // A state queued before the tree comes stays queued beside it.
  make_file("elsewhere.txt");
  set("elsewhere.txt", 2);
  auto tree = std::make_unique<StateNode>();
  fillStateTree(&listing, OverlayChecked, *tree);
  store->setTaskTree(kTask, std::move(tree));
  store->flush();
  const auto written = rows();
  EXPECT_EQ(written.size(), 12u * 1000 + 12 + 1 + 1);
  EXPECT_EQ(written.at(at("d11/f999")), (states{1, 1}));
  EXPECT_EQ(written.at(at("elsewhere.txt")).first, 2);

  set("d3/f7", 2);
  store->flush();
  EXPECT_EQ(rows().at(at("d3/f7")), (states{2, 1}));
  EXPECT_EQ(rows().at(at("d3")), (states{2, 1}));
}

// A start compares its tree with the stored rows and queues only what differs: the rows it
// leaves are those of a tree queued whole, whatever was queued or written around it.
TEST_F(StateStore, a_tree_compared_with_the_stored_rows_leaves_the_rows_of_a_tree_queued_whole) {
  make_dir("d");
  for (const char* f : {"d/a", "d/b", "top.txt", "new.txt"}) make_file(f);
  auto edit = [](const std::string& sql, const cachedb::sqlparams& params) {
    sqlite3* db = cachedb::open_database(statescache_db_path());
    ASSERT_TRUE(cachedb::exec_statement(sql, db, params));
    cachedb::close_database(db);
  };
  // A folder beside the root whose name begins with the root's.
  const std::string sibling = root + "2/top.txt";
  struct step {
    const char* what;
    std::function<void()> before_prepare, before_install;
    // The paths whose rows the comparison found wanting; the root's row holds the state that
    // "elsewhere.txt" gave it.
    std::vector<std::string> queued;
    std::map<std::string, states> other_rows;
  };
  const std::vector<step> cases = {
      {"rows changed, missing or left as they are",
       [&] {
         edit("UPDATE state SET state='1' WHERE name=?", {at("d/a")});
         edit("DELETE FROM state WHERE name=?", {at("d/b")});
       },
       [] {}, {"", "d/a", "d/b", "new.txt"}, {}},
      {"a path of the tree queued before it takes the tree's state",
       [&] { set("top.txt", OverlaySyncing); }, [] {}, {"", "new.txt"}, {}},
      {"a row written between the comparison and the installation",
       [] {},
       [&] {
         set("top.txt", OverlaySyncing);
         store->flush();
       },
       {"", "new.txt"}, {}},
      {"a row beside the root holds a state its namesake in the tree lacks",
       [&] {
         edit("DELETE FROM state WHERE name=?", {at("top.txt")});
         edit("INSERT INTO state (name, state, lockstate) VALUES (?, ?, ?)",
              {sibling, std::to_string(OverlayNone), "1"});
       },
       [] {}, {"", "new.txt", "top.txt"}, {{sibling, {OverlayNone, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    edit("DELETE FROM state", {});
    // The last run's rows: its tree, without "new.txt", and a path outside it.
    std::unique_ptr<FolderInfoCustom> listing(get_local_folder_info(root));
    ASSERT_TRUE(listing);
    auto last = std::make_unique<StateNode>();
    fillStateTree(listing.get(), OverlayNone, *last);
    last->children.erase("new.txt");
    store->setTaskTree(kTask, std::move(last));
    set("elsewhere.txt", OverlayError);
    store->flush();

    c.before_prepare();
    auto tree = std::make_unique<StateNode>();
    fillStateTree(listing.get(), OverlayNone, *tree);
    PreparedStateTree prepared = store->prepareTaskTree(kTask, std::move(tree));
    std::vector<std::string> queued;
    for (const auto& [path, entry] : prepared.changed) queued.push_back(path);
    std::sort(queued.begin(), queued.end());
    std::vector<std::string> expected_queued;
    for (const std::string& path : c.queued) expected_queued.push_back(at(path));
    EXPECT_EQ(queued, expected_queued);
    c.before_install();
    store->setTaskTree(kTask, std::move(prepared));
    store->flush();

    std::map<std::string, states> expected = c.other_rows;
    expected[at("elsewhere.txt")] = {OverlayError, 1};
    for (const char* path : {"", "d", "d/a", "d/b", "top.txt", "new.txt"}) expected[at(path)] = {OverlayNone, 1};
    EXPECT_EQ(rows(), expected);
  }
}

TEST_F(StateStore, a_state_left_to_compute_is_read_once_from_the_disk_and_the_caches) {
  // The task's recorded local tree: root, folders "full" (synchronised) and "part" (folders
  // only), "known.txt" in the root.
  make_dir("full");
  make_dir("part");
  make_dir("none");
  make_file("known.txt");
  make_file("unknown.txt");
  // Sync types are kept for the folders of the remote tree, which the local one mirrors.
  auto record = [](qint64 root_id, bool local) {
    FolderInfoCustom top;
    top.id = root_id;
    top.sync_type = Full;
    auto folder = [&top](qint64 id, const char* name, int sync_type) {
      auto* f = new FolderInfoCustom();
      f->id = id;
      f->parent_id = top.id;
      f->name = name;
      f->sync_type = sync_type;
      top.folders.push_back(f);
    };
    folder(10, "full", Full);
    folder(11, "part", PlaceHolder);
    auto* known = new FileInfoCustom();
    known->id = 20;
    known->parent_id = top.id;
    known->name = "known.txt";
    top.files = {known};
    return cachemanager::getInstance()->add_folder(&top, kTask, local, true, true);
  };
  // Both trees hang from the task's remote root (5), as every task's do.
  ASSERT_TRUE(record(5, false));
  ASSERT_TRUE(record(5, true));
  task_trees::use(&foldertrees::task_trees());
  auto local_root = std::make_unique<FolderInfoCustom>();
  foldertrees::make_task_root(*local_root, 5);
  foldertrees::get_instance()->add_task(kTask, root, std::move(local_root), nullptr);

  std::unique_ptr<FolderInfoCustom> listing(get_local_folder_info(root));
  auto tree = std::make_unique<StateNode>();
  fillStateTree(listing.get(), OverlayNone, *tree);
  store->setTaskTree(kTask, std::move(tree));
  store->flush();
  EXPECT_EQ(rows().at(at("known.txt")).first, OverlayNone) << "written as it was given";

  const std::map<std::string, int> expected = {
      {"known.txt", OverlayChecked}, {"unknown.txt", OverlayError}, {"full", OverlayChecked},
      {"part", OverlayOnline},       {"none", OverlayError}};
  for (const auto& [relative, state] : expected) EXPECT_EQ(lookup(relative).first, state) << relative;
  // Computed once: the answer stays when the caches change.
  cachemanager::getInstance()->delete_task_caches(kTask);
  for (const auto& [relative, state] : expected) EXPECT_EQ(lookup(relative).first, state) << relative;
  EXPECT_EQ(lookup("").first, OverlayNone) << "the root answers as it is";
}

TEST_F(StateStore, the_store_serves_the_engine_and_writes_what_is_pending_when_it_stops) {
  EXPECT_THROW(overlay_states::use(nullptr), std::invalid_argument);
  overlay_states::use(&state_manager::engineStates());
  overlay_states::setSyncState(kTask, at("h.txt"), OverlayChecked, false);
  overlay_states::setLockState(kTask, at("h.txt"), 3, false);
  EXPECT_EQ(lookup("h.txt"), (states{OverlayChecked, 3}));
  overlay_states::movePath(kTask, at("h.txt"), at("i.txt"), false);
  overlay_states::setPathStates(kTask, at("j.txt"), OverlayError, 1, false);
  overlay_states::updatePath(kTask, at("j.txt"), false);
  EXPECT_EQ(lookup("i.txt"), (states{OverlayChecked, 3}));
  EXPECT_EQ(lookup("j.txt"), (states{0, 0}));
  state_manager::destroyInstance();
  const auto table = rows();
  EXPECT_EQ(table.count(at("i.txt")), 1u);
  EXPECT_EQ(table.count(at("h.txt")), 0u);
  // Without a store the engine's calls do nothing (and make none).
  overlay_states::setSyncState(kTask, at("k.txt"), OverlayChecked, false);
  EXPECT_EQ(state_manager::existing(), nullptr);
}
