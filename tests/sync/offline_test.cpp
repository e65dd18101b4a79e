// What changed while the engine was stopped: the store files and the disk hold what the last
// run left, the disk and the double change, then the engine starts and the start-up finds the
// differences (the recorded local tree against the disk, the platform's feed since the last
// event the run saw) and carries them out with its own transfer threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <string>
#include <vector>

#include "agreement.h"
#include "api/apimanager.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "oscompat/trash.h"
#include "platformtask_fixture.h"
#include "remotequeue_fixture.h"
#include "store/cachemanager.h"
#include "trees/foldertrees.h"
#include "runtime/translations.h"
#include "testenv.h"

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A task on the double's folder "Sync", as the last run left it.
struct offline_task : platformtask::sync_task {
  offline_task() : sync_task(platformtask::road(10)) { d.load_trees(task); }

  // The last run handled the platform's feed up to here.
  void feed_seen() {
    sync_task::feed_seen();
    mark = d.platform().request_count();
  }
  // The marker the last run left in a folder of the task, naming its platform folder.
  std::string marker_at(const std::string& folder, qint64 id) const {
    return at(folder + "/." + std::to_string(id) + ".fwd_cache");
  }
  // A folder the last run synchronised: on disk with its marker, on the platform, in the trees.
  qint64 add_marked_folder(const std::string& folder) {
    const qint64 id = d.add_folder(task, folder);
    EXPECT_TRUE(testenv::write_file(marker_at(folder, id), "")) << folder;
    return id;
  }
  // The calls that changed something on the platform since feed_seen.
  std::vector<std::string> writes() { return sync_task::writes(mark); }
  int downloads_of(qint64 file) {
    int n = 0;
    for (const auto& r : d.platform().journal())
      if (r.method == "GET" && r.path == "/api/file/" + std::to_string(file) + "/download") ++n;
    return n;
  }
  // The last run stored the platform's record of a new file before its download began.
  void store_record_before_download(qint64 file) {
    apifunctions client = apimanager::instance()->get_api_client();
    const auto record = client.get_latest_file_infos(file, true).first;
    ASSERT_TRUE(record);
    ASSERT_TRUE(cachemanager::getInstance()->add_file(record.get(), task, false, true));
    d.load_trees(task);
  }
  // Nothing waits in the local queue or the transfer queues.
  bool settled() {
    bool idle = false;
    d.on_engine([&] {
      EventManager* em = d.manager();
      idle = em->localEvents().isEmpty() && em->uploadEvents().isEmpty() && em->downloadEvents().isEmpty();
    });
    return idle;
  }

  std::size_t mark = 0;
};

}  // namespace

TEST(OfflineSession, a_file_written_while_stopped_is_uploaded) {
  offline_task t;
  const qint64 known = t.d.add_synced_file(t.task, t.remote_root, "known.txt", "as synced");
  t.feed_seen();
  ASSERT_TRUE(testenv::write_file(t.at("offline.txt"), "written while stopped"));
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : t.d.model().files_in(t.remote_root))
      if (f.name == "offline.txt" && f.content() == "written while stopped") return true;
    return false;
  }));
  // The file the last run left as it was is not sent again.
  ASSERT_TRUE(testenv::wait_until([&] { return t.settled(); }));
  EXPECT_EQ(t.d.model().files_in(t.remote_root).size(), 2u);
  EXPECT_EQ(t.d.model().find_file(known)->versions.size(), 1u);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

TEST(OfflineSession, a_file_deleted_while_stopped_is_deleted_on_the_platform) {
  offline_task t;
  const qint64 gone = t.d.add_synced_file(t.task, t.remote_root, "gone.txt", "bye");
  const qint64 kept = t.d.add_synced_file(t.task, t.remote_root, "kept.txt", "stays");
  t.feed_seen();
  ASSERT_EQ(::unlink(t.at("gone.txt").c_str()), 0);
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return t.d.model().find_file(gone)->deleted; }));
  EXPECT_FALSE(t.d.model().find_file(kept)->deleted);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// Edited here and deleted on the platform while stopped: the edit wins, sent as a new file.
