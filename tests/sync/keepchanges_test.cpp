// Every change the user makes here reaches the platform, whatever else the engine is doing at
// that moment: the engine runs with its watcher and its own transfer threads against the double.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "agreement.h"
#include "fs/namefilters.h"
#include "oscompat/crossmove.h"
#include "oscompat/trash.h"
#include "platformtask_fixture.h"
#include "trees/foldertrees.h"
#include "runtimedoubles.h"
#include "runtime/translations.h"
#include "testenv.h"

namespace {

struct keep_task : platformtask::sync_task {
  keep_task() : sync_task(platformtask::road(10)) { d.load_trees(task); }
  // The platform's files of the folder that are not deleted.
  std::size_t live_files(qint64 folder) {
    std::size_t n = 0;
    for (const auto& f : d.model().files_in(folder))
      if (!f.deleted) ++n;
    return n;
  }
  qint64 subfolder(qint64 parent, const std::string& name) {
    auto f = d.model().find_subfolder(parent, name);
    return f ? f->id : 0;
  }
};

}  // namespace

// Files written into a folder a moment after it was made wait for the folder's creation on the
// platform instead of being dropped, also when that creation has to be tried again.
TEST(KeepChanges, files_written_into_a_folder_just_made_all_reach_the_platform) {
  keep_task t;
  ASSERT_TRUE(t.d.enter_sync());
  fakeplatform::fault busy;
  busy.method = "POST";
  busy.path = "/api/folder";
  busy.status = 503;
  t.d.platform().add_fault(busy);
  constexpr int kFiles = 30;
  ASSERT_EQ(::mkdir(t.at("Fresh").c_str(), 0755), 0);
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(testenv::write_file(t.at("Fresh/f" + std::to_string(i) + ".txt"), std::to_string(i)));
  qint64 fresh = 0;
  ASSERT_TRUE(testenv::wait_until([&] { return (fresh = t.subfolder(t.remote_root, "Fresh")) != 0; }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.live_files(fresh) == kFiles; }, 60000)) << t.live_files(fresh);
  EXPECT_FALSE(t.logged("dossier parent pas synchro"));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  // The creation's first answer was the refusal.
  EXPECT_TRUE(t.logged("Echec traitement event local (marque comme \"non traite\"), type=add_dir"));
}

// A file edited here while the platform deletes it: the edit wins, sent as a new file, and the
// user is told. The deletion reaches the engine only through the upload's conflict test (the
// feed never tells it), or through the feed while the edit still waits.
TEST(KeepChanges, an_edit_made_while_the_platform_deletes_the_file_is_sent_as_a_new_file) {
  for (bool feed_first : {false, true}) {
    SCOPED_TRACE(feed_first ? "feed first" : "upload first");
    keep_task t;
    auto& m = t.d.model();
    const qint64 doc = t.d.add_synced_file(t.task, t.remote_root, "doc.txt", "as synced");
    t.feed_seen();
    ASSERT_TRUE(t.d.enter_sync());
    ASSERT_TRUE(m.remove_file(doc, 0, feed_first));
    ASSERT_TRUE(testenv::write_file(t.at("doc.txt"), "edited here"));
    ASSERT_TRUE(testenv::wait_until([&] {
      for (const auto& f : m.files_in(t.remote_root))
        if (f.name == "doc.txt" && !f.deleted && f.content() == "edited here") return true;
      return false;
    }));
    EXPECT_EQ(testenv::read_file(t.at("doc.txt")), "edited here");
    EXPECT_TRUE(testenv::wait_until(
        [&] { return t.logged(get_message("CV_GUI_EDIT_SENT_AFTER_REMOTE_DELETE", t.at("doc.txt"))); }));
    EXPECT_TRUE(agreement::agree(t.d, t.task));
  }
}

