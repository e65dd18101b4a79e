// A task synchronised for the first time, then used: what the first synchronisation recorded
// must carry the local changes that follow it, in the same run and after a restart.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "agreement.h"
#include "events/localeventprocessthread.h"
#include "platformtask_fixture.h"
#include "rightsbindroot.h"
#include "runtimedoubles.h"
#include "testenv.h"
#include "trees/taskmanager.h"

namespace {

// A task whose first synchronisation runs when the engine starts; the platform holds the
// folders "Docs", "Docs/Inner" and "Other", and the file "Docs/a.txt".
struct fresh_task : platformtask::sync_task {
  explicit fresh_task(const std::string& priority = "none") : sync_task(platformtask::road(10), false, priority) {
    auto& m = d.model();
    docs = m.add_folder(remote_root, "Docs", d.user_id());
    inner = m.add_folder(docs, "Inner", d.user_id());
    other = m.add_folder(remote_root, "Other", d.user_id());
    a = m.add_file(docs, "a.txt", "first", d.user_id());
  }
  // The first sync has brought the platform's tree down and nothing waits any more.
  bool first_sync_done() {
    if (testenv::read_file(at("Docs/a.txt")) != "first") return false;
    bool idle = false;
    d.on_engine([&] {
      EventManager* em = d.manager();
      idle = em->localEvents().isEmpty() && em->uploadEvents().isEmpty() && em->downloadEvents().isEmpty() &&
             em->delayedEvents().isEmpty() && em->scanEvents().isEmpty();
    });
    return idle;
  }
  bool platform_has(qint64 folder, const std::string& name, const std::string& bytes) {
    for (const auto& f : d.model().files_in(folder))
      if (f.name == name && !f.deleted && f.content() == bytes) return true;
    return false;
  }

  qint64 docs = 0, inner = 0, other = 0, a = 0;
};

}  // namespace

TEST(FirstSyncRoad, changes_in_sub_folders_reach_the_platform_after_a_first_sync) {
  fresh_task t;
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return t.first_sync_done(); }));

  ASSERT_TRUE(testenv::write_file(t.at("Docs/Inner/new.txt"), "created below"));
  ASSERT_TRUE(testenv::wait_until([&] { return t.platform_has(t.inner, "new.txt", "created below"); }));
  ASSERT_EQ(::rename(t.at("Docs/a.txt").c_str(), t.at("Other/a.txt").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return t.platform_has(t.other, "a.txt", "first"); }));
  ASSERT_TRUE(testenv::wait_until([&] { return !t.platform_has(t.docs, "a.txt", "first"); }));
  ASSERT_EQ(::unlink(t.at("Docs/Inner/new.txt").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return !t.platform_has(t.inner, "new.txt", "created below"); }));
  EXPECT_FALSE(t.logged("dossier parent pas synchro"));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// After a restart the recorded tree is the one the first sync wrote: nothing is new, and a
// sub-folder moved while the engine was stopped is sent as one move.
TEST(FirstSyncRoad, a_sub_folder_moved_while_stopped_after_a_first_sync_is_one_move) {
  fresh_task t;
  ASSERT_EQ(::mkdir(t.at("Docs").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(t.at("Docs/Inner").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(t.at("Docs/Inner/here.txt"), "local"));
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return t.platform_has(t.inner, "here.txt", "local"); }));
  // Stopped once the upload is recorded too, as a program that quits waits for its transfers.
  ASSERT_TRUE(testenv::wait_until([&] { return t.first_sync_done() && t.idle(); }));
  t.d.stop_manager();

  ASSERT_EQ(::rename(t.at("Docs/Inner").c_str(), t.at("Other/Inner").c_str()), 0);
  const std::size_t mark = t.d.platform().request_count();
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return t.d.model().find_folder(t.inner)->parent_id == t.other; }));
  // The double changes its model before it journals the request: the journal is read once the
  // engine, which has the answer by then, holds no work.
  ASSERT_TRUE(testenv::wait_until([&] { return t.first_sync_done() && t.idle(); }));
  std::vector<std::string> changes;  // the hash requests of a download check change nothing
  for (const std::string& w : t.writes(mark))
    if (w.find("/api/hash/") == std::string::npos) changes.push_back(w);
  EXPECT_EQ(changes, std::vector<std::string>{"PUT /api/folder/" + std::to_string(t.inner)});
  EXPECT_EQ(t.d.model().files_in(t.inner).size(), 1u);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// A local file of the first sync handled while the last download of that sync ends: the end