TEST(OfflineSession, a_file_edited_while_stopped_and_deleted_on_the_platform_is_sent_as_a_new_file) {
  offline_task t;
  auto& m = t.d.model();
  const qint64 doc = t.d.add_synced_file(t.task, t.remote_root, "doc.txt", "as synced");
  t.feed_seen();
  ASSERT_TRUE(testenv::write_file(t.at("doc.txt"), "edited while stopped"));
  ASSERT_TRUE(m.remove_file(doc));
  m.publish(fakeplatform::event_types::del_file, doc, t.remote_root, t.d.user_id(), "doc.txt");
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : m.files_in(t.remote_root))
      if (f.name == "doc.txt" && !f.deleted && f.content() == "edited while stopped") return true;
    return false;
  }));
  EXPECT_EQ(testenv::read_file(t.at("doc.txt")), "edited while stopped");
  EXPECT_TRUE(t.logged(get_message("CV_GUI_EDIT_SENT_AFTER_REMOTE_DELETE", t.at("doc.txt"))));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// The platform deleted the file twice (to its bin, then for good) and brought it back: presync
// leaves the creation alone, so the file is downloaded once and never goes to the Trash.
TEST(OfflineSession, a_remote_delete_delete_add_of_one_file_ends_as_a_single_download) {
  offline_task t;
  auto& m = t.d.model();
  const qint64 file = t.d.add_synced_file(t.task, t.remote_root, "r.txt", "first");
  t.feed_seen();
  ASSERT_TRUE(m.remove_file(file));
  m.publish(fakeplatform::event_types::del_file, file, t.remote_root, t.d.user_id(), "r.txt");
  ASSERT_TRUE(m.restore_file(file, "back again"));
  const qint64 added = m.last_event_id();
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return remotequeue::status_of(added, t.task) == "true"; }));
  EXPECT_EQ(testenv::read_file(t.at("r.txt")), "back again");
  EXPECT_EQ(t.downloads_of(file), 1);
  EXPECT_FALSE(exists(oscompat::trash::trash_dir_for(t.root) + "/files/r.txt"));
  EXPECT_EQ(t.log.count("[DBG] Simplification des evenements DELETE - DELETE : 1"), 1);
  EXPECT_EQ(t.log.count("[DBG] Simplification des evenements DELETE - ADD : 1"), 1);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// The last run fetched the platform's creation of a file and stored its number unsettled (it was
// killed before the download), and settled a later event: the start fetches the feed again from
// the unsettled one, and the file arrives.
TEST(OfflineSession, an_event_fetched_but_not_settled_before_a_kill_is_fetched_again) {
  offline_task t;
  auto& m = t.d.model();
  m.add_file(t.remote_root, "fetched.txt", "came while it was killed", t.d.user_id());
  RemoteEventEntity pending(RemoteOriginPlatform);
  pending.eventId = m.last_event_id();
  pending.setTaskId(t.task);
  ASSERT_TRUE(cachemanager::getInstance()->addEventNumber(pending, false));
  m.publish(fakeplatform::event_types::mod_dir, t.remote_root, t.d.user_root(), t.d.user_id());
  t.feed_seen();
  ASSERT_TRUE(t.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("fetched.txt")) == "came while it was killed"; }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A folder moved into another one while stopped is recognised by its marker: one move of the
// folder on the platform, its files not sent again.
TEST(OfflineSession, a_folder_moved_while_stopped_is_sent_as_one_move) {
  offline_task t;
  auto& m = t.d.model();
  const qint64 moved = t.add_marked_folder("A");
  const qint64 dest = t.d.add_folder(t.task, "Dest");
  const qint64 doc = t.d.add_synced_file(t.task, moved, "A/doc.txt", "doc");
  t.feed_seen();
  ASSERT_EQ(::rename(t.at("A").c_str(), t.at("Dest/A").c_str()), 0);
  ASSERT_TRUE(t.d.enter_sync());
  // The double journals a request after its route changed the model: the journal is waited for.
  const std::string move_path = "/api/folder/" + std::to_string(moved);
  ASSERT_TRUE(testenv::wait_until([&] { return t.d.platform().last_request("PUT", move_path).has_value(); }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.settled(); }));
  EXPECT_EQ(m.find_folder(moved)->parent_id, dest);
  // One move with the new parent; no file sent again.
  int moves = 0;
  for (const auto& r : t.d.platform().journal())
    if (r.method == "PUT" && r.path == move_path) {
      ++moves;
      EXPECT_NE(r.body.find(std::to_string(dest)), std::string::npos) << r.body;
    }
  EXPECT_EQ(moves, 1);
  for (const std::string& w : t.writes()) EXPECT_EQ(w.find("/api/file"), std::string::npos) << w;
  EXPECT_EQ(m.find_file(doc)->versions.size(), 1u);
  EXPECT_EQ(m.files_in(moved).size(), 1u);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A folder moved under a new name into a folder holding an item of its old name goes through a
