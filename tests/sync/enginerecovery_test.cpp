// The engine getting over what would otherwise leave it stuck or silent: changes the kernel's
// watch queue dropped or a watch that was lost (the task's tree is compared with the disk and
// what differs reaches the platform, without a restart), and a handler that throws on the
// local or the remote thread (logged, retried, the engine goes on). Real folders, real inotify,
// the engine's own transfer threads and the double.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agreement.h"
#include "locks/lockregistry.h"
#include "platformtask_fixture.h"
#include "runtimedoubles.h"
#include "store/cachemanager.h"
#include "heardnotices.h"
#include "testenv.h"
#include "watch/folderwatcher.h"

namespace {

using platformtask::exists;
using platformtask::held_reads;

// The notices posted to the user, as "title: text".
struct notices {
  bool any(const QString& part) {
    for (const QString& p : heard.notices())
      if (p.contains(part)) return true;
    return false;
  }
  heard_notices heard;
};

long kernel_queue_length() {
  long queue = 16384;
  if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%ld", &queue) != 1) queue = 16384;
    std::fclose(f);
  }
  return queue;
}

// More changes than the kernel keeps for one watch: two files (names the engine never
// synchronises) written in turn, so that no two neighbouring records are alike and merged.
// Twice the queue: a read already under way when the watcher's reads were held takes some.
void flood(const std::string& folder) {
  const int a = ::open((folder + "/~flood-a.tmp").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  const int b = ::open((folder + "/~flood-b.tmp").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (long i = 0; i < kernel_queue_length() + 100; ++i) {
    ASSERT_EQ(::write(a, "x", 1), 1);
    ASSERT_EQ(::write(b, "y", 1), 1);
  }
  ::close(a);
  ::close(b);
}

struct recovery_task : platformtask::remote_task {
  recovery_task() : remote_task(platformtask::road(10)) { d.load_trees(task); }
  // The live file of that name in the platform folder, with its content; "" when there is none.
  std::string platform_content(qint64 folder, const std::string& name) {
    for (const auto& f : d.model().files_in(folder))
      if (f.name == name && !f.deleted) return f.content();
    return {};
  }
  qint64 platform_folder(qint64 parent, const std::string& name) {
    const auto f = d.model().find_subfolder(parent, name);
    return f ? f->id : 0;
  }
};

}  // namespace

// Changes made while the kernel's queue overflows, and while the task folder is away and back:
// each reaches the platform; what was read before the overflow comes through the watcher as
// usual; the user is told.
TEST(EngineRecovery, changes_lost_by_an_overflow_or_a_lost_watch_reach_the_platform_without_a_restart) {
  notices told;
  recovery_task t;
  const qint64 gone = t.synced_file(t.remote_root, "gone.txt", "to be deleted");
  t.synced_file(t.in, "In/changed.txt", "as synchronised");
  t.feed_seen();
  held_reads held;
  ASSERT_TRUE(t.d.enter_sync());

  // Read before the overflow in the same read: the watcher's own event.
  ASSERT_TRUE(testenv::write_file(t.at("before.txt"), "before"));
  flood(t.root);
  // Dropped by the kernel: only the comparison with the disk finds these.
  ASSERT_TRUE(testenv::write_file(t.at("after.txt"), "after"));
  ASSERT_EQ(::mkdir(t.at("Made").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(t.at("In/changed.txt"), "changed"));
  ASSERT_EQ(::unlink(t.at("gone.txt").c_str()), 0);
  held.release();

  ASSERT_TRUE(testenv::wait_until([&] {
    const qint64 made = t.platform_folder(t.remote_root, "Made");
    return t.platform_content(t.remote_root, "before.txt") == "before" &&
           t.platform_content(t.remote_root, "after.txt") == "after" && made != 0 &&
           t.platform_content(t.in, "changed.txt") == "changed" && t.d.model().find_file(gone)->deleted;
  }, 90000));
  // The comparison may send before.txt before the watcher hands on its own event for it.
  EXPECT_TRUE(testenv::wait_until([&] { return t.logged("[FW] Nouvel evenement local, ") && t.logged("before.txt"); }));
  EXPECT_TRUE(testenv::wait_until([&] { return t.logged("[EM] Comparaison de la tache"); }));
  EXPECT_TRUE(told.any("Trop de changements a la fois"));
  EXPECT_TRUE(t.platform_content(t.remote_root, "~flood-a.tmp").empty());

  // The task folder moved away and back: its watch is lost and made again, and what changed
  // meanwhile is found on disk. The first part's work (echoes and what they bring) ends first:
  // once, work still running while the folder was away made its path again, and the folder could
  // not come back.
  ASSERT_TRUE(testenv::wait_until([&] { return t.idle(); }));
  held_reads again;
  const std::string away = t.root + ".away";
  ASSERT_EQ(::rename(t.root.c_str(), away.c_str()), 0);
  ASSERT_TRUE(testenv::write_file(away + "/while-away.txt", "away"));
  ASSERT_EQ(::rename(away.c_str(), t.root.c_str()), 0);
  again.release();
  ASSERT_TRUE(testenv::wait_until([&] { return t.platform_content(t.remote_root, "while-away.txt") == "away"; }, 90000));
  EXPECT_TRUE(testenv::wait_until([&] { return t.logged("Surveillance de " + t.root + "/ relancee"); }));
  // Watched again: a change made now comes through the watcher.
  ASSERT_TRUE(testenv::write_file(t.at("later.txt"), "later"));
  EXPECT_TRUE(testenv::wait_until([&] { return t.platform_content(t.remote_root, "later.txt") == "later"; }, 90000));
  EXPECT_TRUE(agreement::agree(t.d, t.task,
                               agreement::expected()
                                   .apart("~flood-a.tmp", "an editor's temporary file is never synchronised")
                                   .apart("~flood-b.tmp", "an editor's temporary file is never synchronised")));
}

// Another account renames a file onto the name of one the user just made here: the engine sets
// the user's file aside under its conflict name, and the kernel's queue is full, so the watcher
// never reports that rename. The platform's file now has the name; the user's move of it, made
// a few seconds later, is the user's own and reaches the platform.
TEST(EngineRecovery, a_move_made_after_an_unreported_set_aside_of_its_place_reaches_the_platform) {
  recovery_task t;
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 doc = t.synced_file(t.in, "In/a.txt", "the platform's");
  t.feed_seen();
  ASSERT_TRUE(t.d.enter_sync());
  {
    held_reads held;
    ASSERT_TRUE(testenv::write_file(t.at("In/b.txt"), "the user's"));
    flood(t.root);
    ASSERT_TRUE(m.move_file(doc, t.in, "b.txt", other));
    const std::string handled = "Event distant traite, id=" + std::to_string(m.last_event_id()) + " ";
    ASSERT_TRUE(testenv::wait_until([&] { return t.logged(handled); }));
    ASSERT_TRUE(t.logged("Element local mis de cote"));
  }
  ASSERT_TRUE(testenv::wait_until([&] { return t.logged("[EM] Comparaison de la tache") && t.idle(); }));
  ASSERT_EQ(testenv::read_file(t.at("In/b.txt")), "the platform's");

  ASSERT_EQ(::rename(t.at("In/b.txt").c_str(), t.at("In/c.txt").c_str()), 0);
  EXPECT_TRUE(testenv::wait_until([&] { return t.platform_content(t.in, "c.txt") == "the platform's"; }));
  EXPECT_TRUE(agreement::agree(t.d, t.task,
                               agreement::expected()
                                   .apart("~flood-a.tmp", "an editor's temporary file is never synchronised")
                                   .apart("~flood-b.tmp", "an editor's temporary file is never synchronised")));
  EXPECT_TRUE(t.platform_content(t.in, "b.txt").empty());
}

// A handler that throws on the local-event thread (a folder made here) and one on the
// remote-event thread (a lock another account took): each is logged at ERROR with its event,
// tried again, and ends as if nothing happened; the engine goes on.
TEST(EngineRecovery, a_handler_that_throws_is_logged_and_its_event_tried_again) {
  recovery_task t;
  const qint64 file = t.synced_file(t.in, "In/report.txt", "text");
  const std::int64_t grace = t.d.model().add_user("grace", "pw", "tok-grace", "Grace Hopper");
  t.feed_seen();
  std::mutex m;
  bool overlay_thrown = false, lock_thrown = false;
  std::vector<std::string> locks_shown;
  runtimetest::overlay_states().onSyncState = ([&](int, const std::string& path, int state, bool) {
    std::lock_guard<std::mutex> g(m);
    if (path == t.at("Made") && state == 1 && !overlay_thrown) {
      overlay_thrown = true;
      throw std::runtime_error("overlay store unavailable");
    }
  });
  runtimetest::overlay_states().onLockState = ([&](int, const std::string& path, int value, bool) {
    std::lock_guard<std::mutex> g(m);
    if (!lock_thrown) {
      lock_thrown = true;
      throw std::runtime_error("overlay store unavailable");
    }
    locks_shown.push_back(path + "=" + std::to_string(value));
  });
  struct unhook {
    ~unhook() {
      runtimetest::overlay_states().onSyncState = nullptr;
      runtimetest::overlay_states().onLockState = nullptr;
      lockregistry::drop_instance();
    }
  } unhooked;
  ASSERT_TRUE(t.d.enter_sync());

  ASSERT_EQ(::mkdir(t.at("Made").c_str(), 0755), 0);
  ASSERT_TRUE(t.d.model().lock_file(file, grace));
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(testenv::wait_until([&] {
    const qint64 made = t.platform_folder(t.remote_root, "Made");
    return made != 0 && exists(t.at("Made/." + std::to_string(made) + ".fwd_cache")) &&
           locks->get_lock_state(t.at("In/report.txt")) == lockregistry::other_user;
  }, 60000));
  // The lock's retry follows the retry lists (two minutes, a tenth of it here).
  ASSERT_TRUE(testenv::wait_until([&] {
    std::lock_guard<std::mutex> g(m);
    return !locks_shown.empty();
  }, 60000));
  EXPECT_EQ(locks_shown, std::vector<std::string>{t.at("In/report.txt") + "=3"});
  EXPECT_TRUE(overlay_thrown && lock_thrown);
  EXPECT_TRUE(t.logged("[ERROR] : [LclE] Erreur inattendue, evenement remis en file : ") &&
              t.logged("(overlay store unavailable)"));
  EXPECT_TRUE(t.logged("[ERROR] : [RmtE] Erreur inattendue, evenement remis en file : "));
  // Made once on the platform, whatever the second attempt did.
  EXPECT_EQ(t.d.model().subfolders(t.remote_root).size(), 2u);  // "In" and "Made"

  // Still running: a file written now reaches the platform.
  ASSERT_TRUE(testenv::write_file(t.at("after.txt"), "after"));
  EXPECT_TRUE(testenv::wait_until([&] { return t.platform_content(t.remote_root, "after.txt") == "after"; }, 60000));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// The user rewrites a synchronised file with as many bytes while the kernel's queue is full, so
// the watcher never reports it; before the engine compares the task with the disk, the feed
// brings a version of the file with the content the last synchronisation recorded (as the echo
// of the engine's own upload does after a restart). Its handling leaves the recorded date as it
// was: the comparison still finds the rewrite by its date, and it reaches the platform.
TEST(EngineRecovery, a_same_size_rewrite_the_watcher_missed_is_found_after_a_version_of_the_recorded_content) {
  recovery_task t;
  auto& m = t.d.model();
  const std::int64_t other = m.add_user("other", "pw", "tok-other", "Another Account");
  const qint64 doc = t.synced_file(t.in, "In/doc.txt", "version one");
  t.feed_seen();
  ASSERT_TRUE(t.d.enter_sync());
  {
    held_reads held;
    flood(t.root);
    struct stat recorded {};
    ASSERT_EQ(::stat(t.at("In/doc.txt").c_str(), &recorded), 0);
    ASSERT_TRUE(testenv::write_file(t.at("In/doc.txt"), "version two"));
    // Written some seconds after the synchronisation, as a user's edit is.
    const struct timespec dates[2] = {{0, UTIME_OMIT}, {recorded.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.at("In/doc.txt").c_str(), dates, 0), 0);
    ASSERT_GT(m.add_version(doc, "version one", other), 0);
    const std::string skipped = "evid=" + std::to_string(m.last_event_id()) + " Telechargement inutile";
    ASSERT_TRUE(testenv::wait_until([&] { return t.logged(skipped); }, 60000));
  }
  EXPECT_TRUE(testenv::wait_until([&] { return t.platform_content(t.in, "doc.txt") == "version two"; }, 60000));
  EXPECT_TRUE(agreement::agree(t.d, t.task,
                               agreement::expected()
                                   .apart("~flood-a.tmp", "an editor's temporary file is never synchronised")
                                   .apart("~flood-b.tmp", "an editor's temporary file is never synchronised")));
}