// Only a folder's marker (".<id>.fwd_cache") is the program's: names that merely hold
// ".fwd_cache" sync both ways like any other, and are saved again without being removed; a
// marker copied from another folder goes to the Trash, the folder's own one stays.
TEST(KeepChanges, names_holding_the_marker_suffix_sync_like_any_other) {
  keep_task t;
  auto& m = t.d.model();
  const qint64 in = t.d.add_folder(t.task, "In");
  const std::string own = "In/." + std::to_string(in) + ".fwd_cache";
  ASSERT_TRUE(testenv::write_file(t.at(own), ""));
  t.feed_seen();
  ASSERT_TRUE(t.d.enter_sync());
  const std::vector<std::string> names = {"notes.fwd_cache.md", "plain.fwd_cache", "old.fwd_cache/a.txt"};
  ASSERT_EQ(::mkdir(t.at("old.fwd_cache").c_str(), 0755), 0);
  for (const std::string& n : names) ASSERT_TRUE(testenv::write_file(t.at(n), "first " + n));
  ASSERT_TRUE(testenv::write_file(t.at("In/.999.fwd_cache"), ""));
  m.add_file(t.remote_root, "remote.fwd_cache", "from the platform", t.d.user_id());

  const auto on_platform = [&](const std::string& relative, const std::string& bytes) {
    qint64 folder = t.remote_root;
    std::string name = relative;
    if (relative.find('/') != std::string::npos) {
      folder = t.subfolder(t.remote_root, relative.substr(0, relative.find('/')));
      name = relative.substr(relative.find('/') + 1);
    }
    for (const auto& f : m.files_in(folder))
      if (f.name == name && !f.deleted && f.content() == bytes) return true;
    return false;
  };
  for (const std::string& n : names)
    ASSERT_TRUE(testenv::wait_until([&] { return on_platform(n, "first " + n); })) << n;
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("remote.fwd_cache")) == "from the platform"; }));
  const std::string trashed = oscompat::trash::trash_dir_for(t.root) + "/files/.999.fwd_cache";
  ASSERT_TRUE(testenv::wait_until([&] { return ::access(trashed.c_str(), F_OK) == 0; }));
  EXPECT_NE(::access(t.at("In/.999.fwd_cache").c_str(), F_OK), 0);
  EXPECT_EQ(::access(t.at(own).c_str(), F_OK), 0);

  // Saved again: sent again, never removed.
  for (const std::string& n : names) ASSERT_TRUE(testenv::write_file(t.at(n), "second " + n));
  for (const std::string& n : names) {
    ASSERT_TRUE(testenv::wait_until([&] { return on_platform(n, "second " + n); })) << n;
    EXPECT_EQ(testenv::read_file(t.at(n)), "second " + n);
  }
  for (const auto& f : m.files_in(in)) EXPECT_EQ(f.name.find("fwd_cache"), std::string::npos) << f.name;
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A save made while the file uploads goes to the platform once that upload has ended, whether
// it keeps the size or not. The upload is held before its first byte (it may still read the new
// content) or once the platform holds what it sent (the save is then a change of its own).
namespace {

void save_during_upload(bool first_content_sent) {
  for (const std::string second : {"version two", "version two, longer"}) {
    SCOPED_TRACE(second);
    keep_task t;
    t.feed_seen();
    ASSERT_TRUE(t.d.enter_sync());
    fakeplatform::fault hold;
    hold.method = "PUT";
    hold.path = "/api/sync/upload/{task}";
    if (first_content_sent)
      hold.stall = true;
    else
      hold.body_stall_after = 0;
    t.d.platform().add_fault(hold);
    const auto on_platform = [&](const std::string& bytes) {
      for (const auto& f : t.d.model().files_in(t.remote_root))
        if (f.name == "doc.txt" && !f.deleted && f.content() == bytes) return true;
      return false;
    };
    ASSERT_TRUE(testenv::write_file(t.at("doc.txt"), "version one"));
    if (first_content_sent)
      ASSERT_TRUE(testenv::wait_until([&] { return on_platform("version one"); }));
    else
      ASSERT_TRUE(testenv::wait_until([&] { return t.d.platform().held_stalls() == 1; }));
    ASSERT_TRUE(testenv::write_file(t.at("doc.txt"), second));
    const std::string handled = "[LclE] Event local traite, type=add_file";
    ASSERT_TRUE(testenv::wait_until([&] { return t.log.written(handled) >= 2; }));
    t.d.platform().release_stalls();
    ASSERT_TRUE(testenv::wait_until([&] { return on_platform(second); }));
    EXPECT_EQ(testenv::read_file(t.at("doc.txt")), second);
    EXPECT_TRUE(agreement::agree(t.d, t.task));
  }
}

}  // namespace

TEST(KeepChanges, a_save_made_during_the_upload_of_its_file_follows_it) { save_during_upload(false); }

TEST(KeepChanges, a_save_made_once_its_upload_sent_the_file_follows_it) { save_during_upload(true); }