// passing name on the platform. A run stopped between those requests left it renamed where it
// was or already moved there, the trees following the move or not yet: the next start finds the
// folder by its marker and ends the move, the same platform folder under the user's name, its
// file not sent again.
TEST(OfflineSession, a_folder_stopped_on_its_way_under_a_passing_name_arrives_at_the_next_start) {
  enum stop { renamed, renamed_recorded, moved, moved_recorded };
  for (stop at : {renamed, renamed_recorded, moved, moved_recorded}) {
    SCOPED_TRACE(at);
    offline_task t;
    auto& m = t.d.model();
    foldertrees* trees = foldertrees::get_instance();
    const qint64 going = t.add_marked_folder("A");
    const qint64 dest = t.add_marked_folder("C");
    t.add_marked_folder("C/A");
    const qint64 doc = t.d.add_synced_file(t.task, going, "A/doc.txt", "doc");
    t.feed_seen();
    const std::string passing = "C (" + std::to_string(going) + ")";
    ASSERT_TRUE(m.rename_folder(going, passing, t.d.user_id()));
    if (at != renamed) {
      ASSERT_TRUE(trees->rename_local_folder(t.task, going, passing));
      ASSERT_TRUE(trees->rename_remote_folder(t.task, going, passing));
    }
    if (at == moved || at == moved_recorded) {
      ASSERT_TRUE(m.move_folder(going, dest, t.d.user_id()));
    }
    if (at == moved_recorded) {
      ASSERT_TRUE(trees->move_local_folder_node(t.task, going, dest));
      ASSERT_TRUE(trees->move_remote_folder_node(t.task, going, dest));
    }
    ASSERT_EQ(::rename(t.at("A").c_str(), t.at("C/C").c_str()), 0);
    ASSERT_TRUE(t.d.enter_sync());
    EXPECT_TRUE(testenv::wait_until([&] {
      const auto f = m.find_folder(going);
      return f && f->parent_id == dest && f->name == "C";
    }));
    ASSERT_TRUE(testenv::wait_until([&] { return t.settled(); }));
    EXPECT_EQ(m.find_file(doc)->versions.size(), 1u);
    EXPECT_TRUE(agreement::agree(t.d, t.task));
  }
}

// A folder renamed or moved while stopped, a file and a folder of it deleted and another file
// renamed inside it meanwhile: the platform's folder follows, and loses what was deleted and the
// old name (they stayed there and in the trees, on disk no more).
TEST(OfflineSession, files_gone_from_a_folder_moved_while_stopped_leave_the_platform) {
  for (const char* to : {"B", "Dest/A"}) {
    SCOPED_TRACE(to);
    offline_task t;
    auto& m = t.d.model();
    const qint64 moved = t.add_marked_folder("A");
    t.d.add_folder(t.task, "Dest");
    const qint64 kept = t.d.add_synced_file(t.task, moved, "A/kept.txt", "kept");
    const qint64 gone = t.d.add_synced_file(t.task, moved, "A/gone.txt", "gone");
    const qint64 renamed = t.d.add_synced_file(t.task, moved, "A/p0.txt", "renamed");
    const qint64 sub = t.d.add_folder(t.task, "A/S");
    t.d.add_synced_file(t.task, sub, "A/S/s.txt", "in the folder deleted");
    t.feed_seen();
    ASSERT_TRUE(QDir(QString::fromStdString(t.at("A/S"))).removeRecursively());
    ASSERT_EQ(::unlink(t.at("A/gone.txt").c_str()), 0);
    ASSERT_EQ(::rename(t.at("A/p0.txt").c_str(), t.at("A/a.txt").c_str()), 0);
    ASSERT_EQ(::rename(t.at("A").c_str(), t.at(to).c_str()), 0);
    ASSERT_TRUE(t.d.enter_sync());
    EXPECT_TRUE(testenv::wait_until(
        [&] { return m.find_file(gone)->deleted && m.find_file(renamed)->deleted && m.find_folder(sub)->deleted; }));
    ASSERT_TRUE(testenv::wait_until([&] { return t.settled(); }));
    EXPECT_FALSE(m.find_file(kept)->deleted);
    EXPECT_TRUE(agreement::agree(t.d, t.task));
  }
}

