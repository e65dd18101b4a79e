#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "enginedriver.h"
#include "trees/foldertrees.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "runtimedoubles.h"
#include "store/cachemanager.h"
#include "trees/syncchanges.h"
#include "testenv.h"
#include "treetestsupport.h"

namespace {

// "<task>|<target>|<parent>|<type>|<event_count>" per row of Changes, in id order.
std::vector<std::string> changes_table() {
  std::vector<std::string> out;
  for (const auto& r : storetest::rows(folderscache_db_path(),
                                       "SELECT task_id, target_id, parent_id, type, event_count FROM Changes ORDER BY id"))
    out.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4]);
  return out;
}

std::string row(int task, qint64 target, qint64 parent, int type, const std::string& count) {
  return std::to_string(task) + "|" + std::to_string(target) + "|" + std::to_string(parent) + "|" +
         std::to_string(type) + "|" + count;
}

int sync_type(int task, qint64 folder) { return cachemanager::getInstance()->getFolderSyncType(task, folder); }

// Queued events as "<type>:<object>:<parent>:<task>:<change>", change events only.
std::multiset<std::string> change_events(EventManager* em) {
  std::multiset<std::string> out;
  for (const auto& e : em->remoteEvents()) {
    if (e->type == RemoteSyncChange) continue;
    EXPECT_EQ(e->origin, RemoteOriginSyncChange);
    EXPECT_EQ(e->syntheticMark, 1u);
    out.insert(std::to_string(e->type) + ":" + std::to_string(e->objectId) + ":" + std::to_string(e->parentId) +
               ":" + std::to_string(e->taskId) + ":" + std::to_string(e->changeId));
  }
  return out;
}

std::string ev(quint32 type, qint64 object, qint64 parent, int task, quint64 change) {
  return std::to_string(type) + ":" + std::to_string(object) + ":" + std::to_string(parent) + ":" +
         std::to_string(task) + ":" + std::to_string(change);
}

// Queued sync-change events, by task.
std::vector<int> wake_ups(EventManager* em) {
  std::vector<int> out;
  for (const auto& e : em->remoteEvents())
    if (e->type == RemoteSyncChange) out.push_back(e->taskId);
  return out;
}

quint64 first_change_id() {
  auto r = storetest::rows(folderscache_db_path(), "SELECT id FROM Changes ORDER BY id LIMIT 1");
  return r.empty() ? 0 : std::stoull(r[0][0]);
}

// What the dispatcher and the transfers do when a change's event is done.
void finish_events(quint64 change, int n) {
  for (int i = 0; i < n; ++i) cachemanager::getInstance()->decrementEventCount(change, 1, true);
}