// marks the task synchronised while the file's creation is still on the local thread, and
// what that creation leaves to upload must still be uploaded.
TEST(FirstSyncRoad, a_file_handled_while_the_first_sync_ends_is_uploaded) {
  fresh_task t;
  ASSERT_EQ(::mkdir(t.at("Docs").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(t.at("Docs/Inner").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(t.at("Docs/Inner/here.txt"), "local"));
  // The download is held until the local thread handles the file, which then lets it go and
  // waits until the download's end marked the task synchronised.
  fakeplatform::fault held;
  held.method = "GET";
  held.path = "/api/file/" + std::to_string(t.a) + "/download";
  held.stall = true;
  t.d.platform().add_fault(held);
  const auto download_asked = [&] {
    for (const auto& r : t.d.platform().journal())
      if (r.method == held.method && r.path == held.path) return true;
    return false;
  };
  std::atomic<bool> met{false};
  runtimetest::overlay_states().onSyncState = ([&](int, const std::string& path, int, bool) {
    if (path != t.at("Docs/Inner/here.txt") || met || !qobject_cast<LocalEventProcessThread*>(QThread::currentThread()))
      return;
    met = true;
    testenv::wait_until(download_asked, 30000);
    t.d.platform().release_stalls();
    testenv::wait_until([&] { return TaskManager::getInstance()->isInitialSyncDone(t.task); }, 30000);
  });
  struct unhook {
    ~unhook() { runtimetest::overlay_states().onSyncState = nullptr; }
  } unhooked;
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return met.load(); }));
  EXPECT_TRUE(testenv::wait_until([&] { return t.platform_has(t.inner, "here.txt", "local"); }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.first_sync_done() && t.idle(); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// An import first sync takes the disk for the truth, yet a folder it cannot read, or a link
// standing where the platform has a folder, says nothing: nothing is deleted on the platform. The
// link is passed over and the task runs; an unreadable folder stops the task's start (a folder
// left out of the listing would read as deleted here), and the next start, the folder readable
// again, runs the first sync to its end.
TEST(FirstSyncRoad, an_import_deletes_nothing_the_scan_cannot_read) {
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "an unreadable folder" : "a link in place of a folder");
    std::unique_ptr<rights_bind_root> rights;
    if (unreadable) rights = std::make_unique<rights_bind_root>();
    fresh_task t("import");
    ASSERT_EQ(::mkdir(t.at("Other").c_str(), 0755), 0);
    if (unreadable) {
      // What the platform holds: once readable, the folder deletes nothing either.
      ASSERT_EQ(::mkdir(t.at("Docs").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(t.at("Docs/Inner").c_str(), 0755), 0);
      ASSERT_TRUE(testenv::write_file(t.at("Docs/a.txt"), "first"));
      ASSERT_EQ(::chmod(t.at("Docs").c_str(), 0), 0);
      struct stat st {};
      ASSERT_NE(::lstat(t.at("Docs/a.txt").c_str(), &st), 0);
      ASSERT_EQ(errno, EACCES) << "the folder's rights do not bind this user";
    } else {
      ASSERT_EQ(::symlink("Docs", t.at("Docs").c_str()), 0);  // a loop
    }
    const std::size_t mark = t.d.platform().request_count();
    const auto nothing_deleted = [&] {
      for (const std::string& w : t.writes(mark)) EXPECT_EQ(w.rfind("DELETE", 0), std::string::npos) << w;
      EXPECT_FALSE(t.d.model().find_folder(t.docs)->deleted);
      EXPECT_FALSE(t.d.model().find_folder(t.inner)->deleted);
      EXPECT_FALSE(t.d.model().find_file(t.a)->deleted);
    };
    if (unreadable) {
      // The task starts without the folder: it is named, and its platform side is left alone.
      ASSERT_TRUE(t.d.enter_sync());
      EXPECT_TRUE(testenv::wait_until([&] { return t.logged("Permission denied"); }));
      ASSERT_TRUE(testenv::wait_until([&] { return t.idle(); }));
      nothing_deleted();
      // Readable at the next start, it deletes nothing either.
      ASSERT_EQ(::chmod(t.at("Docs").c_str(), 0755), 0);
      t.d.stop_manager();
      ASSERT_TRUE(t.d.enter_sync());
    } else {
      ASSERT_TRUE(t.d.enter_sync());
    }
    ASSERT_TRUE(testenv::wait_until([&] { return t.idle() && TaskManager::getInstance()->isInitialSyncDone(t.task); }));
    nothing_deleted();
    if (unreadable)
      EXPECT_TRUE(agreement::agree(t.d, t.task));
    else
      EXPECT_TRUE(agreement::agree(t.d, t.task, agreement::expected().apart("Docs", "a link stands in its place")));
  }
}

// The last run kept the temporary files of two failed downloads: of Docs/a.txt, still on the
// platform, and of a file the platform deleted meanwhile. A first synchronisation follows (the
// feed position was lost): the deleted file's temporary file goes, as no download of it can
// come, and Docs/a.txt's download goes on from its own (nothing fetched again).
TEST(FirstSyncRoad, the_temporary_file_of_a_download_whose_file_left_the_platform_goes) {
  fresh_task t;
  auto& m = t.d.model();
  const qint64 gone = m.add_file(t.docs, "gone.txt", std::string(5000, 'g'), t.d.user_id());
  ASSERT_TRUE(m.remove_file(gone));
  ASSERT_TRUE(testenv::write_file(downloads_temp_folder() + std::to_string(gone), std::string(2000, 'g')));
  ASSERT_TRUE(testenv::write_file(downloads_temp_folder() + std::to_string(t.a), "first"));
  ASSERT_TRUE(t.d.enter_sync());
  ASSERT_TRUE(testenv::wait_until([&] { return t.first_sync_done(); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
  for (const auto& r : t.d.platform().journal())
    EXPECT_FALSE(r.method == "GET" && r.path == "/api/file/" + std::to_string(t.a) + "/download");
}