// A save made here while another account's change of the file downloads, reported by the watcher
// while the download still holds the file, which is when the download's own write is expected:
// it is the user's, not that echo, and the saved content reaches the platform. The save lands
// while the download fetches (the download's last test before it writes finds it), or once the
// download put the file in place and recorded it, reported together with that write (the
// download is held there by a slow overlay store).
TEST(KeepChanges, a_save_made_while_its_file_downloads_reaches_the_platform) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "saved once the file is in place" : "saved during the fetch");
    keep_task t;
    auto& m = t.d.model();
    const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
    const qint64 doc = t.d.add_synced_file(t.task, t.remote_root, "doc.txt", "as synced");
    const std::string path = t.at("doc.txt");
    const std::string decided = "ontre-evenement";
    const std::string source = "source=\"" + path + "\"";
    const auto echo_test_ran = [&] {
      std::istringstream lines(t.log.peek());
      for (std::string line; std::getline(lines, line);)
        if (line.find(decided) != std::string::npos && line.find(source) != std::string::npos) return true;
      return false;
    };
    std::atomic<bool> armed{false};
    runtimetest::overlay_states().onSyncState = ([&](int, const std::string& at, int state, bool) {
      if (at != path || state != 1 || !armed.exchange(false)) return;
      // The download has put its file in place and recorded it; it still holds the path.
      ASSERT_TRUE(testenv::write_file(path, "saved here"));
      ASSERT_TRUE(testenv::wait_until(echo_test_ran));
    });
    struct unhook {
      ~unhook() { runtimetest::overlay_states().onSyncState = nullptr; }
    } unhooked;
    t.feed_seen();
    ASSERT_TRUE(t.d.enter_sync());
    fakeplatform::fault hold;
    hold.method = "GET";
    hold.path = "/api/file/{id}/download";
    hold.stall = true;
    hold.times = -1;
    if (!in_place) t.d.platform().add_fault(hold);
    armed = in_place;
    ASSERT_GT(m.add_version(doc, "changed there", other), 0);
    if (!in_place) {
      ASSERT_TRUE(testenv::wait_until([&] { return t.d.platform().held_answers() >= 1; }));
      ASSERT_TRUE(testenv::write_file(path, "saved here"));
      ASSERT_TRUE(testenv::wait_until(echo_test_ran));
      t.d.platform().clear_faults();
      t.d.platform().release_stalls();
    }
    EXPECT_TRUE(testenv::wait_until([&] {
      for (const auto& f : m.files_in(t.remote_root))
        if (!f.deleted && f.content() == "saved here") return true;
      return false;
    }));
    EXPECT_TRUE(agreement::agree(t.d, t.task));
    EXPECT_FALSE(armed);
  }
}

// A local deletion the platform answers with 503 until its attempts end: the file stays
// tracked, so the next start tries the deletion again, and the platform's refusal then brings
// the file back.
TEST(KeepChanges, a_local_deletion_that_keeps_failing_leaves_the_file_tracked) {
  keep_task t;
  const qint64 doc = t.d.add_synced_file(t.task, t.remote_root, "doc.txt", "platform copy");
  t.feed_seen();
  fakeplatform::fault busy;
  busy.method = "DELETE";
  busy.path = "/api/file/{id}";
  busy.status = 503;
  busy.refuse = true;
  busy.times = -1;
  t.d.platform().add_fault(busy);
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_EQ(::unlink(t.at("doc.txt").c_str()), 0);
  const std::string deletion = "DELETE /api/file/" + std::to_string(doc);
  const auto deletions = [&] {
    int n = 0;
    for (const std::string& w : t.writes())
      if (w == deletion) ++n;
    return n;
  };
  ASSERT_TRUE(testenv::wait_until([&] { return deletions() >= 10; }, 60000)) << deletions();
  ASSERT_TRUE(testenv::wait_until([&] { return t.idle(); }));
  EXPECT_FALSE(t.d.model().find_file(doc)->deleted);
  for (bool local : {true, false}) EXPECT_TRUE(foldertrees::get_instance()->contains_file(t.task, doc, local));

  t.d.stop_manager();
  t.d.platform().clear_faults();
  fakeplatform::rights keep;
  keep.can_delete = false;
  ASSERT_TRUE(t.d.model().set_rights(doc, keep));
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("doc.txt")) == "platform copy"; }));
  EXPECT_FALSE(t.d.model().find_file(doc)->deleted);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// Links in the task folder, to a file and to a folder outside it, made while the engine was
