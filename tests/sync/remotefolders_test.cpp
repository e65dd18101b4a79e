// Remote folder events: the add_dir, del_dir and mod_dir handlers called on a worker against the
// double and real folders, the folder-date refresh, and the remote road carrying the double's
// folder changes to the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agreement.h"
#include "api/apimanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "locks/lockregistry.h"
#include "oscompat/filetimes.h"
#include "oscompat/sharedopen.h"
#include "oscompat/trash.h"
#include "locks/pathlockmanager.h"
#include "platformtask_fixture.h"
#include "runtimedoubles.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/errormanager.h"
#include "synctest.h"

using namespace platformtask;

namespace {

std::int64_t utc_seconds(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&tm));
}

// The overlay states and state moves the handlers publish, last state per path.
struct overlay_record {
  overlay_record() {
    runtimetest::overlay_states().onSyncState = ([this](int, const std::string& path, int state, bool) {
      std::lock_guard<std::mutex> g(mutex);
      states[path] = state;
    });
    runtimetest::overlay_states().onMovePath = ([this](int, const std::string& from, const std::string& to, bool) {
      std::lock_guard<std::mutex> g(mutex);
      moves.push_back(from + " -> " + to);
    });
  }
  ~overlay_record() {
    runtimetest::overlay_states().onSyncState = nullptr;
    runtimetest::overlay_states().onMovePath = nullptr;
  }
  int state(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = states.find(path);
    return it == states.end() ? 0 : it->second;
  }
  std::mutex mutex;
  std::map<std::string, int> states;
  std::vector<std::string> moves;
};

// The handlers' task, with the overlay states they publish and a few lookups of its own.
struct folder_task : platformtask::remote_task {
  using remote_task::remote_task;
  int reads_of(const std::string& path) {
    int n = 0;
    for (const auto& r : d.platform().journal())
      if (r.method == "GET" && r.path == path) ++n;
    return n;
  }
  int sync_type(qint64 folder) { return cachemanager::getInstance()->getFolderSyncType(task, folder); }
  bool in_trees(qint64 folder) {
    return foldertrees::get_instance()->contains_folder(task, folder, true) ||
           foldertrees::get_instance()->contains_folder(task, folder, false);
  }
  overlay_record overlays;
};

const std::string kDataLoss = "[RmtE] potentielle perte de don\xC3\xA9" "es sur le fichier";

}  // namespace

// --- add_dir ----------------------------------------------------------------------------------------

// The folder is made with its hidden marker and the platform's dates, in both trees, full like
// its parent, and shown in sync.
TEST(RemoteAddDir, makes_the_folder_with_its_marker_and_the_platform_dates) {
  folder_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  const qint64 dir = m.add_folder(t.in, "Dossier", t.d.user_id());
  ASSERT_TRUE(m.set_dates(dir, "2020-01-02T03:04:05+00:00", "2021-05-06T07:08:09+00:00"));
  EventWorker w(false);
  auto e = t.event(RemoteAddDir, dir, t.in, 90);
  ASSERT_TRUE(w.handleRemoteAddDir(e));
  EXPECT_FALSE(e->cancelled);

  const std::string path = t.at("In/Dossier");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(exists(path + "/." + std::to_string(dir) + ".fwd_cache"));
  EXPECT_EQ(st.st_mtime, utc_seconds(2021, 5, 6, 7, 8, 9));
  std::int64_t ticks = 0;
  ASSERT_TRUE(oscompat::get_creation_filetime(path, ticks));
  EXPECT_EQ(ticks, utc_seconds(2020, 1, 2, 3, 4, 5) * 10000000 + oscompat::kFiletimeEpochOffset);

  EXPECT_TRUE(foldertrees::get_instance()->contains_folder(t.task, dir, true));
  EXPECT_TRUE(foldertrees::get_instance()->contains_folder(t.task, dir, false));
  EXPECT_EQ(foldertrees::get_instance()->get_local_folder_path(t.task, dir), path);
  EXPECT_EQ(t.sync_type(dir), 7);
  EXPECT_EQ(t.overlays.state(path), 1);
}