// A task whose initial synchronisation is not done gets its first sync when the engine starts:
// what only the platform holds is downloaded, what only the disk holds is uploaded.
TEST(EngineStart, a_task_not_yet_synchronised_gets_its_first_sync) {
  platformtask::sync_task t(platformtask::road(10), false);
  auto& m = t.d.model();
  m.add_file(t.remote_root, "remote.txt", "from the platform", t.d.user_id());
  ASSERT_TRUE(testenv::write_file(t.at("local.txt"), "from the disk"));
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("remote.txt")) == "from the platform"; }));
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : m.files_in(t.remote_root))
      if (f.name == "local.txt" && f.content() == "from the disk") return true;
    return false;
  }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A folder renamed here while stopped, and on the platform a sub-folder and a file added to it
// meanwhile by another account: the start handles the platform's news before the rename, and
// they land in the folder's new place; the old name is never made again.
TEST(OfflineSession, what_the_platform_adds_to_a_folder_renamed_here_while_stopped_lands_in_its_new_place) {
  offline_task t;
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 moved = t.add_marked_folder("C");
  t.d.add_synced_file(t.task, moved, "C/doc.txt", "doc");
  t.feed_seen();
  ASSERT_EQ(::rename(t.at("C").c_str(), t.at("A").c_str()), 0);
  const qint64 sub = m.add_folder(moved, "Sub", other);
  m.add_file(sub, "p.txt", "in the new sub-folder", other);
  m.add_file(moved, "x.txt", "beside doc", other);
  ASSERT_TRUE(t.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] {
    return testenv::read_file(t.at("A/Sub/p.txt")) == "in the new sub-folder" &&
           testenv::read_file(t.at("A/x.txt")) == "beside doc";
  }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  EXPECT_FALSE(exists(t.at("C")));
  EXPECT_EQ(m.find_folder(moved)->name, "A");
}