// One task over the double's folder "Sync" holding "P" with the tree:
//   P/a.txt (known locally), P/b.txt, P/s1 (known) with s1/c.txt, P/s2 with s2/d.txt
// The local tables know P, s1 and a.txt; the remote tables know all folders.
struct selection {
  selection() {
    auto& m = d.model();
    root = m.add_folder(d.user_root(), "Sync", d.user_id());
    p = m.add_folder(root, "P", d.user_id());
    s1 = m.add_folder(p, "s1", d.user_id());
    s2 = m.add_folder(p, "s2", d.user_id());
    a = m.add_file(p, "a.txt", "a", d.user_id());
    b = m.add_file(p, "b.txt", "b", d.user_id());
    c = m.add_file(s1, "c.txt", "c", d.user_id());
    dd = m.add_file(s2, "d.txt", "d", d.user_id());
    folder_path = testenv::make_temp_dir("sel") + "/Sync";
    task = d.add_task(folder_path, root);
    for (auto [id, parent, name] : {std::tuple<qint64, qint64, const char*>{p, root, "P"}, {s1, p, "s1"}, {s2, p, "s2"}})
      d.add_remote_folder(task, id, parent, name);
    local_folder(-1, 0, "");
    local_folder(p, -1, "P");
    local_folder(s1, p, "s1");
    local_file(a, p, "a.txt");
    // The task's two trees hold P too; overlay states are recorded as the file manager gets them.
    std::unique_ptr<FolderInfoCustom> local(treetest::folder(nullptr, -1, ""));
    std::unique_ptr<FolderInfoCustom> remote(treetest::folder(nullptr, root, ""));
    treetest::folder(local.get(), p, "P", 7);
    treetest::folder(remote.get(), p, "P", 7);
    foldertrees::get_instance()->add_task(task, folder_path, std::move(local), std::move(remote));
    runtimetest::overlay_states().onSyncState = ([this](int, const std::string& path, int state, bool) {
      std::lock_guard<std::mutex> g(overlay_mutex);
      overlays.emplace_back(path, state);
    });
    em = d.start_manager();
  }
  ~selection() {
    runtimetest::overlay_states().onSyncState = nullptr;
    foldertrees::drop_instance();
  }
  void set_tree_type(int type) {
    foldertrees::get_instance()->change_sync_type_both(task, p, 7, false);
    foldertrees::get_instance()->change_sync_type_both(task, p, type, true);
  }
  // P's sync type in the local and the remote tree.
  std::pair<int, int> tree_types() {
    nodecopy l, r;
    EXPECT_TRUE(foldertrees::get_instance()->find_folder_by_path(task, "P", LocalTreeIndex, l));
    EXPECT_TRUE(foldertrees::get_instance()->find_folder_by_path(task, "P", RemoteTreeIndex, r));
    return {l.sync_type, r.sync_type};
  }
  std::pair<std::string, int> last_overlay() {
    std::lock_guard<std::mutex> g(overlay_mutex);
    return overlays.empty() ? std::pair<std::string, int>{} : overlays.back();
  }
  void local_folder(qint64 id, qint64 parent, const std::string& name) {
    FolderInfoCustom f;
    f.id = id;
    f.parent_id = parent;
    f.name = name;
    ASSERT_TRUE(cachemanager::getInstance()->add_folder(&f, task, true, true, false));
  }
  void local_file(qint64 id, qint64 parent, const std::string& name) {
    FileInfoCustom f;
    f.id = id;
    f.parent_id = parent;
    f.name = name;
    ASSERT_TRUE(cachemanager::getInstance()->add_file(&f, task, true, true));
  }
  void set_type(qint64 folder, int type) {
    FolderInfoCustom f;
    f.id = folder;
    ASSERT_TRUE(cachemanager::getInstance()->setFolderSyncType(task, QList<FolderInfoCustom*>{&f}, &type));
  }

  enginedriver::driver d;
  qint64 root = 0, p = 0, s1 = 0, s2 = 0, a = 0, b = 0, c = 0, dd = 0;
  int task = 0;
  std::string folder_path;
  EventManager* em = nullptr;
  std::mutex overlay_mutex;
  std::vector<std::pair<std::string, int>> overlays;
};

}  // namespace

TEST(SelectiveSync, transition_table) {
  struct move {
    int from, to;
    int type;  // -1: refused
    bool finished;
  };
  const move moves[] = {
      {7, 0, 0x0010, false}, {7, 1, 0x6060, false}, {7, 3, 0x4040, false}, {3, 0, 0x0010, false},
      {3, 1, 0x6060, false}, {3, 7, 0x060E, false}, {1, 0, 0x0010, false}, {1, 3, 0x0200, true},
      {1, 7, 0x060E, false}, {0, 1, 0x0101, false}, {0, 3, 0x0301, false}, {0, 7, 0x070F, false},
      {7, 7, -1, false},     {3, 3, -1, false},     {0, 0, -1, false},     {5, 7, -1, false},
      {7, 5, -1, false},
  };
  FolderInfoCustom folder;
  folder.id = (qint64(1) << 40) + 3;  // ids are 64-bit
  folder.parent_id = -1;
  folder.name = "F";
  for (const move& m : moves) {
    SCOPED_TRACE(std::to_string(m.from) + " -> " + std::to_string(m.to));
    QList<syncchange> list;
    EXPECT_EQ(build_sync_changes(list, folder, m.from, m.to, 9), m.type >= 0);
    if (m.type < 0) {
      EXPECT_TRUE(list.isEmpty());
      continue;
    }
    ASSERT_EQ(list.size(), 1);
    const syncchange& c = list[0];
    EXPECT_EQ(c.type(), static_cast<quint32>(m.type));
    EXPECT_EQ(c.task_id(), 9);
    EXPECT_EQ(c.target_id(), static_cast<quint64>(folder.id));
    EXPECT_EQ(c.parent_id(), static_cast<quint64>(-1));
    EXPECT_EQ(c.id(), 0u);
    EXPECT_EQ(c.event_count(), m.finished ? 0 : -1);
    EXPECT_EQ(c.state(), m.finished ? syncchange::Finished : syncchange::Pending);
  }
}