// The folder's sync type follows its parent and its rights: under a partial parent it is made
// but shows Online; without the download right it stays a placeholder.
TEST(RemoteAddDir, the_sync_type_follows_the_parent_and_the_download_right) {
  folder_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  const qint64 partial = t.d.add_folder(t.task, "Partial", 3);
  fakeplatform::rights no_download;
  no_download.can_download = false;
  struct kase {
    qint64 parent;
    std::string parent_path;
    bool downloadable;
    int type;
    int overlay;
  };
  const kase cases[] = {
      {partial, "Partial", true, 1, 5},
      {t.in, "In", false, 1, 5},
      {t.in, "In", true, 7, 1},
  };
  EventWorker w(false);
  int n = 0;
  for (const kase& c : cases) {
    const std::string name = "D" + std::to_string(++n);
    const qint64 dir = m.add_folder(c.parent, name, t.d.user_id());
    if (!c.downloadable) {
      ASSERT_TRUE(m.set_rights(dir, no_download));
    }
    auto e = t.event(RemoteAddDir, dir, c.parent, 100 + n);
    ASSERT_TRUE(w.handleRemoteAddDir(e)) << name;
    const std::string path = t.at(c.parent_path + "/" + name);
    EXPECT_TRUE(exists(path)) << name;
    EXPECT_EQ(t.sync_type(dir), c.type) << name;
    EXPECT_EQ(t.overlays.state(path), c.overlay) << name;
  }
  EXPECT_NE(t.log.text().find("[RmtE] Dossier non telechargeable, mis en PlaceHolder"), std::string::npos);
}

// A parent the trees do not know: one add_dir for it at the head of the queue, however often
// the folder is tried; the folder waits open.
TEST(RemoteAddDir, a_missing_parent_queues_one_creation_of_the_parent) {
  folder_task t;
  EventManager* em = t.d.start_manager();
  auto& m = t.d.model();
  const qint64 fresh = m.add_folder(t.in, "New", t.d.user_id());
  const qint64 sub = m.add_folder(fresh, "Sub", t.d.user_id());
  EventWorker w(false);
  auto e = t.event(RemoteAddDir, sub, fresh, 120);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(w.handleRemoteAddDir(e));
    EXPECT_FALSE(e->cancelled);
    EXPECT_EQ(e->resultCode, 6);
    const auto q = em->remoteEvents();
    ASSERT_EQ(q.size(), 1) << attempt;
    EXPECT_EQ(q[0]->type, RemoteAddDir);
    EXPECT_EQ(q[0]->objectId, fresh);
    EXPECT_EQ(q[0]->parentId, t.in);
    EXPECT_TRUE(q[0]->urgent);
  }
  EXPECT_NE(t.log.text().find("[RmtE] Evenement similaire deja existant"), std::string::npos);
  EXPECT_FALSE(exists(t.at("In/New")));
  // Once the parent is made, so is the folder.
  ASSERT_TRUE(w.handleRemoteAddDir(em->remoteEvents()[0]));
  EXPECT_TRUE(w.handleRemoteAddDir(e));
  EXPECT_TRUE(exists(t.at("In/New/Sub")));
}

// --- del_dir ----------------------------------------------------------------------------------------

// The deletion of the task's own root posts the task-folder error and touches nothing here.
TEST(RemoteDelDir, the_task_root_deletes_nothing_locally) {
  folder_task t;
  t.d.start_manager();
  t.synced_file(t.in, "In/kept.txt", "kept");
  std::atomic<bool> removed{false};  // set on the error manager's thread
  runtimetest::task_removal().onRemove = ([&](int task, const std::string&, bool) { removed = task == t.task; });
  EventWorker w(false);
  auto e = t.event(RemoteDelDir, t.remote_root, t.d.user_root(), 130);
  EXPECT_TRUE(w.handleRemoteDelDir(e));
  EXPECT_TRUE(testenv::wait_until([&] { return removed.load(); }));
  runtimetest::task_removal().onRemove = nullptr;
  EXPECT_EQ(testenv::read_file(t.at("In/kept.txt")), "kept");
  EXPECT_TRUE(t.in_trees(t.in));
}