// stopped and while it runs, and a synchronised file and folder replaced by links: nothing is
// written outside the task, no byte of what they point at reaches the platform, nothing is
// deleted there, and the user is told once per link.
TEST(KeepChanges, links_in_the_task_folder_are_never_followed) {
  keep_task t;
  auto& m = t.d.model();
  const qint64 linked = t.d.add_folder(t.task, "Linked");
  const qint64 doc = t.d.add_synced_file(t.task, t.remote_root, "doc.txt", "as synced");
  t.feed_seen();
  const std::string outside = testenv::make_temp_dir("outside");
  ASSERT_TRUE(testenv::write_file(outside + "/secret.txt", "secret bytes"));
  ASSERT_GT(std::filesystem::remove_all(t.at("Linked")), 0u);
  ASSERT_EQ(::symlink(outside.c_str(), t.at("Linked").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), t.at("old-link.txt").c_str()), 0);
  ASSERT_TRUE(t.d.enter_sync());

  ASSERT_EQ(::unlink(t.at("doc.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), t.at("doc.txt").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), t.at("new-link").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), t.at("new-link.txt").c_str()), 0);
  m.add_file(linked, "from-platform.txt", "written through the link?", t.d.user_id());
  m.add_file(t.remote_root, "last.txt", "after the others", t.d.user_id());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("last.txt")) == "after the others"; }));
  const std::vector<std::string> links = {"Linked", "old-link.txt", "doc.txt", "new-link", "new-link.txt"};
  EXPECT_TRUE(testenv::wait_until([&] {
    for (const std::string& l : links)
      if (!t.logged(get_message("CV_GUI_LINK_NOT_SYNCED", t.at(l)))) return false;
    return t.idle();
  })) << "a link without its notice";

  EXPECT_EQ(::access((outside + "/from-platform.txt").c_str(), F_OK), -1);
  for (const auto& f : m.every_file()) EXPECT_NE(f.content(), "secret bytes") << f.name;
  EXPECT_FALSE(m.find_file(doc)->deleted);
  EXPECT_FALSE(m.find_folder(linked)->deleted);
  for (const std::string& l : links) EXPECT_EQ(t.log.count(get_message("CV_GUI_LINK_NOT_SYNCED", t.at(l))), 1) << l;
  EXPECT_TRUE(agreement::agree(t.d, t.task,
                               agreement::expected()
                                   .apart("Linked", "a link replaced the synchronised folder: never followed")
                                   .apart("doc.txt", "a link replaced the synchronised file: neither sent nor deleted")));
}

// A folder the platform makes under a name a link of the task folder holds already, the link
// pointing to a folder outside the task: nothing is written through it, not even the folder's
// marker, and the user is told once.
TEST(KeepChanges, a_platform_folder_named_like_a_link_writes_nothing_through_it) {
  keep_task t;
  auto& m = t.d.model();
  t.feed_seen();
  const std::string outside = testenv::make_temp_dir("outside");
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_EQ(::symlink(outside.c_str(), t.at("Incoming").c_str()), 0);
  const qint64 incoming = m.add_folder(t.remote_root, "Incoming", t.d.user_id());
  m.add_file(t.remote_root, "last.txt", "after the folder", t.d.user_id());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(t.at("last.txt")) == "after the folder"; }));
  EXPECT_TRUE(testenv::wait_until([&] { return t.idle(); }));
  EXPECT_EQ(::access((outside + "/" + marker_name(incoming)).c_str(), F_OK), -1) << "a marker written through the link";
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_EQ(t.log.count(get_message("CV_GUI_LINK_NOT_SYNCED", t.at("Incoming"))), 1);
  EXPECT_FALSE(m.find_folder(incoming)->deleted);
  EXPECT_TRUE(agreement::agree(t.d, t.task,
                               agreement::expected().apart("Incoming", "a link holds the platform folder's name: never followed")));
}

// What a move across file systems left behind when its process was killed goes at the next
// start; a synchronised file that merely has the shape of such a copy's name stays, here and on
// the platform.
TEST(KeepChanges, only_the_programs_own_move_copies_are_removed_at_the_start) {
  keep_task t;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string shape = ".qd-move-" + std::to_string(dead) + "-";
  const qint64 synced = t.d.add_synced_file(t.task, t.remote_root, shape + "notes.txt", "synced bytes");
  const std::string left = t.at(shape + "big.bin");
  ASSERT_TRUE(testenv::write_file(left, "partial copy"));
  ASSERT_TRUE(oscompat::crossmove::mark_as_copy(left));
  t.feed_seen();
  ASSERT_TRUE(t.d.enter_sync());
  EXPECT_NE(::access(left.c_str(), F_OK), 0) << "the copy a killed move left";
  EXPECT_EQ(testenv::read_file(t.at(shape + "notes.txt")), "synced bytes");
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  EXPECT_FALSE(t.d.model().find_file(synced)->deleted);
}