TEST(SelectiveSync, partial_to_full_queues_what_is_missing_and_switches_on_after_the_last_event) {
  selection s;
  s.set_type(s.p, 3);
  s.set_tree_type(1);
  apply_sync_type_to_paths({QStringLiteral("P"), QStringLiteral("not/here")}, 7, s.task);
  // Stored Pending, the folder's type written at once, the resolution woken for the task.
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task, s.p, -1, 0x060E, "<null>")});
  EXPECT_EQ(sync_type(s.task, s.p), 7);
  EXPECT_EQ(wake_ups(s.em), std::vector<int>{s.task});
  const quint64 id = first_change_id();

  // The settings may have turned the type back meanwhile: the on bits come only at the end.
  s.set_type(s.p, 1);
  resolve_sync_changes(1);
  EXPECT_EQ(change_events(s.em), (std::multiset<std::string>{ev(RemoteAddFile, s.b, s.p, s.task, id),
                                                             ev(RemoteAddFile, s.c, s.s1, s.task, id),
                                                             ev(RemoteAddDir, s.s2, s.p, s.task, id),
                                                             ev(RemoteAddFile, s.dd, s.s2, s.task, id)}));
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task, s.p, -1, 0x060E, "4")});  // Running
  EXPECT_EQ(sync_type(s.task, s.p), 1);
  // The overlay follows the stored type while the change runs: 1 is online only.
  EXPECT_EQ(s.last_overlay(), std::make_pair(s.folder_path + "/P", 5));

  // Running: a resolution in between changes nothing.
  finish_events(id, 3);
  resolve_sync_changes(1);
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task, s.p, -1, 0x060E, "1")});
  EXPECT_EQ(sync_type(s.task, s.p), 1);

  // The last event wakes the resolution of the change's task, which settles it.
  const size_t before = wake_ups(s.em).size();
  finish_events(id, 1);
  EXPECT_EQ(wake_ups(s.em).size(), before + 1);
  EXPECT_EQ(wake_ups(s.em).back(), s.task);
  resolve_sync_changes(1);
  EXPECT_TRUE(changes_table().empty());
  EXPECT_EQ(sync_type(s.task, s.p), 7);
  EXPECT_EQ(s.tree_types(), std::make_pair(7, 7));  // the on bits reach both tree nodes
  EXPECT_EQ(s.last_overlay(), std::make_pair(s.folder_path + "/P", 1));
}

TEST(SelectiveSync, full_to_placeholder_switches_off_first_and_deletes_direct_content) {
  selection s;
  s.local_folder(s.s2, s.p, "s2");
  s.local_file(s.b, s.p, "b.txt");
  s.set_type(s.p, 7);
  s.set_tree_type(7);
  apply_sync_type_to_paths({QStringLiteral("P")}, 1, s.task);
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task, s.p, -1, 0x6060, "<null>")});
  const quint64 id = first_change_id();
  s.set_type(s.p, 7);  // shows the off bits at work

  resolve_sync_changes(s.task);
  EXPECT_EQ(sync_type(s.task, s.p), 1);  // folders and files off at the first resolution
  EXPECT_EQ(s.tree_types(), std::make_pair(1, 1));
  // Direct sub-folders and files only; nothing of s1/c.txt.
  EXPECT_EQ(change_events(s.em), (std::multiset<std::string>{ev(RemoteDelDir, s.s1, s.p, s.task, id),
                                                             ev(RemoteDelDir, s.s2, s.p, s.task, id),
                                                             ev(RemoteDelFile, s.a, s.p, s.task, id),
                                                             ev(RemoteDelFile, s.b, s.p, s.task, id)}));
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task, s.p, -1, 0x6060, "4")});
  finish_events(id, 4);
  resolve_sync_changes(s.task);
  EXPECT_TRUE(changes_table().empty());
  EXPECT_EQ(sync_type(s.task, s.p), 1);
}