// A folder renamed here while stopped, and deleted on the platform meanwhile by another
// account: the start takes the folder out of the trees, and the rename then finds no folder to
// rename; what the user moved is sent as a new folder with its content, never left on disk alone.
TEST(OfflineSession, a_folder_renamed_here_and_deleted_on_the_platform_while_stopped_is_sent_again) {
  offline_task t;
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 gone = t.add_marked_folder("C");
  t.d.add_synced_file(t.task, gone, "C/doc.txt", "doc");
  t.feed_seen();
  ASSERT_EQ(::rename(t.at("C").c_str(), t.at("A").c_str()), 0);
  ASSERT_TRUE(testenv::write_file(t.at("A/new.txt"), "written here"));
  ASSERT_TRUE(m.remove_folder(gone, other));
  ASSERT_TRUE(t.d.enter_sync());
  const auto sent = [&](const std::string& name, const std::string& bytes) {
    for (const auto& f : m.subfolders(t.remote_root))
      if (f.name == "A" && !f.deleted)
        for (const auto& file : m.files_in(f.id))
          if (file.name == name && file.content() == bytes) return true;
    return false;
  };
  EXPECT_TRUE(testenv::wait_until([&] { return sent("doc.txt", "doc") && sent("new.txt", "written here"); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A synchronised file changed here while stopped, and its folder (or the file itself) renamed or
// moved on the platform meanwhile: the start finds the change at the old place, the platform's
// move carries the file to its new one first, and the change must still reach the platform there
// (appended, and rewritten in place with a later date).
TEST(OfflineSession, a_file_changed_while_stopped_follows_the_platforms_move_of_it_or_its_folder) {
  struct move_case {
    const char* what;
    const char* now_at;
    bool same_size;
  };
  for (const move_case c : {move_case{"folder renamed", "A/doc.txt", false},
                            move_case{"folder moved", "D/C/doc.txt", false},
                            move_case{"folder renamed", "A/doc.txt", true},
                            move_case{"file moved", "D/moved.txt", false}}) {
    SCOPED_TRACE(std::string(c.what) + (c.same_size ? ", same size" : ", appended"));
    offline_task t;
    auto& m = t.d.model();
    const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
    const qint64 folder = t.add_marked_folder("C");
    const qint64 doc = t.d.add_synced_file(t.task, folder, "C/doc.txt", "as synced");
    const qint64 into = t.add_marked_folder("D");
    t.feed_seen();
    const std::string bytes = c.same_size ? "as edited" : "as synced, then edited";
    ASSERT_TRUE(testenv::write_file(t.at("C/doc.txt"), bytes));
    if (c.same_size) {
      // Its date a few seconds past the recorded one, as a later save's would be.
      struct stat st {};
      ASSERT_EQ(::stat(t.at("C/doc.txt").c_str(), &st), 0);
      const struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime + 5, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, t.at("C/doc.txt").c_str(), times, 0), 0);
    }
    const std::string what = c.what;
    if (what == "folder renamed") { ASSERT_TRUE(m.rename_folder(folder, "A", other)); }
    if (what == "folder moved") { ASSERT_TRUE(m.move_folder(folder, into, other)); }
    if (what == "file moved") { ASSERT_TRUE(m.move_file(doc, into, "moved.txt", other)); }
    ASSERT_TRUE(t.d.enter_sync());
    EXPECT_TRUE(testenv::wait_until([&] {
      const auto f = m.find_file(doc);
      return f && !f->deleted && f->content() == bytes && t.settled();
    }));
    EXPECT_EQ(testenv::read_file(t.at(c.now_at)), bytes);
    EXPECT_TRUE(agreement::agree(t.d, t.task));
  }
}

// The last run made a folder on the platform and was killed before it settled the platform's
// creation event (its own echo); the user renamed the folder while it was stopped. At the start
// the echo is handled before the disk's changes: it must not make the folder again under the
// name the trees still hold, beside the one the user renamed.
TEST(OfflineSession, the_echo_of_a_folder_made_here_and_renamed_while_stopped_makes_no_folder_again) {
  offline_task t;
  auto& m = t.d.model();
  t.feed_seen();
  const qint64 made = t.add_marked_folder("B");
  ASSERT_EQ(::rename(t.at("B").c_str(), t.at("D").c_str()), 0);
  ASSERT_TRUE(t.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return m.find_folder(made)->name == "D" && t.settled(); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  EXPECT_FALSE(exists(t.at("B")));
}

// As above, but the folder was moved here into another folder while stopped: once the move is
// done, the echo of its creation names a parent the folder has left. It must neither link the
// folder a second time under that parent nor take the place of a folder of its new name there
// (here "A", the name of the folder it went into).
TEST(OfflineSession, the_echo_of_a_folder_made_here_and_moved_while_stopped_leaves_one_folder) {
  for (const std::string name : {"A", "Y"}) {
    SCOPED_TRACE(name);
    offline_task t;
    auto& m = t.d.model();
    const qint64 into = t.add_marked_folder("A");
    t.feed_seen();
    const qint64 made = t.add_marked_folder("X");
    ASSERT_TRUE(testenv::write_file(t.at("X/doc.txt"), "inside"));
    ASSERT_EQ(::rename(t.at("X").c_str(), t.at("A/" + name).c_str()), 0);
    ASSERT_TRUE(t.d.enter_sync());
    EXPECT_TRUE(testenv::wait_until([&] {
      const auto f = m.find_folder(made);
      return f && f->parent_id == into && f->name == name && m.files_in(made).size() == 1 && t.idle();
    }));
    EXPECT_TRUE(agreement::agree(t.d, t.task));
    EXPECT_FALSE(exists(t.at("X")));
    EXPECT_FALSE(exists(t.at(name + "/doc.txt")));
    EXPECT_TRUE(exists(t.marker_at("A", into)));
    EXPECT_FALSE(exists(t.marker_at("A", made)));
  }
}

// The last run met a change made here when it came to download the platform's new version of
// b.txt: it set the user's file aside as a conflict copy (the local tree lets the file go, the
// remote tree keeps it) and was killed before it fetched that version. Another account then
// renamed the file to c.txt. The new version arrives as c.txt, the trees hold the file once, and
// a new b.txt written here later is a new file, not taken for the one the platform renamed.
TEST(OfflineSession, a_file_set_aside_as_a_conflict_copy_and_renamed_there_while_stopped_arrives_once) {
  offline_task t;
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 file = t.d.add_synced_file(t.task, t.remote_root, "b.txt", "as synced");
  t.feed_seen();
  ASSERT_GT(m.add_version(file, "changed there", other), 0);
  const std::string copy = "b Conflit 15.12.2026 19.50.40.txt";
  ASSERT_TRUE(testenv::write_file(t.at(copy), "changed here"));
  ASSERT_EQ(::unlink(t.at("b.txt").c_str()), 0);
  foldertrees::get_instance()->remove_local_path(t.task, t.at("b.txt"), DiskKeep);
  ASSERT_TRUE(m.move_file(file, t.remote_root, "c.txt", other));
  ASSERT_TRUE(t.d.enter_sync());
  const auto sent = [&](const std::string& name, const std::string& bytes) {
    for (const auto& f : m.files_in(t.remote_root))
      if (f.name == name && !f.deleted && f.content() == bytes) return true;
    return false;
  };
  ASSERT_TRUE(testenv::wait_until([&] {
    return testenv::read_file(t.at("c.txt")) == "changed there" && sent(copy, "changed here") && t.idle();
  }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  ASSERT_TRUE(testenv::write_file(t.at("b.txt"), "new here"));
  EXPECT_TRUE(testenv::wait_until([&] { return sent("b.txt", "new here") && t.idle(); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  EXPECT_EQ(m.find_file(file)->content(), "changed there");
}

// The last run recorded the platform's new file notes.md in the store before its download,
// which a kill cut; another account then renamed the file to d.doc. The start's remote tree
// holds the recorded name, the local tree nothing: the file arrives once, as d.doc.
TEST(OfflineSession, a_file_whose_first_download_a_kill_cut_and_renamed_there_while_stopped_arrives_once) {
  offline_task t;
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  t.feed_seen();
  const qint64 file = m.add_file(t.remote_root, "notes.md", "from there", other);
  t.store_record_before_download(file);
  ASSERT_TRUE(m.move_file(file, t.remote_root, "d.doc", other));
  ASSERT_TRUE(t.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("d.doc")) == "from there" && t.idle(); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  EXPECT_FALSE(exists(t.at("notes.md")));
}

// The last run's downloads of a new version of A/p0.txt and of the new A/d.doc were cut: each
// kept its temporary file to go on from there. The user deleted A while stopped: the start sends
// the deletion, the two platform changes find their folder gone and are dropped, and their
// temporary files go with them (no download will take them up).
TEST(OfflineSession, downloads_cut_in_a_folder_deleted_while_stopped_leave_no_temporary_file) {
  offline_task t;
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 folder = t.add_marked_folder("A");
  const qint64 changed = t.d.add_synced_file(t.task, folder, "A/p0.txt", "as synced");
  t.feed_seen();
  ASSERT_GT(m.add_version(changed, std::string(5000, 'v'), other), 0);
  const qint64 added = m.add_file(folder, "d.doc", std::string(5000, 'd'), other);
  t.store_record_before_download(added);
  for (const qint64 file : {changed, added})
    ASSERT_TRUE(testenv::write_file(downloads_temp_folder() + std::to_string(file), std::string(2000, 'p')));
  ASSERT_TRUE(QDir(QString::fromStdString(t.at("A"))).removeRecursively());
  ASSERT_TRUE(t.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return m.find_folder(folder)->deleted; }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// The last run's download of a new version of A/p0.txt failed and kept its temporary file to go
// on from there; another account deleted the file while the engine was stopped. The start's
// catch-up takes the file off the disk: no download of it is coming, and its temporary file goes.
TEST(OfflineSession, a_file_deleted_there_while_stopped_leaves_no_temporary_file_of_its_failed_download) {
  offline_task t;
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 folder = t.add_marked_folder("A");
  const qint64 file = t.d.add_synced_file(t.task, folder, "A/p0.txt", "as synced");
  ASSERT_GT(m.add_version(file, std::string(5000, 'v'), other), 0);
  t.feed_seen();
  ASSERT_TRUE(testenv::write_file(downloads_temp_folder() + std::to_string(file), std::string(2000, 'p')));
  ASSERT_TRUE(m.remove_file(file, other));
  ASSERT_TRUE(t.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return !exists(t.at("A/p0.txt")); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}