// A folder deleted on the platform leaves for the Trash. What it holds that was never
// synchronised, or changed since, goes there first on its own, each with a warning, and the
// user is told once; synchronised content goes with the folder, without a warning.
TEST(RemoteDelDir, local_work_inside_goes_to_the_trash_with_a_warning_and_one_notice) {
  folder_task t;
  t.d.start_manager();
  const qint64 sub = t.d.add_folder(t.task, "In/Sub");
  t.synced_file(t.in, "In/synced.txt", "as synced");
  t.synced_file(sub, "In/Sub/deep.txt", "as synced too");
  t.synced_file(t.in, "In/changed.txt", "as synced");
  ASSERT_TRUE(testenv::write_file(t.at("In/changed.txt"), "changed here"));
  ASSERT_TRUE(testenv::write_file(t.at("In/offline.txt"), "made while stopped"));
  ASSERT_EQ(::mkdir(t.at("In/Sub/Mine").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(t.at("In/Sub/Mine/note.txt"), "mine"));
  const std::string trash = oscompat::trash::trash_dir_for(t.root) + "/files";

  EventWorker w(false);
  auto e = t.event(RemoteDelDir, t.in, t.remote_root, 140);
  ASSERT_TRUE(w.handleRemoteDelDir(e));
  EXPECT_FALSE(exists(t.at("In")));
  EXPECT_FALSE(t.in_trees(t.in));
  EXPECT_FALSE(t.in_trees(sub));
  EXPECT_EQ(testenv::read_file(trash + "/offline.txt"), "made while stopped");
  EXPECT_EQ(testenv::read_file(trash + "/changed.txt"), "changed here");
  EXPECT_EQ(testenv::read_file(trash + "/Mine/note.txt"), "mine");
  EXPECT_EQ(testenv::read_file(trash + "/In/synced.txt"), "as synced");
  EXPECT_EQ(testenv::read_file(trash + "/In/Sub/deep.txt"), "as synced too");

  const std::string text = t.log.text();
  const std::string warning = kDataLoss + ", " + e->toLogText().toStdString() + " chemin=\"";
  for (const char* lost : {"In/offline.txt", "In/changed.txt", "In/Sub/Mine"})
    EXPECT_TRUE(synctest::logged(text, 3, warning + t.at(lost) + "\"")) << lost;
  EXPECT_EQ(text.find(warning + t.at("In/synced.txt")), std::string::npos);
  EXPECT_EQ(text.find(warning + t.at("In/Sub/Mine/note.txt")), std::string::npos);  // went with its folder
  const std::string notice = get_message("CV_GUI_NOT_SYNC_DATA_DELETED_WIN");
  std::size_t notices = 0;
  for (auto at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++notices;
  EXPECT_EQ(notices, 1u);
}

// A folder whose path is locked by a transfer waits; nothing is removed meanwhile.
TEST(RemoteDelDir, a_folder_locked_by_a_transfer_is_tried_again_later) {
  folder_task t;
  t.d.start_manager();
  t.synced_file(t.in, "In/a.txt", "a");
  ASSERT_TRUE(pathlockmanager::get_instance()->lock(t.at("In"), 0));
  EventWorker w(false);
  auto e = t.event(RemoteDelDir, t.in, t.remote_root, 150);
  EXPECT_FALSE(w.handleRemoteDelDir(e));
  EXPECT_FALSE(e->cancelled);
  EXPECT_EQ(e->resultCode, 31);
  EXPECT_NE(t.log.text().find("[RmtE] Echec verrouillage"), std::string::npos);
  EXPECT_EQ(testenv::read_file(t.at("In/a.txt")), "a");
  EXPECT_TRUE(t.in_trees(t.in));
  pathlockmanager::get_instance()->unlock(t.at("In"));
  EXPECT_TRUE(w.handleRemoteDelDir(e));
  EXPECT_FALSE(exists(t.at("In")));
}

// Local work that cannot go to the Trash (here held open without delete sharing) keeps the
// folder with all it holds: its path lock is released, its announced deletions withdrawn, and
// the event waits in the retry list for another try.
TEST(RemoteDelDir, local_work_that_cannot_go_to_the_trash_keeps_the_folder_and_the_event_waits) {
  folder_task t;
  EventManager* em = t.d.start_manager();
  t.synced_file(t.in, "In/a.txt", "a");
  ASSERT_TRUE(testenv::write_file(t.at("In/offline.txt"), "mine"));
  const int held = oscompat::open_shared(t.at("In/offline.txt"), oscompat::kAccessRead, oscompat::kShareRead,
                                         oscompat::disposition::open_existing);
  ASSERT_GE(held, 0);
  EventWorker w(false);
  auto e = t.event(RemoteDelDir, t.in, t.remote_root, 145);
  EXPECT_FALSE(w.handleRemoteDelDir(e));
  EXPECT_FALSE(e->cancelled);
  EXPECT_TRUE(e->deferred);
  EXPECT_EQ(e->resultCode, 25);
  EXPECT_EQ(testenv::read_file(t.at("In/a.txt")), "a");
  EXPECT_EQ(testenv::read_file(t.at("In/offline.txt")), "mine");
  EXPECT_TRUE(t.in_trees(t.in));
  EXPECT_FALSE(pathlockmanager::get_instance()->is_locked_by(t.at("In"), pathlockmanager::event_worker));
  EXPECT_TRUE(em->ownChangeEvents().isEmpty());

  ASSERT_EQ(oscompat::close_shared(held), 0);
  EXPECT_TRUE(w.handleRemoteDelDir(e));
  EXPECT_FALSE(exists(t.at("In")));
  EXPECT_EQ(testenv::read_file(oscompat::trash::trash_dir_for(t.root) + "/files/offline.txt"), "mine");
}

// --- mod_dir ----------------------------------------------------------------------------------------

// A rename and then a move: the folder follows on disk with its content, the lock records below
// it and the overlay states go with it.
TEST(RemoteModDir, a_rename_and_a_move_carry_the_content_locks_and_overlays) {
  folder_task t;
  t.d.start_manager();
  const qint64 other = t.d.add_folder(t.task, "Other");
  t.synced_file(t.in, "In/a.txt", "a");
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(locks->add_lock(t.at("In/a.txt"), OtherUser, "bob", false));
  auto& m = t.d.model();
  EventWorker w(false);

  // The kept handle shuts others out of the locked file (mode 0000): its content is read the
  // way the engine reads it, with that handle closed meanwhile.
  auto content_of = [&](const std::string& path) {
    locks->toggle_handle(path, true);
    const std::string text = testenv::read_file(path);
    locks->toggle_handle(path, false);
    return text;
  };
  ASSERT_TRUE(m.rename_folder(t.in, "Renamed"));
  ASSERT_TRUE(w.handleRemoteModDir(t.event(RemoteModDir, t.in, t.remote_root, 160)));
  EXPECT_FALSE(exists(t.at("In")));
  EXPECT_EQ(content_of(t.at("Renamed/a.txt")), "a");
  EXPECT_EQ(locks->get_lock_state(t.at("Renamed/a.txt")), lockregistry::other_user);
  EXPECT_EQ(locks->get_lock_state(t.at("In/a.txt")), lockregistry::unlocked);

  ASSERT_TRUE(m.move_folder(t.in, other));
  ASSERT_TRUE(w.handleRemoteModDir(t.event(RemoteModDir, t.in, other, 161)));
  EXPECT_FALSE(exists(t.at("Renamed")));
  EXPECT_EQ(content_of(t.at("Other/Renamed/a.txt")), "a");
  EXPECT_EQ(locks->get_lock_state(t.at("Other/Renamed/a.txt")), lockregistry::other_user);
  EXPECT_EQ(foldertrees::get_instance()->get_local_folder_path(t.task, t.in), t.at("Other/Renamed"));
  EXPECT_EQ(t.overlays.moves, (std::vector<std::string>{t.at("In") + " -> " + t.at("Renamed"),
                                                         t.at("Renamed") + " -> " + t.at("Other/Renamed")}));
  locks->remove_lock(t.at("Other/Renamed/a.txt"));
}

// A name that would replace a local item, or that names no single item here, changes nothing;
// the event stays open.
TEST(RemoteModDir, never_replaces_a_local_item_nor_takes_a_name_that_is_not_one_item) {
  folder_task t;
  t.d.start_manager();
  t.synced_file(t.in, "In/a.txt", "a");
  ASSERT_EQ(::mkdir(t.at("Taken").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(t.at("Taken/mine.txt"), "mine"));
  EventWorker w(false);
  ASSERT_TRUE(t.d.model().rename_folder(t.in, ".."));
  auto e = t.event(RemoteModDir, t.in, t.remote_root, 171);
  EXPECT_FALSE(w.handleRemoteModDir(e));
  EXPECT_FALSE(e->cancelled);
  EXPECT_EQ(testenv::read_file(t.at("In/a.txt")), "a");
  EXPECT_EQ(foldertrees::get_instance()->get_local_folder_path(t.task, t.in), t.at("In"));

  // The folder the user made under that name and the engine has not sent is set aside under its
  // conflict name; the move takes its place.
  ASSERT_TRUE(t.d.model().rename_folder(t.in, "Taken"));
  EXPECT_TRUE(w.handleRemoteModDir(t.event(RemoteModDir, t.in, t.remote_root, 172)));
  EXPECT_EQ(testenv::read_file(t.at("Taken/a.txt")), "a");
  EXPECT_EQ(foldertrees::get_instance()->get_local_folder_path(t.task, t.in), t.at("Taken"));
  EXPECT_FALSE(exists(t.at("Taken/mine.txt")));
  const std::string aside = "Taken " + get_message("CV_CONFLICT") + " ";
  std::string kept;
  for (const auto& entry : std::filesystem::directory_iterator(t.root))
    if (entry.path().filename().string().rfind(aside, 0) == 0) kept = entry.path().string() + "/mine.txt";
  EXPECT_EQ(testenv::read_file(kept), "mine");
}

// A new name too long for the disk: the folder stays, shown offline with all it holds, its
// locks dropped, and the user gets one notice.
TEST(RemoteModDir, a_name_too_long_here_leaves_the_folder_offline_with_one_notice) {
  folder_task t;
  t.d.start_manager();
  t.synced_file(t.in, "In/a.txt", "a");
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(locks->add_lock(t.at("In/a.txt"), OtherUser, "bob", false));
  const std::size_t notices = error_manager::instance()->error_ids().size();
  ASSERT_TRUE(t.d.model().rename_folder(t.in, std::string(300, 'n')));
  EventWorker w(false);
  auto e = t.event(RemoteModDir, t.in, t.remote_root, 175);
  EXPECT_TRUE(w.handleRemoteModDir(e));
  EXPECT_EQ(e->resultCode, 4);
  EXPECT_EQ(testenv::read_file(t.at("In/a.txt")), "a");
  EXPECT_EQ(t.overlays.state(t.at("In")), 4);
  EXPECT_EQ(t.overlays.state(t.at("In/a.txt")), 4);
  EXPECT_EQ(locks->get_lock_state(t.at("In/a.txt")), lockregistry::unlocked);
  EXPECT_EQ(error_manager::instance()->error_ids().size(), notices + 1);
}

// The platform shows the folder under another parent than the event's: it moved again since,
// and the later event will bring it there.
TEST(RemoteModDir, a_folder_moved_again_since_is_settled_without_change) {
  folder_task t;
  t.d.start_manager();
  const qint64 other = t.d.add_folder(t.task, "Other");
  ASSERT_TRUE(t.d.model().move_folder(t.in, other));
  EventWorker w(false);
  auto e = t.event(RemoteModDir, t.in, t.remote_root, 180);
  EXPECT_TRUE(w.handleRemoteModDir(e));
  EXPECT_TRUE(e->cancelled);
  EXPECT_TRUE(exists(t.at("In")));
  EXPECT_FALSE(exists(t.at("Other/In")));
}

// A folder that arrives from outside the task's trees is made here like a new one, and its
// content is asked for by a partial synchronisation of the folder.
TEST(RemoteModDir, a_folder_moved_in_from_outside_the_trees_is_made_and_its_content_asked_for) {
  folder_task t;
  EventManager* em = t.d.start_manager();
  auto& m = t.d.model();
  const qint64 outside = m.add_folder(t.d.user_root(), "Ailleurs", t.d.user_id());
  const qint64 dir = m.add_folder(outside, "Arrive", t.d.user_id());
  ASSERT_TRUE(m.move_folder(dir, t.in));
  EventWorker w(false);
  auto e = t.event(RemoteModDir, dir, t.in, 190);
  EXPECT_TRUE(w.handleRemoteModDir(e));
  EXPECT_EQ(e->type, RemoteAddDir);
  EXPECT_TRUE(exists(t.at("In/Arrive/." + std::to_string(dir) + ".fwd_cache")));
  int partial = 0;
  for (const auto& q : em->remoteEvents())
    if (q->type == RemoteFolderPartialSync && q->objectId == dir && q->option == PartialSyncRecursive &&
        q->taskId == t.task)
      ++partial;
  EXPECT_EQ(partial, 1);
}

// From another task: that task gets the folder's deletion, this one makes it as new.
TEST(RemoteModDir, a_folder_moved_in_from_another_task_leaves_that_task_and_is_made_in_this_one) {
  folder_task t;
  EventManager* em = t.d.start_manager();
  auto& m = t.d.model();
  const std::string second_root = testenv::make_temp_dir("second") + "/Second";
  ASSERT_EQ(::mkdir(second_root.c_str(), 0755), 0);
  const qint64 second_remote = m.add_folder(t.d.user_root(), "Second", t.d.user_id());
  const int second = t.d.add_task(second_root, second_remote);
  const qint64 dir = t.d.add_folder(second, "Passe");
  ASSERT_TRUE(m.move_folder(dir, t.in));
  EventWorker w(false);
  EXPECT_TRUE(w.handleRemoteModDir(t.event(RemoteModDir, dir, t.in, 195)));
  EXPECT_TRUE(exists(t.at("In/Passe/." + std::to_string(dir) + ".fwd_cache")));
  std::vector<std::string> queued;
  for (const auto& q : em->remoteEvents())
    queued.push_back(std::to_string(q->type) + " " + std::to_string(q->objectId) + " " + std::to_string(q->parentId) +
                     " " + std::to_string(q->taskId));
  EXPECT_NE(std::find(queued.begin(), queued.end(),
                      "8 " + std::to_string(dir) + " " + std::to_string(second_remote) + " " +
                          std::to_string(second)),
            queued.end());
  EXPECT_NE(std::find(queued.begin(), queued.end(),
                      "27 " + std::to_string(dir) + " " + std::to_string(t.in) + " " +
                          std::to_string(t.task)),
            queued.end())
      << ::testing::PrintToString(queued);
}

// --- folder dates -----------------------------------------------------------------------------------

TEST(RemoteFolderDates, a_refresh_within_two_seconds_asks_the_platform_once_unless_forced) {
  folder_task t;
  apifunctions client = apimanager::instance()->get_api_client();
  const std::string route = "/api/folder/" + std::to_string(t.in);
  const int before = t.reads_of(route);
  ASSERT_TRUE(t.d.model().set_dates(t.in, "2019-03-04T05:06:07+00:00", ""));
  refresh_remote_folder_dates(t.task, t.in, client, false);
  refresh_remote_folder_dates(t.task, t.in, client, false);
  EXPECT_EQ(t.reads_of(route), before + 1);
  refresh_remote_folder_dates(t.task, t.in, client, true);
  EXPECT_EQ(t.reads_of(route), before + 2);
  nodecopy node;
  ASSERT_TRUE(foldertrees::get_instance()->find_folder_by_path(t.task, t.at("In"), RemoteTreeIndex, node));
  EXPECT_EQ(node.creation.toUTC().toSecsSinceEpoch(), utc_seconds(2019, 3, 4, 5, 6, 7));
}

// --- the remote road --------------------------------------------------------------------------------

// NEW, EDIT (rename), EDIT (move) and DELETE of a folder on the platform reach the disk, with the
// watcher running: none of the engine's own changes goes back to the platform.
TEST(RemoteFolderRoad, a_folder_made_renamed_moved_and_deleted_there_follows_here) {
  folder_task t(road(10));
  const qint64 other = t.d.add_folder(t.task, "Other");
  ASSERT_TRUE(t.d.enter_sync());
  auto& m = t.d.model();
  const auto settled = [&] { return status_of(m.last_event_id(), t.task) == "true"; };

  const qint64 dir = m.add_folder(t.in, "Dossier", t.d.user_id());
  ASSERT_TRUE(testenv::wait_until(settled));
  EXPECT_TRUE(exists(t.at("In/Dossier/." + std::to_string(dir) + ".fwd_cache")));

  ASSERT_TRUE(m.rename_folder(dir, "Renomme"));
  ASSERT_TRUE(testenv::wait_until(settled));
  EXPECT_TRUE(exists(t.at("In/Renomme")));
  EXPECT_FALSE(exists(t.at("In/Dossier")));

  ASSERT_TRUE(m.move_folder(dir, other));
  ASSERT_TRUE(testenv::wait_until(settled));
  EXPECT_TRUE(exists(t.at("Other/Renomme")));
  EXPECT_FALSE(exists(t.at("In/Renomme")));

  ASSERT_TRUE(m.remove_folder(dir));
  ASSERT_TRUE(testenv::wait_until(settled));
  EXPECT_FALSE(exists(t.at("Other/Renomme")));

  // A file written afterwards is uploaded: the watcher's view of the changes had its turn.
  ASSERT_TRUE(testenv::write_file(t.at("z.txt"), "after"));
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : m.files_in(t.remote_root))
      if (f.name == "z.txt") return true;
    return false;
  }));
  for (const std::string& w : t.writes()) EXPECT_EQ(w.find("/api/folder"), std::string::npos) << w;
  EXPECT_TRUE(m.find_folder(dir)->deleted);
  EXPECT_EQ(m.subfolders(other).size(), 0u);
  EXPECT_EQ(m.subfolders(t.in).size(), 0u);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A file of a folder that is not here yet, as a selective-sync change asks for it (no filter):
// the file's event brings the folder first, and then the file arrives in it.
TEST(RemoteFolderRoad, a_file_in_a_folder_not_yet_here_brings_its_folder_first) {
  folder_task t(road(20));
  auto& m = t.d.model();
  const qint64 fresh = m.add_folder(t.in, "Nouveau", t.d.user_id());
  const qint64 file = m.add_file(fresh, "f.txt", "inside", t.d.user_id());
  // What the feed said of both was seen before.
  for (qint64 id : {m.last_event_id() - 1, m.last_event_id()}) {
    RemoteEventEntity done(RemoteOriginPlatform);
    done.eventId = id;
    done.setTaskId(t.task);
    done.setCancelled(true);
    cachemanager::getInstance()->addEventNumber(done, false);
  }
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(EventManager::postAddFileEvent(t.task, static_cast<quint64>(file), static_cast<quint64>(fresh), 1, 0));
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("In/Nouveau/f.txt")) == "inside"; }, 60000));
  EXPECT_TRUE(exists(t.at("In/Nouveau/." + std::to_string(fresh) + ".fwd_cache")));
  EXPECT_NE(t.log.text().find("[RmtE] Dossier parent manquant en BDD"), std::string::npos);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}