TEST(SelectiveSync, settings_window_replaces_the_tasks_changes_and_switches_bits_at_once) {
  selection s;
  s.set_type(s.s1, 1);
  // A stored change of the task, and one of another task that must stay.
  cachemanager::getInstance()->addSyncChange(s.task, s.s2, s.p, 0x0101);
  cachemanager::getInstance()->addSyncChange(s.task + 1, 77, 7, 0x0010);

  FolderInfoCustom folder;
  folder.id = s.s1;
  folder.parent_id = s.p;
  folder.name = "s1";
  QList<syncchange> list;
  ASSERT_TRUE(build_sync_changes(list, folder, 1, 3, s.task));
  EXPECT_TRUE(replace_sync_changes(s.task, list));
  EXPECT_EQ(changes_table(), (std::vector<std::string>{row(s.task + 1, 77, 7, 0x0010, "<null>"),
                                                       row(s.task, s.s1, s.p, 0x0200, "0")}));
  EXPECT_EQ(sync_type(s.task, s.s1), 3);  // on bit at once
  // The wake-up follows the withdrawal on the manager's thread.
  ASSERT_TRUE(testenv::wait_until([&] { return wake_ups(s.em) == std::vector<int>{s.task}; }, 20000));

  // 1 -> 3 has nothing to wait for: settled at the first resolution, without any event. The
  // other task's change is resolved for its own task (its folder is unknown: it waits).
  LogCapture log;
  resolve_sync_changes(1);
  EXPECT_EQ(change_events(s.em).count(ev(RemoteDelDir, 77, 7, s.task + 1, first_change_id())), 1u);
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task + 1, 77, 7, 0x0010, "1")});
  EXPECT_EQ(log.count("Resolution changement synchro"), 1);
}

TEST(SelectiveSync, new_change_drops_the_changes_below_and_withdraws_their_events) {
  selection s;
  s.local_folder(s.s2, s.p, "s2");
  s.set_type(s.p, 3);
  s.set_type(s.s1, 1);
  apply_sync_type_to_paths({QStringLiteral("P/s1")}, 7, s.task);
  const quint64 below = first_change_id();
  resolve_sync_changes(s.task);
  ASSERT_EQ(change_events(s.em), std::multiset<std::string>{ev(RemoteAddFile, s.c, s.s1, s.task, below)});

  apply_sync_type_to_paths({QStringLiteral("P")}, 7, s.task);
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task, s.p, -1, 0x060E, "<null>")});
  // The old change's event leaves the queue, and one wake-up stays.
  ASSERT_TRUE(testenv::wait_until(
      [&] { return change_events(s.em).empty() && wake_ups(s.em) == std::vector<int>{s.task}; }, 20000));
}

TEST(SelectiveSync, broken_changes_at_resolution) {
  selection s;
  cachemanager* store = cachemanager::getInstance();
  // Target 0: deleted at once. A folder the platform no longer has: deleted. A single add_dir
  // of a placeholder: waits for its one event.
  store->addSyncChange(s.task, 0, s.p, 0x0010);
  store->addSyncChange(s.task, 999999, s.p, 0x060E);
  store->addSyncChange(s.task, s.s2, s.p, 0x0101);
  LogCapture log;
  resolve_sync_changes(s.task);
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task, s.s2, s.p, 0x0101, "1")});
  const std::string text = log.text();
  EXPECT_NE(text.find("error, invalid sync change (targetId=0) - deleting"), std::string::npos);
  EXPECT_NE(text.find("error, target folder does not exist anymore - deleting sync change"), std::string::npos);
  EXPECT_EQ(change_events(s.em).size(), 1u);
}

TEST(SelectiveSync, start_up_puts_running_changes_back_and_wakes_their_task) {
  selection s;
  cachemanager* store = cachemanager::getInstance();
  const qint64 id = store->addSyncChange(s.task, s.s2, s.p, 0x060E);
  store->setEventCount(id, 3);
  reset_and_queue_sync_changes();
  EXPECT_EQ(changes_table(), std::vector<std::string>{row(s.task, s.s2, s.p, 0x060E, "<null>")});
  EXPECT_EQ(wake_ups(s.em), std::vector<int>{s.task});
}
