// The local road as it runs: real folders watched by the engine's watcher, the local-event
// thread with its filters and local creations, the engine's own transfer threads, and the
// double's folder, feed, block and upload routes. Write calls reaching the double are read from
// its journal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "agreement.h"
#include "enginedriver.h"
#include "events/localeventprocessthread.h"
#include "platformtask_fixture.h"
#include "rightsbindroot.h"
#include "fs/appfolders.h"
#include "runtimedoubles.h"
#include "runtime/translations.h"
#include "oscompat/trash.h"
#include "store/overlaystatus.h"
#include "trees/foldertrees.h"
#include "watch/folderwatcher.h"
#include "testenv.h"

namespace {

// A task on the folder "Sync" of the double, watched once started, with the engine's own
// transfer threads.
struct local_road : platformtask::sync_task {
  explicit local_road(int divisor = 1) : sync_task(platformtask::road(divisor)) {
    runtimetest::overlay_states().onSyncState = ([this](int, const std::string& path, int state, bool) {
      std::lock_guard<std::mutex> g(mutex);
      overlays.emplace_back(path, state);
    });
  }
  // The engine goes first: a transfer still running would call the hook into the fields below
  // while they are destroyed.
  ~local_road() {
    d.stop_manager();
    runtimetest::overlay_states().onSyncState = nullptr;
  }

  void write(const std::string& relative, const std::string& bytes = "x") {
    ASSERT_TRUE(testenv::write_file(at(relative), bytes));
  }
  // The overlay states shown for the path, in order.
  std::vector<int> overlays_of(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<int> out;
    for (const auto& o : overlays)
      if (o.first == path) out.push_back(o.second);
    return out;
  }
  int overlay_of(const std::string& path) {
    const std::vector<int> all = overlays_of(path);
    return all.empty() ? 0 : all.back();
  }
  // The platform holds the file at that place below the task's folder with the disk's content.
  bool uploaded(const std::string& relative) {
    qint64 folder = remote_root;
    std::string rest = relative;
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1)) {
      qint64 next = 0;
      for (const auto& f : d.model().subfolders(folder))
        if (f.name == rest.substr(0, slash)) next = f.id;
      if (next == 0) return false;
      folder = next;
    }
    for (const auto& f : d.model().files_in(folder))
      if (f.name == rest && f.content() == testenv::read_file(at(relative))) return true;
    return false;
  }

  // Another account of the platform, whose changes the engine takes as someone else's.
  std::int64_t other_account() { return d.model().add_user("other", "pw", "tok-other", "Another Account"); }
  // The platform folder of that name in the task's folder; 0 when none.
  qint64 subfolder(const std::string& name) {
    for (const auto& f : d.model().subfolders(remote_root))
      if (f.name == name) return f.id;
    return 0;
  }
  // The feed holds its news from now on: a poll is seen held (one already on its way when the
  // fault came would bring news at once).
  void hold_feed() {
    fakeplatform::fault held;
    held.method = "GET";
    held.path = "/api/sync/event/{n}";
    held.stall = true;
    held.times = -1;
    d.platform().add_fault(held);
    ASSERT_TRUE(testenv::wait_until([&] { return d.platform().held_answers() == 1; }));
  }
  // The platform's last event was handled, or waits for a local change of its folder.
  bool last_event_handled_or_waiting() {
    const std::string id = "id=" + std::to_string(d.model().last_event_id()) + " ";
    return logged("Event distant traite, " + id) ||
           logged("Evenement en attente d'un changement local de son dossier, " + id);
  }
  void release_feed() {
    d.platform().clear_faults();
    d.platform().release_stalls();
  }

  // Starts the engine and synchronises two folders, "A" holding "a.txt" with `bytes` and
  // `other` holding "c.txt", until every side agrees.
  void start_with_two_folders(const std::string& other, const std::string& bytes) {
    ASSERT_TRUE(d.enter_sync());
    ::mkdir(at("A").c_str(), 0755);
    ::mkdir(at(other).c_str(), 0755);
    write("A/a.txt", bytes);
    write(other + "/c.txt", "c");
    ASSERT_TRUE(testenv::wait_until([&] { return uploaded("A/a.txt") && uploaded(other + "/c.txt"); }));
    ASSERT_TRUE(agreement::agree(d, task));
  }

  // As above with C, and C holds a folder A of its own, with b.txt, on the platform too.
  void start_with_a_namesake_of_A_in_C() {
    start_with_two_folders("C", "in A");
    if (::testing::Test::HasFatalFailure()) return;
    ::mkdir(at("C/A").c_str(), 0755);
    write("C/A/b.txt", "b");
    ASSERT_TRUE(testenv::wait_until([&] { return uploaded("C/A/b.txt"); }));
  }

  // Renames on disk and waits until the engine sent the platform a folder change after it.
  void rename_until_sent(const std::string& from, const std::string& to) {
    const std::size_t mark = d.platform().request_count();
    ASSERT_EQ(::rename(at(from).c_str(), at(to).c_str()), 0);
    ASSERT_TRUE(testenv::wait_until([&] {
      const auto sent = d.platform().last_request("PUT", "/api/folder/{id}");
      return sent && sent->sequence >= mark;
    }));
  }
  // Another account makes the folder `name` holding p.txt in the platform folder `parent`.
  qint64 made_there(qint64 parent, const std::string& name, std::int64_t other) {
    const qint64 made = d.model().add_folder(parent, name, other);
    d.model().add_file(made, "p.txt", "made there", other);
    return made;
  }
  // The user's folder C, moved to `place` where another account made `made`, joined it: both
  // contents in the one folder on every side, C's own platform folder gone.
  void expect_joined(const std::string& place, qint64 old, qint64 made) {
    EXPECT_TRUE(testenv::wait_until([&] { return uploaded(place + "/c.txt"); }));
    EXPECT_TRUE(agreement::agree(d, task));
    EXPECT_EQ(testenv::read_file(at(place + "/p.txt")), "made there");
    EXPECT_TRUE(d.model().find_folder(old)->deleted);
    EXPECT_FALSE(d.model().find_folder(made)->deleted);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, int>> overlays;
};

std::string status_of(qint64 event, int task) {
  auto r = storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid=" + std::to_string(event) +
                                                 " AND taskid=" + std::to_string(task));
  return r.empty() ? "" : r[0][0];
}

}  // namespace

TEST(EventRoadLocal, a_written_file_goes_to_upload_once_two_seconds_old) {
  local_road r;
  ASSERT_TRUE(r.d.enter_sync());
  const auto written = std::chrono::steady_clock::now();
  r.write("report.txt", "hello");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("report.txt"); }));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - written).count(),
            2000);
  // Syncing until the transfer ends, then synced.
  ASSERT_TRUE(testenv::wait_until([&] { return r.overlay_of(r.at("report.txt")) == 1; }));
  const std::vector<int> shown = r.overlays_of(r.at("report.txt"));
  EXPECT_NE(std::find(shown.begin(), shown.end(), 2), shown.end()) << ::testing::PrintToString(shown);
  for (const std::string& w : r.writes()) EXPECT_EQ(w.find("/api/folder"), std::string::npos) << w;  // the task root exists
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// A folder made on disk: made once on the platform, its dates sent once, a hidden marker with
// its id left in it; the platform's change event that the dates cause is not acted on.
TEST(EventRoadLocal, a_new_folder_is_made_once_with_its_dates_and_marker_and_its_echo_is_left_alone) {
  local_road r(10);
  ASSERT_TRUE(r.d.enter_sync());
  ::mkdir(r.at("Docs").c_str(), 0755);
  QStringList markers;
  ASSERT_TRUE(testenv::wait_until([&] {
    markers = QDir(QString::fromStdString(r.at("Docs"))).entryList({".*.fwd_cache"}, QDir::Files | QDir::Hidden);
    return !markers.isEmpty();
  }));
  ASSERT_EQ(markers.size(), 1);
  const std::string id = markers[0].mid(1, markers[0].size() - 11).toStdString();
  auto made = r.d.model().find_folder(std::stoll(id));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "Docs");
  EXPECT_EQ(made->parent_id, r.remote_root);

  // The dates' echo: fetched, settled without being handled.
  const qint64 echo = r.d.model().last_event_id();
  ASSERT_TRUE(testenv::wait_until([&] { return status_of(echo, r.task) == "true"; }))
      << echo << " " << ::testing::PrintToString(r.writes());
  EXPECT_EQ(r.writes(), (std::vector<std::string>{"POST /api/folder", "PUT /api/folder/" + id}));
  EXPECT_FALSE(r.logged("Event distant traite, id=P" + std::to_string(echo)));
  EXPECT_EQ(r.overlay_of(r.at("Docs")), 1);
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// Names the engine keeps to itself, and a file where the folder's sync type takes no files:
// nothing reaches the platform or the transfers; the refused file shows the error overlay.
TEST(EventRoadLocal, ignored_names_and_files_of_a_folder_without_files_reach_nothing) {
  local_road r(10);
  const qint64 part = r.d.add_folder(r.task, "Part", 3);  // synchronised with its folders, not its files
  ASSERT_TRUE(r.d.enter_sync());
  r.write("desktop.ini");
  r.write("~x.tmp");
  r.write(".5.fwd_cache");
  r.write("Part/f.txt");
  r.write("z.txt");  // an ordinary file, to know the others had their turn
  // The filter's line comes after the refused file's overlay: both are waited for.
  ASSERT_TRUE(testenv::wait_until([&] {
    return r.uploaded("z.txt") && r.logged("fichier temp MS Office") && r.overlay_of(r.at("Part/f.txt")) == 6 &&
           r.logged("[FLTR] event ignore, dossier parent pas full synchro");
  }));
  const auto files = r.d.model().files_in(r.remote_root);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "z.txt");
  EXPECT_TRUE(r.d.model().files_in(part).empty());
  EXPECT_TRUE(r.logged("[FLTR] event ignore, dossier parent pas full synchro"));
  EXPECT_TRUE(agreement::agree(r.d, r.task,
                               agreement::expected()
                                   .apart("desktop.ini", "a system file name is never synchronised")
                                   .apart("~x.tmp", "an editor's temporary file is never synchronised")
                                   .apart("Part/f.txt", "its folder is synchronised without its files")));
}

// A user's names that merely hold the markers' word are ordinary files, in a new folder too
// (whose own marker is written beside them), and so is a name that ends with it.
TEST(EventRoadLocal, names_holding_the_markers_word_are_the_users_files) {
  local_road r(10);
  ASSERT_TRUE(r.d.enter_sync());
  r.write("notes.fwd_cache.md", "top notes");
  r.write("mine.fwd_cache", "kept here");
  ::mkdir(r.at("Old.fwd_cache.d").c_str(), 0755);
  r.write("Old.fwd_cache.d/notes.fwd_cache.md", "inner notes");
  r.write("Old.fwd_cache.d/f.txt", "f");
  ASSERT_TRUE(testenv::wait_until([&] {
    return r.uploaded("notes.fwd_cache.md") && r.uploaded("mine.fwd_cache") &&
           r.uploaded("Old.fwd_cache.d/notes.fwd_cache.md") && r.uploaded("Old.fwd_cache.d/f.txt");
  }));
  EXPECT_EQ(testenv::read_file(r.at("notes.fwd_cache.md")), "top notes");
  EXPECT_EQ(testenv::read_file(r.at("Old.fwd_cache.d/notes.fwd_cache.md")), "inner notes");
  EXPECT_EQ(testenv::read_file(r.at("mine.fwd_cache")), "kept here");
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// A link to a folder outside the task is never synchronised: no folder for it on the platform,
// nothing of what it points to uploaded, no marker written out there.
TEST(EventRoadLocal, a_link_to_a_folder_outside_reaches_nothing) {
  local_road r(10);
  const std::string outside = testenv::make_temp_dir("outside");
  ASSERT_TRUE(testenv::write_file(outside + "/secret.txt", "secret"));
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::symlink(outside.c_str(), r.at("linked").c_str()), 0);
  r.write("z.txt");  // an ordinary file, to know the link had its turn
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("z.txt"); }));
  EXPECT_TRUE(r.d.model().subfolders(r.remote_root).empty());
  EXPECT_EQ(QDir(QString::fromStdString(outside)).entryList(QDir::Files | QDir::Hidden), QStringList{"secret.txt"});
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// A rename inside a folder that does not allow them (synchronised, without the synced bit)
// is undone on disk.
TEST(EventRoadLocal, a_rename_a_folder_refuses_is_undone) {
  local_road r(10);
  const qint64 v = r.d.add_folder(r.task, "V", 2);
  r.d.add_synced_file(r.task, v, "V/a.txt", "x");
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::rename(r.at("V/a.txt").c_str(), r.at("V/b.txt").c_str()), 0);
  EXPECT_TRUE(testenv::wait_until([&] { return ::access(r.at("V/a.txt").c_str(), F_OK) == 0; }));
  EXPECT_NE(::access(r.at("V/b.txt").c_str(), F_OK), 0);
  EXPECT_TRUE(testenv::wait_until([&] { return r.logged("[FLTR] event annule, dossier parent n'autorise pas les renommages"); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// A renamed file is uploaded under its new name; the deletion of its old name reaches the
// local thread only once that upload succeeded, never when it is given up.
TEST(EventRoadLocal, a_renamed_file_is_deleted_at_its_old_name_only_after_its_upload) {
  local_road r(10);
  ASSERT_TRUE(r.d.enter_sync());
  r.write("a.txt");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("a.txt"); }));
  // The lines of the local thread about a deletion of the path (the filter's or the handler's).
  auto deletion_lines = [&](const std::string& relative) {
    int n = 0;
    std::istringstream text(r.log.peek());
    for (std::string line; std::getline(text, line);)
      if ((line.find("[FLTR]") != std::string::npos || line.find("[LclE] Traitement") != std::string::npos) &&
          line.find("type=del_elem") != std::string::npos &&
          line.find("source=\"" + r.at(relative) + "\"") != std::string::npos)
        ++n;
    return n;
  };
  // The upload's file-state request, from the journal's entry `from` on.
  auto state_requests = [&](std::size_t from) {
    int n = 0;
    for (const std::string& w : r.writes(from)) n += w == "POST /api/sync/check";
    return n;
  };

  // The new name's upload is held at its file-state request.
  fakeplatform::fault hold;
  hold.method = "POST";
  hold.path = "/api/sync/check";
  hold.stall = true;
  r.d.platform().add_fault(hold);
  std::size_t mark = r.d.platform().request_count();
  ASSERT_EQ(::rename(r.at("a.txt").c_str(), r.at("b.txt").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return state_requests(mark) == 1; }));
  EXPECT_EQ(r.d.manager()->heldDeletionCount(), 1);
  EXPECT_EQ(deletion_lines("a.txt"), 0);
  r.d.platform().release_stalls();
  ASSERT_TRUE(testenv::wait_until([&] { return deletion_lines("a.txt") > 0; }));
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("b.txt"); }));
  EXPECT_EQ(r.d.manager()->heldDeletionCount(), 0);

  // An upload that keeps failing until its attempts are used up: the old name stays.
  fakeplatform::fault refuse;
  refuse.method = "POST";
  refuse.path = "/api/sync/check";
  refuse.status = 500;
  refuse.refuse = true;
  refuse.times = -1;
  r.d.platform().add_fault(refuse);
  ASSERT_EQ(::rename(r.at("b.txt").c_str(), r.at("c.txt").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return r.logged("[LclE] Suppression abandonnee"); }, 60000));
  EXPECT_EQ(r.d.manager()->heldDeletionCount(), 0);
  EXPECT_EQ(deletion_lines("b.txt"), 0);
  r.d.platform().clear_faults();
  EXPECT_TRUE(agreement::agree(
      r.d, r.task,
      agreement::expected()
          .apart("c.txt", "its upload failed until its attempts were used up")
          .apart("b.txt", "the old name stays on the platform while the new one is not there")));
}

// A file renamed and then deleted (or renamed on) before the engine saw the first rename: the new
// name's upload fails for want of a file, and the old name is deleted on the platform all the
// same, for nothing is left here that the platform's copy would keep.
TEST(EventRoadLocal, a_file_renamed_then_gone_from_its_new_name_leaves_the_platform) {
  local_road r;
  ASSERT_TRUE(r.d.enter_sync());
  r.write("a.txt", "first");
  r.write("b.txt", "second");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("a.txt") && r.uploaded("b.txt"); }));
  ASSERT_EQ(::rename(r.at("a.txt").c_str(), r.at("a2.txt").c_str()), 0);
  ASSERT_EQ(::unlink(r.at("a2.txt").c_str()), 0);
  ASSERT_EQ(::rename(r.at("b.txt").c_str(), r.at("b2.txt").c_str()), 0);
  ASSERT_EQ(::rename(r.at("b2.txt").c_str(), r.at("b3.txt").c_str()), 0);
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto files = r.d.model().files_in(r.remote_root);
    return files.size() == 1 && files[0].name == "b3.txt";
  }));
  EXPECT_TRUE(r.uploaded("b3.txt"));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// A file written into a folder just before the folder is renamed or moved: its creation names
// the folder's old place and finds nothing there, and the folder's move is what sends it.
TEST(EventRoadLocal, a_file_written_into_a_folder_just_before_the_folder_moves_reaches_the_platform) {
  struct move_case {
    const char* to;
  };
  for (const move_case c : {move_case{"B"}, move_case{"C/A"}}) {
    SCOPED_TRACE(c.to);
    local_road r(10);
    ASSERT_TRUE(r.d.enter_sync());
    ::mkdir(r.at("A").c_str(), 0755);
    ::mkdir(r.at("C").c_str(), 0755);
    r.write("A/old.txt", "old");
    r.write("C/c.txt", "c");
    ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("A/old.txt") && r.uploaded("C/c.txt"); }));
    ASSERT_TRUE(agreement::agree(r.d, r.task));  // the echoes of the folders' creation handled
    r.write("A/new.txt", "written just before the move");
    ASSERT_EQ(::rename(r.at("A").c_str(), r.at(c.to).c_str()), 0);
    const std::string to = c.to;
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded(to + "/new.txt") && r.uploaded(to + "/old.txt"); }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
  }
}

// The remote-event thread asks whether a local move or deletion of a folder waits while the
// local-event thread handles one rename after another, each changed in hand (its attempt
// counted, its path set to the new place): the asker reads each waiting event whole, never while
// it changes (what the race checker follows), and once the renames are done nothing waits.
TEST(EventRoadLocal, what_waits_is_read_whole_while_the_local_thread_handles_renames) {
  local_road r(10);
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::mkdir(r.at("F0").c_str(), 0755), 0);
  r.write("F0/f.txt", "in F");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("F0/f.txt"); }));
  const qint64 folder = r.subfolder("F0");
  std::atomic<bool> renaming{true};
  std::atomic<int> asked{0};
  EventManager* em = r.d.manager();
  {
    testenv::joining_thread asker([&] {
      while (renaming) {
        em->isLocalFolderMoveWaiting(r.task, r.at("F0"));
        ++asked;
      }
    });
    // The asker stops however the renames end, before it is joined.
    const std::unique_ptr<void, std::function<void(void*)>> stop(&renaming, [&](void*) { renaming = false; });
    constexpr int kRenames = 8;
    for (int i = 1; i <= kRenames; ++i) {
      const std::string to = "F" + std::to_string(i);
      ASSERT_EQ(::rename(r.at("F" + std::to_string(i - 1)).c_str(), r.at(to).c_str()), 0);
      ASSERT_TRUE(testenv::wait_until([&] {
        const auto f = r.d.model().find_folder(folder);
        return f && f->name == to;
      }));
    }
    renaming = false;
  }
  EXPECT_GT(asked, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return r.idle(); }));
  EXPECT_FALSE(em->isLocalFolderMoveWaiting(r.task, r.at("F8")));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// The user renames a folder again while the engine handles the platform's echo of its last
// rename: the answer the engine waits for about the folder holds it there. The engine's note of
// a move of its own must not take the user's rename for that move.
TEST(EventRoadLocal, a_folder_renamed_again_while_the_echo_of_its_last_rename_is_handled_reaches_the_platform) {
  local_road r(10);
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::mkdir(r.at("F0").c_str(), 0755), 0);
  r.write("F0/f.txt", "in F");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("F0/f.txt"); }));
  const qint64 folder = r.subfolder("F0");
  foldertrees* trees = foldertrees::get_instance();
  ASSERT_TRUE(testenv::wait_until([&] {
    return r.logged("Evenement distant recu, id=" + std::to_string(r.d.model().last_event_id()) + " ") && r.idle();
  }));

  // The feed holds its news, blocking or not.
  fakeplatform::fault feed;
  feed.method = "GET";
  feed.path = "/api/sync/event/*";
  feed.stall = true;
  feed.times = -1;
  r.d.platform().add_fault(feed);
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.platform().held_answers() == 1; }));
  const std::int64_t before = r.d.model().last_event_id();
  r.rename_until_sent("F0", "F1");
  ASSERT_TRUE(testenv::wait_until([&] {
    return trees->get_local_folder_path(r.task, folder) == r.at("F1") && r.idle();
  }));
  // The platform's answers about the folder wait from now on; the feed brings the rename's echo.
  const std::string echo = "Traitement event, id=" + std::to_string(before + 1) + " type=mod_dir";
  ASSERT_EQ(r.d.model().last_event_id(), before + 1);
  const std::string about = "/api/folder/" + std::to_string(folder);
  const std::size_t mark = r.d.platform().request_count();
  fakeplatform::fault held;
  held.method = "GET";
  held.path = about;
  held.stall = true;
  held.times = -1;
  r.d.platform().clear_faults();
  r.d.platform().add_fault(held);
  r.d.platform().release_stalls();
  // Whatever the end, no answer stays held while the engine stops.
  struct unheld {
    fakeplatform::server& p;
    ~unheld() {
      p.clear_faults();
      p.release_stalls();
    }
  } unhold{r.d.platform()};
  auto asked = [&] {
    std::size_t n = 0;
    for (const auto& q : r.d.platform().journal())
      if (q.sequence >= mark && q.method == "GET" && q.path == about) ++n;
    return n;
  };
  // The echo's handler asks about the folder first, then its move asks again.
  ASSERT_TRUE(testenv::wait_until([&] { return r.logged(echo) && asked() == 1 && r.d.platform().held_answers() == 1; }));
  r.d.platform().release_stalls();
  ASSERT_TRUE(testenv::wait_until([&] { return asked() == 2 && r.d.platform().held_answers() == 1; }));

  ASSERT_EQ(::rename(r.at("F1").c_str(), r.at("F2").c_str()), 0);
  // The watcher hands the user's move on while the answer still waits.
  const std::string read = "[FW] Nouvel evenement local, type=mv_dir";
  const std::string move = "source=\"" + r.at("F1") + "\" dest=\"" + r.at("F2") + "\"";
  ASSERT_TRUE(testenv::wait_until([&] {
    std::istringstream lines(r.log.peek());
    bool handed = false;
    for (std::string line; std::getline(lines, line);)
      handed = handed || (line.find(read) != std::string::npos && line.find(move) != std::string::npos);
    return handed && !FolderWatcherRegistry::getInstance()->holdsMoveOf(r.task, r.at("F1"));
  }));
  EXPECT_EQ(r.d.platform().held_answers(), 1);
  r.d.platform().clear_faults();
  r.d.platform().release_stalls();
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto f = r.d.model().find_folder(folder);
    return f && f->name == "F2" && r.idle();
  }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
  EXPECT_EQ(testenv::read_file(r.at("F2/f.txt")), "in F");
}

// Another account renames a synchronised file while the user deletes it here, and the watcher
// reads the deletion while the engine waits for the platform's answer about that file: the
// deletion is the user's, not the echo of the rename's move, and reaches the platform.
TEST(EventRoadLocal, a_file_deleted_here_while_its_platform_rename_is_handled_leaves_the_platform) {
  local_road r(10);
  auto& m = r.d.model();
  const std::int64_t other = r.other_account();
  ASSERT_TRUE(r.d.enter_sync());
  r.write("a.txt", "synced");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("a.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  qint64 file = 0;
  for (const auto& f : m.files_in(r.remote_root))
    if (f.name == "a.txt") file = f.id;
  ASSERT_NE(file, 0);

  // The platform's answers about the file wait from now on.
  const std::string about = "/api/file/" + std::to_string(file);
  const std::size_t mark = r.d.platform().request_count();
  fakeplatform::fault held;
  held.method = "GET";
  held.path = about;
  held.stall = true;
  held.times = -1;
  r.d.platform().add_fault(held);
  struct unheld {
    fakeplatform::server& p;
    ~unheld() {
      p.clear_faults();
      p.release_stalls();
    }
  } unhold{r.d.platform()};
  ASSERT_TRUE(m.move_file(file, r.remote_root, "b.txt", other));
  const std::string handling = "Traitement event, id=" + std::to_string(m.last_event_id()) + " type=mod_file";
  auto asked = [&] {
    std::size_t n = 0;
    for (const auto& q : r.d.platform().journal())
      if (q.sequence >= mark && q.method == "GET" && q.path == about) ++n;
    return n;
  };
  ASSERT_TRUE(testenv::wait_until([&] { return r.logged(handling) && asked() == 1 && r.d.platform().held_answers() == 1; }));

  ASSERT_EQ(::unlink(r.at("a.txt").c_str()), 0);
  // The watcher hands the deletion on while the answer still waits.
  const std::string deletion = "source=\"" + r.at("a.txt") + "\"";
  ASSERT_TRUE(testenv::wait_until([&] {
    std::istringstream lines(r.log.peek());
    bool handed = false;
    for (std::string line; std::getline(lines, line);)
      handed = handed || (line.find("[FW] Nouvel evenement local, type=del_elem") != std::string::npos &&
                          line.find(deletion) != std::string::npos);
    return handed && !FolderWatcherRegistry::getInstance()->mayStillReport(r.task, r.at("a.txt"));
  }));
  EXPECT_EQ(r.d.platform().held_answers(), 1);
  r.d.platform().clear_faults();
  r.d.platform().release_stalls();
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto f = m.find_file(file);
    return f && f->deleted && r.idle();
  }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
  EXPECT_FALSE(platformtask::exists(r.at("a.txt")));
  EXPECT_FALSE(platformtask::exists(r.at("b.txt")));
}

// The platform's echo of the engine's own upload is still unread when the engine stops, and the
// user renames the file while it is stopped: at the next start that echo brings nothing the
// trees do not record, so it must not bring the old name back.
TEST(EventRoadLocal, a_file_renamed_while_stopped_after_an_unread_echo_of_its_upload_stays_renamed) {
  local_road r;
  ASSERT_TRUE(r.d.enter_sync());
  r.write("c.txt", "first");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("c.txt") && r.idle(); }));
  fakeplatform::fault feed;
  feed.method = "GET";
  feed.path = "/api/sync/event/*";
  feed.stall = true;
  feed.times = -1;
  r.d.platform().add_fault(feed);
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.platform().held_answers() == 1; }));
  const std::int64_t seen = r.d.model().last_event_id();
  r.write("c.txt", "second");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("c.txt") && r.idle(); }));
  ASSERT_GT(r.d.model().last_event_id(), seen);

  r.d.stop_manager();
  r.d.platform().clear_faults();
  r.d.platform().release_stalls();
  ASSERT_EQ(::rename(r.at("c.txt").c_str(), r.at("d.doc").c_str()), 0);
  ASSERT_TRUE(r.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("d.doc") && r.idle(); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
  EXPECT_FALSE(platformtask::exists(r.at("c.txt")));
  EXPECT_EQ(testenv::read_file(r.at("d.doc")), "second");
}

// A folder moved into another one under a new name in one step: the platform's move keeps the
// name, so the new name goes up too, with the folder's content left where it is.
TEST(EventRoadLocal, a_folder_moved_into_another_under_a_new_name_takes_both_on_the_platform) {
  local_road r(10);
  r.start_with_two_folders("C", "in the moved folder");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(::rename(r.at("A").c_str(), r.at("C/B").c_str()), 0);
  EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("C/B/a.txt"); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// A folder renamed or moved here whose platform folder another account deleted meanwhile: what
// the user moved is sent as a new folder with its content, not left on disk alone, in either
// order. With the deletion not yet in the feed, the platform answers the rename or move with
// 404; with the deletion handled before the watcher reports the move (nothing left at the old
// place to delete), the trees no longer know the move's source.
TEST(EventRoadLocal, a_folder_moved_here_after_the_platform_deleted_it_is_sent_again) {
  for (const bool deletion_first : {false, true}) {
    for (const char* to : {"B", "D/A"}) {
      SCOPED_TRACE(std::string(to) + (deletion_first ? ", deletion handled first" : ", move answered first"));
      local_road r(10);
      auto& m = r.d.model();
      const std::int64_t other = r.other_account();
      r.start_with_two_folders("D", "kept by the user");
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      const qint64 gone = r.subfolder("A");
      if (deletion_first) {
        platformtask::held_reads reads;
        ASSERT_EQ(::rename(r.at("A").c_str(), r.at(to).c_str()), 0);
        ASSERT_TRUE(m.remove_folder(gone, other));
        const std::string handled = "Event distant traite, id=" + std::to_string(m.last_event_id()) + " ";
        ASSERT_TRUE(testenv::wait_until([&] { return r.logged(handled); }));
      } else {
        // The feed holds its news until the move was answered.
        r.hold_feed();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(m.remove_folder(gone, other));
        r.rename_until_sent("A", to);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        r.release_feed();
      }
      const std::string place = to;
      EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded(place + "/a.txt"); }));
      EXPECT_TRUE(agreement::agree(r.d, r.task));
    }
  }
}

// Folder A deleted, folder C moved onto its name and deleted in turn, all reported within the
// watcher's forwarding delay: the second deletion of A is C's, not a repeat of the first, and
// both folders leave the platform (C stayed there as A).
TEST(EventRoadLocal, a_folder_moved_onto_the_name_of_one_just_deleted_and_deleted_in_turn_leaves_the_platform) {
  local_road r(10);
  auto& m = r.d.model();
  r.start_with_two_folders("C", "in the first A");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const qint64 first = r.subfolder("A");
  const qint64 moved = r.subfolder("C");
  {
    platformtask::held_reads reads;
    ASSERT_TRUE(QDir(QString::fromStdString(r.at("A"))).removeRecursively());
    ASSERT_EQ(::rename(r.at("C").c_str(), r.at("A").c_str()), 0);
    ASSERT_TRUE(QDir(QString::fromStdString(r.at("A"))).removeRecursively());
  }
  EXPECT_TRUE(testenv::wait_until([&] { return m.find_folder(first)->deleted && m.find_folder(moved)->deleted; }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// The platform's creation event of a folder made here (its echo, late in the feed) comes while
// the user has just renamed or deleted that folder, before the watcher reported it: it makes
// nothing again under the old name (left there on disk only, the rename or deletion taken for
// the engine's own), and the user's change reaches the platform.
TEST(EventRoadLocal, the_echo_of_a_folder_made_here_makes_nothing_again_where_the_user_just_changed_it) {
  for (const bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "renamed" : "deleted");
    local_road r(10);
    auto& m = r.d.model();
    ASSERT_TRUE(r.d.enter_sync());
    ::mkdir(r.at("A").c_str(), 0755);
    r.write("A/a.txt", "in the new folder");
    ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("A/a.txt"); }));
    ASSERT_TRUE(agreement::agree(r.d, r.task));  // the echoes of the set-up handled
    const qint64 made = r.subfolder("A");

    platformtask::held_reads reads;
    if (renamed)
      ASSERT_EQ(::rename(r.at("A").c_str(), r.at("B").c_str()), 0);
    else
      ASSERT_TRUE(QDir(QString::fromStdString(r.at("A"))).removeRecursively());
    const std::int64_t echo = m.publish(fakeplatform::event_types::add_dir, made, r.remote_root, r.d.user_id(), "A");
    // Handled, or waiting for the watcher's report.
    const std::string handled = "Event distant traite, id=" + std::to_string(echo) + " ";
    const std::string waits = "Evenement en attente d'un changement local de son dossier, id=" + std::to_string(echo) + " ";
    ASSERT_TRUE(testenv::wait_until([&] { return r.logged(handled) || r.logged(waits); }));
    reads.release();
    if (renamed) {
      EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("B/a.txt"); }));
    } else {
      EXPECT_TRUE(testenv::wait_until([&] { return m.find_folder(made)->deleted; }));
    }
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    EXPECT_FALSE(platformtask::exists(r.at("A")));
  }
}

// Another account changes what a folder holds while the user has just renamed that folder here,
// before the watcher reported it: the platform's change waits for the rename, lands in the new
// place, and nothing is made again under the old name (there on disk only, the rename's report
// then taken for a new folder).
TEST(EventRoadLocal, a_platform_change_into_a_folder_just_renamed_here_waits_for_the_rename) {
  enum kind { new_folder, new_file, new_version };
  for (const kind k : {new_folder, new_file, new_version}) {
    SCOPED_TRACE(k == new_folder ? "new folder" : k == new_file ? "new file" : "new version");
    local_road r(10);
    auto& m = r.d.model();
    r.start_with_two_folders("C", "first");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 c = r.subfolder("C");
    const std::int64_t other = r.other_account();

    platformtask::held_reads reads;
    ASSERT_EQ(::rename(r.at("C").c_str(), r.at("B").c_str()), 0);
    if (k == new_folder) {
      m.add_folder(c, "N", other);
    } else if (k == new_file) {
      m.add_file(c, "n.txt", "from there", other);
    } else {
      ASSERT_EQ(m.files_in(c).size(), 1u);
      m.add_version(m.files_in(c).front().id, "from there", other);
    }
    // Handled, or waiting for the watcher's report.
    const std::string id = "id=" + std::to_string(m.last_event_id()) + " ";
    ASSERT_TRUE(testenv::wait_until([&] {
      return r.logged("Event distant traite, " + id) ||
             r.logged("Evenement en attente d'un changement local de son dossier, " + id);
    }));
    reads.release();
    const std::string landed = k == new_folder ? "B/N" : k == new_file ? "B/n.txt" : "B/c.txt";
    EXPECT_TRUE(testenv::wait_until([&] {
      return platformtask::exists(r.at(landed)) && (k == new_folder || testenv::read_file(r.at(landed)) == "from there");
    }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    EXPECT_FALSE(platformtask::exists(r.at("C")));
    EXPECT_EQ(m.find_folder(c)->name, "B");
  }
}

// Another account deletes a file, then restores it, while the user renames its folder here. The
// deletion waits for the rename. The restore comes in a pass that began before the rename was
// done and reaches the restore only after it: it must still wait behind the deletion, else the
// deletion, handled last, takes the restored file from the disk while the platform keeps it.
TEST(EventRoadLocal, a_platform_file_restored_after_a_deletion_that_waits_for_a_rename_here_stays) {
  local_road r(10);
  auto& m = r.d.model();
  auto& p = r.d.platform();
  r.start_with_two_folders("C", "first");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const qint64 a = r.subfolder("A");
  const qint64 c = r.subfolder("C");
  ASSERT_EQ(m.files_in(c).size(), 1u);
  const qint64 file = m.files_in(c).front().id;
  const std::int64_t other = r.other_account();
  const auto gated = [&](const std::string& method, const std::string& path, const std::string& gate) {
    fakeplatform::fault f;
    f.method = method;
    f.path = path;
    f.stall = true;
    f.gate = gate;
    p.add_fault(f);
  };
  // The request, made from now on, is held with `answers` answers in all.
  const auto held_at = [&](const std::string& method, const std::string& path, int answers) {
    const std::size_t mark = p.request_count();
    return [&p, method, path, answers, mark] {
      return testenv::wait_until([&] {
        const auto sent = p.last_request(method, path);
        return sent && sent->sequence >= mark && p.held_answers() == answers;
      });
    };
  };
  const auto handled = [&](std::int64_t id) { return r.logged("Event distant traite, id=" + std::to_string(id) + " "); };

  platformtask::held_reads reads;
  ASSERT_EQ(::rename(r.at("C").c_str(), r.at("B").c_str()), 0);
  ASSERT_TRUE(m.remove_file(file, other));
  const std::int64_t deleted = m.last_event_id();
  ASSERT_TRUE(testenv::wait_until([&] {
    return r.logged("Evenement en attente d'un changement local de son dossier, id=" + std::to_string(deleted) + " ");
  }));

  // The rename is being sent.
  const std::string rename = "/api/folder/" + std::to_string(c);
  gated("PUT", rename, "rename");
  const auto rename_held = held_at("PUT", rename, 1);
  reads.release();
  ASSERT_TRUE(rename_held());

  // The next poll brings another account's rename of A, whose first question is held, and the
  // restore: one pass.
  gated("GET", "/api/sync/event/{n}", "feed");
  ASSERT_TRUE(testenv::wait_until([&] { return p.held_answers() == 2; }));
  ASSERT_TRUE(m.rename_folder(a, "A2", other));
  ASSERT_TRUE(m.restore_file(file, "restored", other));
  const std::int64_t restored = m.last_event_id();
  const std::string asked = "/api/folder/" + std::to_string(a);
  gated("GET", asked, "pass");
  const auto pass_held = held_at("GET", asked, 2);
  p.open_gate("feed");
  ASSERT_TRUE(pass_held());

  // The rename is done while that pass is held; then the pass goes on to the restore.
  p.open_gate("rename");
  ASSERT_TRUE(testenv::wait_until([&] { return r.logged("Event local traite, type=mv_dir"); }));
  p.open_gate("pass");

  ASSERT_TRUE(testenv::wait_until([&] { return handled(deleted) && handled(restored); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
  EXPECT_EQ(testenv::read_file(r.at("B/c.txt")), "restored");
  EXPECT_FALSE(m.find_file(file)->deleted);
  EXPECT_TRUE(platformtask::exists(r.at("A2/a.txt")));
}

// Another account renames a synchronised folder, or a file, onto the name of one the user has
// just made here and the engine has not sent: the platform's move never replaces the user's
// item and is never refused for good; the user's item is set aside under its conflict name and
// sent as new, and the move is made. Orders: the watcher reports the user's item after the
// platform's move is handled; or (a folder) its creation was handled first and met the
// platform's folder already under that name.
TEST(EventRoadLocal, a_platform_move_onto_an_item_just_made_here_sets_that_item_aside) {
  struct move_case {
    const char* what;
    bool folder;
    bool creation_first;
  };
  for (const move_case c : {move_case{"folder", true, false}, move_case{"folder, creation handled first", true, true},
                            move_case{"file", false, false}}) {
    SCOPED_TRACE(c.what);
    local_road r(10);
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    r.start_with_two_folders("C", "the platform's");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 folder = r.subfolder("A");
    // The user's item: folder "X" holding mine.txt, or the file "A/b.txt".
    const auto make_mine = [&] {
      if (c.folder) {
        ASSERT_EQ(::mkdir(r.at("X").c_str(), 0755), 0);
        r.write("X/mine.txt", "the user's");
      } else {
        r.write("A/b.txt", "the user's");
      }
    };
    const auto move_there = [&] {
      if (c.folder) {
        ASSERT_TRUE(m.rename_folder(folder, "X", other));
      } else {
        ASSERT_EQ(m.files_in(folder).size(), 1u);
        ASSERT_TRUE(m.move_file(m.files_in(folder)[0].id, folder, "b.txt", other));
      }
    };
    if (c.creation_first) {
      r.hold_feed();
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      move_there();
      make_mine();
      // The local thread has handled the creation of "X", whatever it made of it.
      const std::string place = "source=\"" + r.at("X") + "\"";
      ASSERT_TRUE(testenv::wait_until([&] {
        std::istringstream lines(r.log.peek());
        for (std::string line; std::getline(lines, line);)
          if (line.find(place) != std::string::npos && line.find("type=add_dir") != std::string::npos &&
              (line.find("Event local traite") != std::string::npos ||
               line.find("Echec traitement event local") != std::string::npos))
            return true;
        return false;
      }));
      r.release_feed();
    } else {
      platformtask::held_reads reads;
      make_mine();
      move_there();
      const std::string handled = "Event distant traite, id=" + std::to_string(m.last_event_id()) + " ";
      ASSERT_TRUE(testenv::wait_until([&] { return r.logged(handled); }));
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The user's content under its conflict name, on disk and on the platform; the platform's
    // at the place it took.
    const std::string parent = c.folder ? r.at("") : r.at("A");
    const std::string stem = (c.folder ? "X " : "b ") + get_message("CV_CONFLICT") + " ";
    std::string aside;
    ASSERT_TRUE(testenv::wait_until([&] {
      for (const QString& name : QDir(QString::fromStdString(parent)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (name.startsWith(QString::fromStdString(stem))) aside = (c.folder ? "" : "A/") + name.toStdString();
      return !aside.empty();
    }));
    const std::string kept = c.folder ? aside + "/mine.txt" : aside;
    EXPECT_EQ(testenv::read_file(r.at(kept)), "the user's");
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded(kept); }));
    EXPECT_EQ(testenv::read_file(r.at(c.folder ? "X/a.txt" : "A/b.txt")), "the platform's");
    EXPECT_FALSE(platformtask::exists(r.at(c.folder ? "A" : "A/a.txt")));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
  }
}

// Another account moves a folder out of its parent while the user renames it in place, before
// that move reaches the engine: the folder keeps the place and the name the user gave it on the
// platform too. Sent as a rename alone, it took its new name at the other place, beside a folder
// of that name, and the platform's move could never be made here.
TEST(EventRoadLocal, a_folder_renamed_here_that_the_platform_moved_away_meanwhile_stays_where_the_user_has_it) {
  local_road r(10);
  auto& m = r.d.model();
  const std::int64_t other = r.other_account();
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::mkdir(r.at("C").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(r.at("C/B").c_str(), 0755), 0);
  r.write("C/B/b.txt", "in B");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("C/B/b.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  const qint64 c = r.subfolder("C");
  qint64 b = 0;
  for (const auto& f : m.subfolders(c))
    if (f.name == "B") b = f.id;
  ASSERT_NE(b, 0);

  r.hold_feed();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(m.move_folder(b, r.remote_root, other));
  r.rename_until_sent("C/B", "C/C");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  r.release_feed();
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto f = m.find_folder(b);
    return f && f->parent_id == c && f->name == "C";
  }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
  EXPECT_EQ(testenv::read_file(r.at("C/C/b.txt")), "in B");
}

// Another account renames a.txt to e while the user makes e here with a.txt's content, the
// platform's news held back. The user's side reaches the engine as a new file e and, for a
// rename, the deletion of a.txt: the upload finds the platform holding that content at e, the
// file's own id, and records it there. The platform's rename, handled afterwards, finds its
// destination holding that very file: it is done, not refused at every try of the retry list.
// A copy keeps a.txt here: the platform no longer has it at that name, so it goes up as a new
// file.
namespace {

void named_here_and_there(bool copied) {
  local_road r(10);
  auto& m = r.d.model();
  const std::int64_t other = r.other_account();
  ASSERT_TRUE(r.d.enter_sync());
  r.write("a.txt", "one content");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("a.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  qint64 file = 0;
  for (const auto& f : m.files_in(r.remote_root))
    if (f.name == "a.txt") file = f.id;
  ASSERT_NE(file, 0);

  r.hold_feed();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(m.move_file(file, r.remote_root, "e", other));
  const qint64 renamed = m.last_event_id();
  r.write("e", "one content");
  ASSERT_TRUE(testenv::wait_until([&] { return r.logged(r.at("e") + "\" : contenu deja present"); }));
  if (!copied) {
    ASSERT_EQ(::unlink(r.at("a.txt").c_str()), 0);
  }
  ASSERT_TRUE(testenv::wait_until([&] { return r.idle(); }));
  r.release_feed();
  EXPECT_TRUE(testenv::wait_until([&] { return status_of(renamed, r.task) == "true"; }));
  if (copied) {
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("a.txt"); }));
  }
  EXPECT_TRUE(agreement::agree(r.d, r.task));
  const auto kept = m.find_file(file);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->deleted);
  EXPECT_EQ(kept->name, "e");
  EXPECT_EQ(testenv::read_file(r.at("e")), "one content");
  EXPECT_EQ(testenv::read_file(r.at("a.txt")), copied ? "one content" : "");
}

}  // namespace

TEST(EventRoadLocal, a_file_renamed_here_and_there_to_the_same_name_is_one_rename) { named_here_and_there(false); }

TEST(EventRoadLocal, a_file_copied_here_to_the_name_it_takes_there_keeps_its_original) { named_here_and_there(true); }

// A synchronised file written just before its folder is renamed or moved: the write's event
// names the old place and finds nothing there once handled, and the folder's move sends what
// changed below it: a longer content, and one of the same size with a later date.
TEST(EventRoadLocal, a_file_changed_just_before_its_folder_moves_reaches_the_platform) {
  struct change_case {
    const char* to;
    bool same_size;
  };
  for (const change_case c : {change_case{"B", false}, change_case{"C/A", false}, change_case{"B", true}}) {
    SCOPED_TRACE(std::string(c.to) + (c.same_size ? " same size" : " appended"));
    local_road r(10);
    r.start_with_two_folders("C", "first");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    r.write("A/a.txt", c.same_size ? "later" : "first, then more");
    if (c.same_size) {
      // Its date a few seconds past the recorded one, as a later save's would be.
      struct stat st {};
      ASSERT_EQ(::stat(r.at("A/a.txt").c_str(), &st), 0);
      const struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime + 5, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, r.at("A/a.txt").c_str(), times, 0), 0);
    }
    ASSERT_EQ(::rename(r.at("A").c_str(), r.at(c.to).c_str()), 0);
    const std::string to = c.to;
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded(to + "/a.txt"); }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
  }
}

// A file the engine downloaded leaves the memory of that write at its path for a while. Once the
// user moved or deleted the folder holding it, a new file written at the old place is the user's,
// also when reported just after the platform's echo of the folder made again there was handled
// (the folder's dates are then marked as just written by the engine).
TEST(EventRoadLocal, a_file_written_where_the_engine_wrote_one_before_its_folder_left_reaches_the_platform) {
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "folder moved" : "folder deleted");
    local_road r(10);
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    ASSERT_TRUE(r.d.enter_sync());
    const qint64 first = m.add_folder(r.remote_root, "B", other);
    m.add_file(first, "c.txt", "written there", other);
    ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(r.at("B/c.txt")) == "written there"; }));
    ASSERT_TRUE(agreement::agree(r.d, r.task));  // the download's echo handled

    if (moved) {
      ASSERT_EQ(::rename(r.at("B").c_str(), r.at("C").c_str()), 0);
      ASSERT_TRUE(testenv::wait_until([&] { return r.subfolder("C") == first; }));
    } else {
      ASSERT_TRUE(QDir(QString::fromStdString(r.at("B"))).removeRecursively());
      ASSERT_TRUE(testenv::wait_until([&] { return m.find_folder(first)->deleted; }));
    }
    ::mkdir(r.at("B").c_str(), 0755);
    ASSERT_TRUE(testenv::wait_until([&] { return r.subfolder("B") != 0; }));
    const qint64 made = r.subfolder("B");
    std::int64_t echo = 0;
    ASSERT_TRUE(testenv::wait_until([&] {
      for (const auto& e : m.events_after(0))
        if (e.type == fakeplatform::event_types::add_dir && e.target_id == made) echo = e.id;
      return echo != 0;
    }));

    // The user's file is reported right after that echo was handled.
    platformtask::held_reads reads;
    r.write("B/c.txt", "written here");
    const std::string handled = "Event distant traite, id=" + std::to_string(echo) + " ";
    ASSERT_TRUE(testenv::wait_until([&] { return r.logged(handled); }));
    reads.release();
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("B/c.txt"); }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
  }
}

// A folder renamed or moved here onto the name of a folder another account just made there,
// the platform's creation handled before the watcher reported the move: the platform's folder
// takes the place on disk by its name (folders of one name are one folder), so the user's folder
// joins it. Both contents end in the one folder on every side, and the user's old folder leaves
// the platform rather than a second folder of that name coming in. A file deleted in it just
// before the move leaves the platform alone, the move then joins the folders as before; either
// way the folder keeps one marker, that folder's.
TEST(EventRoadLocal, a_folder_moved_here_onto_the_name_of_a_folder_the_platform_just_made_joins_it) {
  for (const bool deletion_first : {false, true}) {
    for (const char* to : {"X", "A/X"}) {
      SCOPED_TRACE(std::string(to) + (deletion_first ? ", a file in it deleted just before" : ""));
      local_road r(10);
      auto& m = r.d.model();
      const std::int64_t other = r.other_account();
      r.start_with_two_folders("C", "in A");
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      if (deletion_first) {
        r.write("C/d.txt", "deleted");
        ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("C/d.txt"); }));
        // Its upload is recorded before the folder moves.
        ASSERT_TRUE(agreement::agree(r.d, r.task));
      }
      const qint64 old = r.subfolder("C");
      const std::string place = to;
      const qint64 parent = place == "X" ? r.remote_root : r.subfolder("A");

      platformtask::held_reads reads;
      if (deletion_first) {
        ASSERT_EQ(::unlink(r.at("C/d.txt").c_str()), 0);
      }
      ASSERT_EQ(::rename(r.at("C").c_str(), r.at(place).c_str()), 0);
      const qint64 made = r.made_there(parent, "X", other);
      const std::string handled = "Event distant traite, id=" + std::to_string(m.last_event_id()) + " ";
      ASSERT_TRUE(testenv::wait_until([&] { return r.logged(handled); }));
      reads.release();
      r.expect_joined(place, old, made);
      EXPECT_FALSE(platformtask::exists(r.at(place + "/d.txt")));
    }
  }
}

// A file deleted just before its folder is renamed or moved, both reported together: the
// deletion, handled first, finds the folder gone from its old place, yet the folder was moved,
// not deleted. Only the file leaves the platform; the folder keeps its platform folder (its
// shares and versions) at its new place rather than going to the bin and being sent again.
TEST(EventRoadLocal, a_file_deleted_just_before_its_folder_moves_leaves_the_folder_its_platform_folder) {
  for (const char* to : {"X", "A/X"}) {
    SCOPED_TRACE(to);
    local_road r(10);
    auto& m = r.d.model();
    r.start_with_two_folders("C", "in A");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    r.write("C/d.txt", "deleted");
    ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("C/d.txt"); }));
    ASSERT_TRUE(agreement::agree(r.d, r.task));
    const qint64 old = r.subfolder("C");
    qint64 deleted = 0;
    for (const auto& f : m.files_in(old))
      if (f.name == "d.txt") deleted = f.id;
    ASSERT_NE(deleted, 0);

    const std::string place = to;
    const qint64 parent = place == "X" ? r.remote_root : r.subfolder("A");
    {
      platformtask::held_reads reads;
      ASSERT_EQ(::unlink(r.at("C/d.txt").c_str()), 0);
      ASSERT_EQ(::rename(r.at("C").c_str(), r.at(place).c_str()), 0);
    }
    EXPECT_TRUE(testenv::wait_until([&] {
      const auto folder = m.find_folder(old);
      const auto file = m.find_file(deleted);
      return folder && !folder->deleted && folder->name == "X" && folder->parent_id == parent && file &&
             file->deleted;
    }));
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded(place + "/c.txt"); }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    EXPECT_FALSE(m.find_folder(old)->deleted);
  }
}

// The same with the deletion read by the watcher first and the folder's move still unread (in
// the kernel's queue, or read and not yet looked at) when the deletion is handled: the folder is
// missing from disk, yet it was moved, not deleted. It keeps its platform folder.
TEST(EventRoadLocal, a_file_deleted_in_an_earlier_read_than_its_folders_move_leaves_the_folder_its_platform_folder) {
  for (const char* to : {"X", "A/X"}) {
    SCOPED_TRACE(to);
    local_road r(10);
    auto& m = r.d.model();
    r.start_with_two_folders("C", "in A");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    r.write("C/d.txt", "deleted");
    ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("C/d.txt"); }));
    ASSERT_TRUE(agreement::agree(r.d, r.task));
    const qint64 old = r.subfolder("C");
    const qint64 deleted = m.file_named(old, "d.txt")->id;

    const std::string place = to;
    const qint64 parent = place == "X" ? r.remote_root : r.subfolder("A");
    ASSERT_EQ(::unlink(r.at("C/d.txt").c_str()), 0);
    FolderWatcher* watcher = FolderWatcherRegistry::getInstance()->watcher(r.task);
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(testenv::wait_until([&] {
      for (const LocalEvent& e : watcher->pendingSnapshot())
        if (e.type == LocalDelete && e.source == r.at("C/d.txt")) return true;
      return false;
    }));
    {
      platformtask::held_reads reads;
      ASSERT_EQ(::rename(r.at("C").c_str(), r.at(place).c_str()), 0);
      const std::string handled = "Event local traite, type=del_elem";
      const std::string source = "source=\"" + r.at("C/d.txt") + "\"";
      ASSERT_TRUE(testenv::wait_until([&] {
        std::istringstream lines(r.log.peek());
        for (std::string line; std::getline(lines, line);)
          if (line.find(handled) != std::string::npos && line.find(source) != std::string::npos) return true;
        return false;
      }));
    }
    EXPECT_TRUE(testenv::wait_until([&] {
      const auto folder = m.find_folder(old);
      const auto file = m.find_file(deleted);
      return folder && !folder->deleted && folder->name == "X" && folder->parent_id == parent && file &&
             file->deleted;
    }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    EXPECT_FALSE(m.find_folder(old)->deleted);
  }
}

// An upload that ends after the user moved its folder away records the file where it was sent
// from without making that folder again on disk: an empty folder of the old name came back and
// went to the platform as the user's.
TEST(EventRoadLocal, an_upload_ending_after_its_folder_moved_makes_no_folder_at_the_old_place) {
  local_road r(10);
  r.start_with_two_folders("C", "in A");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The upload waits for the answer to its stream, which its record follows.
  fakeplatform::fault hold;
  hold.method = "PUT";
  hold.path = "/api/sync/upload/{task}";
  hold.stall = true;
  r.d.platform().add_fault(hold);
  r.write("C/d.txt", "sent from C");
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.platform().held_answers() == 1; }));

  platformtask::held_reads reads;
  ASSERT_EQ(::rename(r.at("C").c_str(), r.at("X").c_str()), 0);
  const std::size_t before = r.overlays_of(r.at("C/d.txt")).size();
  r.d.platform().clear_faults();
  r.d.platform().release_stalls();
  // The upload is recorded (its file shown in sync) while the move is still unread.
  ASSERT_TRUE(testenv::wait_until([&] {
    const std::vector<int> states = r.overlays_of(r.at("C/d.txt"));
    return states.size() > before && states.back() == OverlayChecked;
  }));
  reads.release();

  EXPECT_TRUE(agreement::agree(r.d, r.task));
  EXPECT_FALSE(platformtask::exists(r.at("C")));
  EXPECT_EQ(testenv::read_file(r.at("X/d.txt")), "sent from C");
}

// The dates request that ends an upload is answered after the pool thread moved on: until then
// the engine is not idle, and a new save of the file waits for it before it is sent.
TEST(EventRoadLocal, an_upload_whose_dates_are_unanswered_keeps_the_engine_busy_and_its_path_held) {
  local_road r;
  ASSERT_TRUE(r.d.enter_sync());
  fakeplatform::fault hold;
  hold.method = "PUT";
  hold.path = "/api/file/{id}";
  hold.stall = true;
  r.d.platform().add_fault(hold);
  r.write("d.txt", "first");
  const auto pending = [&](const char* work) {
    bool listed = false;
    r.d.on_engine([&] {
      for (const QString& line : r.d.manager()->pendingWork())
        if (line.startsWith(QLatin1String(work))) listed = true;
    });
    return listed;
  };
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.platform().held_answers() == 1; }));
  EXPECT_TRUE(testenv::wait_until([&] { return pending("upload dates out"); }));

  r.write("d.txt", "second, longer");
  ASSERT_TRUE(testenv::wait_until([&] { return pending("transfers running"); }));
  const auto f = r.d.model().file_named(r.remote_root, "d.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->content(), "first");

  r.d.platform().clear_faults();
  r.d.platform().release_stalls();
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("d.txt"); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// A file emptied here: the platform's answer to the creation of an empty file under a name it
// holds is that file with its content; the empty content still has to be sent as its version.
TEST(EventRoadLocal, a_file_emptied_here_is_emptied_on_the_platform) {
  local_road r;
  auto& m = r.d.model();
  ASSERT_TRUE(r.d.enter_sync());
  r.write("e.txt", "some content");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("e.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  const std::int64_t id = m.file_named(r.remote_root, "e.txt")->id;
  r.write("e.txt", "");
  ASSERT_TRUE(testenv::wait_until([&] { return m.find_file(id)->content().empty(); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
  EXPECT_EQ(m.files_in(r.remote_root).size(), 1u);
}

// A file made or renamed here under the name of a file another account just made (the feed has
// not told yet): one file of that name on the platform, the user's set aside as a conflict copy.
TEST(EventRoadLocal, a_file_made_here_under_a_name_just_taken_there_becomes_a_conflict_copy) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed here" : "made here empty");
    local_road r;
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    ASSERT_TRUE(r.d.enter_sync());
    const std::string mine = renamed ? "mine" : "";
    if (renamed) {
      r.write("d.txt", mine);
      ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("d.txt"); }));
      ASSERT_TRUE(agreement::agree(r.d, r.task));
    }
    r.hold_feed();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    m.add_file(r.remote_root, "e.txt", "made there", other);
    if (renamed)
      ASSERT_EQ(::rename(r.at("d.txt").c_str(), r.at("e.txt").c_str()), 0);
    else
      r.write("e.txt", mine);
    ASSERT_TRUE(testenv::wait_until([&] {
      const auto files = m.files_in(r.remote_root);
      return files.size() == 2 && std::none_of(files.begin(), files.end(), [](const auto& f) { return f.name == "d.txt"; });
    }));
    r.release_feed();
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    EXPECT_EQ(testenv::read_file(r.at("e.txt")), "made there");
    for (const auto& f : m.files_in(r.remote_root))
      if (f.name != "e.txt") {
        EXPECT_NE(f.name.find("Conflict"), std::string::npos) << f.name;
        EXPECT_EQ(f.content(), mine);
      }
  }
}

// A folder renamed or moved here onto a name another account just took there, the platform's
// news not yet read: the platform refuses the rename or move (the name is taken); once the news
// comes, nothing written on either side is lost and one folder bears the name.
TEST(EventRoadLocal, a_folder_moved_here_onto_a_name_just_taken_there_loses_nothing) {
  for (const char* to : {"X", "A/C"}) {
    SCOPED_TRACE(to);
    local_road r(10);
    const std::int64_t other = r.other_account();
    r.start_with_two_folders("C", "in A");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::string place = to;
    const qint64 parent = place == "X" ? r.remote_root : r.subfolder("A");

    r.hold_feed();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 old = r.subfolder("C");
    const qint64 made = r.made_there(parent, place == "X" ? "X" : "C", other);
    r.rename_until_sent("C", place);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    r.release_feed();
    r.expect_joined(place, old, made);
  }
}

// A folder moved here under a new name into a folder that holds an item of its old name: the
// platform's move keeps the name and is refused there, so the folder takes a name that passes
// first (its new one, or a passing one where that is taken at its old place, as C is for A -> C/C),
// then moves, keeping its platform folder.
TEST(EventRoadLocal, a_folder_moved_under_a_new_name_beside_an_item_of_its_old_name_reaches_the_platform) {
  for (const char* to : {"C/C", "C/B"}) {
    SCOPED_TRACE(to);
    local_road r(10);
    r.start_with_a_namesake_of_A_in_C();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 moved = r.subfolder("A");
    ASSERT_EQ(::rename(r.at("A").c_str(), r.at(to).c_str()), 0);
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded(std::string(to) + "/a.txt"); }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    const auto folder = r.d.model().find_folder(moved);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->deleted);
    EXPECT_EQ(folder->name, std::string(to).substr(2));
    EXPECT_EQ(testenv::read_file(r.at("C/A/b.txt")), "b");
  }
}

// On that road, while the last rename is on its way (a stop then leaves the store as it is),
// the recorded folder already bears its passing name in its new place: recorded under its old
// name beside the item that refused it, a start would take that item's folder for this one.
TEST(EventRoadLocal, a_folder_passing_beside_an_item_of_its_old_name_never_shares_that_name_in_the_store) {
  local_road r(10);
  r.start_with_a_namesake_of_A_in_C();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  const qint64 moved = r.subfolder("A");
  // Refused move, refused rename to C beside C, rename to the passing name, move: the fifth
  // change of the folder is its last rename.
  fakeplatform::fault last;
  last.method = "PUT";
  last.path = "/api/folder/{id}";
  last.skip = 4;
  last.stall = true;
  r.d.platform().add_fault(last);
  ASSERT_EQ(::rename(r.at("A").c_str(), r.at("C/C").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.platform().held_answers() == 1; }));
  EXPECT_EQ(foldertrees::get_instance()->get_local_folder_path(r.task, moved),
            r.at("C/C (" + std::to_string(moved) + ")"));
  r.release_feed();
  EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("C/C/a.txt"); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// Files written together go through the local-event thread several to a run (each run is a new
// system thread, with one commit of the store), in the order they were written.
TEST(EventRoadLocal, files_written_together_are_handled_several_to_a_run_in_their_order) {
  local_road t;
  ASSERT_TRUE(t.d.enter_sync());
  std::mutex m;
  std::vector<std::pair<std::string, long>> handled;  // path, system thread of the run
  runtimetest::overlay_states().onSyncState = ([&](int, const std::string& path, int, bool) {
    if (!qobject_cast<LocalEventProcessThread*>(QThread::currentThread())) return;
    std::lock_guard<std::mutex> g(m);
    for (const auto& h : handled)
      if (h.first == path) return;
    handled.emplace_back(path, static_cast<long>(::syscall(SYS_gettid)));
  });
  const int n = 30;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    names.push_back("w" + std::to_string(100 + i) + ".txt");
    t.write(names.back(), "bytes of " + names.back());
  }
  ASSERT_TRUE(testenv::wait_until([&] {
    return std::all_of(names.begin(), names.end(), [&](const std::string& f) { return t.uploaded(f); });
  }));
  std::vector<std::string> order;
  std::vector<long> runs;
  {
    std::lock_guard<std::mutex> g(m);
    for (const auto& h : handled) {
      order.push_back(h.first.substr(h.first.rfind('/') + 1));
      if (std::find(runs.begin(), runs.end(), h.second) == runs.end()) runs.push_back(h.second);
    }
  }
  EXPECT_EQ(order, names);
  EXPECT_LT(runs.size(), static_cast<std::size_t>(n / 2)) << runs.size() << " runs for " << n << " files";
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// Another account moves C/f1.txt to the top while the user deletes C here, the deletion handled
// first: the platform's move finds the file in neither tree and asks for its creation. The
// platform's event stays unsettled until that creation is done, so that a stop before it
// fetches the event again at the next start and the file still arrives.
TEST(EventRoadLocal, a_file_moved_out_of_a_folder_deleted_here_arrives_though_the_engine_stopped_before_it) {
  local_road r(10);
  auto& m = r.d.model();
  const std::int64_t other = r.other_account();
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::mkdir(r.at("C").c_str(), 0755), 0);
  r.write("C/f0.txt", "stays in C");
  r.write("C/f1.txt", "moved out");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("C/f0.txt") && r.uploaded("C/f1.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  const qint64 c = r.subfolder("C");
  qint64 f1 = 0;
  for (const auto& f : m.files_in(c))
    if (f.name == "f1.txt") f1 = f.id;
  ASSERT_NE(f1, 0);

  // The creation's first call, the file's record, fails: the platform's event has been
  // handled and the creation it asked for has not yet got anywhere.
  fakeplatform::fault record;
  record.method = "GET";
  record.path = "/api/file/" + std::to_string(f1);
  record.status = 503;
  record.refuse = true;
  record.times = -1;
  r.hold_feed();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(m.move_file(f1, r.remote_root, "f1.txt", other));
  const qint64 moved = m.last_event_id();
  ASSERT_TRUE(QDir(QString::fromStdString(r.at("C"))).removeRecursively());
  ASSERT_TRUE(testenv::wait_until([&] {
    const auto f = m.find_folder(c);
    return !f || f->deleted;
  }));
  // Only the feed goes on.
  r.d.platform().clear_faults();
  r.d.platform().add_fault(record);
  r.d.platform().release_stalls();
  const std::string creation = "type=add_file cible=" + std::to_string(f1);
  ASSERT_TRUE(testenv::wait_until([&] {
    std::istringstream lines(r.log.peek());
    for (std::string line; std::getline(lines, line);)
      if (line.find("Echec traitement event distant") != std::string::npos && line.find(creation) != std::string::npos)
        return true;
    return false;
  }));
  EXPECT_NE(status_of(moved, r.task), "true");

  r.d.stop_manager();
  r.d.platform().clear_faults();
  r.d.platform().release_stalls();
  ASSERT_TRUE(r.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(r.at("f1.txt")) == "moved out" && r.idle(); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
  EXPECT_FALSE(platformtask::exists(r.at("C")));
}

namespace {

// Where an item of the task folder went when it left: its content in the Trash, found by the
// original path its record names; "" when no record names it.
std::string trashed_content(const std::string& original, const std::string& root) {
  const QString trash = QString::fromStdString(oscompat::trash::trash_dir_for(root));
  for (const QString& info : QDir(trash + "/info").entryList({"*.trashinfo"}, QDir::Files | QDir::Hidden)) {
    const std::string record = testenv::read_file((trash + "/info/" + info).toStdString());
    if (record.find("\nPath=" + oscompat::trash::encode_path(original) + "\n") == std::string::npos) continue;
    return testenv::read_file((trash + "/files/" + info.chopped(10)).toStdString());
  }
  return {};
}

}  // namespace

// Another account deletes folder B while the user writes files into it here: what the user wrote
// and the platform never had survives, in place or in the Trash under a record of where it was,
// and the user is told. The deletion reaches the engine before the watcher reports the files, or
// after their creation was tried; a hidden file is never synchronised, and is the user's all the
// same.
TEST(EventRoadLocal, files_written_into_a_folder_another_account_deletes_survive_and_the_user_is_told) {
  for (const bool deletion_first : {true, false}) {
    SCOPED_TRACE(deletion_first ? "deletion seen first" : "creation tried first");
    local_road r(10);
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    r.start_with_two_folders("B", "in A");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 b = r.subfolder("B");
    const auto write_both = [&] {
      r.write("B/new.txt", "written here");
      r.write("B/.notes", "hidden here");
    };
    if (deletion_first) {
      platformtask::held_reads reads;
      ASSERT_TRUE(m.remove_folder(b, other));
      write_both();
      ASSERT_TRUE(testenv::wait_until([&] { return r.last_event_handled_or_waiting(); }));
    } else {
      r.hold_feed();
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      ASSERT_TRUE(m.remove_folder(b, other));
      write_both();
      const std::string source = "source=\"" + r.at("B/new.txt") + "\"";
      ASSERT_TRUE(testenv::wait_until([&] {
        std::istringstream lines(r.log.peek());
        for (std::string line; std::getline(lines, line);)
          if ((line.find("Event local traite") != std::string::npos ||
               line.find("Echec traitement event local") != std::string::npos) &&
              line.find(source) != std::string::npos)
            return true;
        return false;
      }));
      r.release_feed();
    }
    ASSERT_TRUE(testenv::wait_until([&] { return r.last_event_handled_or_waiting() && r.idle(); }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"B/new.txt", "written here"},
                                      std::pair<std::string, std::string>{"B/.notes", "hidden here"}}) {
      SCOPED_TRACE(name);
      const bool in_place = testenv::read_file(r.at(name)) == bytes;
      EXPECT_TRUE(in_place || trashed_content(r.at(name), r.root) == bytes);
    }
    EXPECT_TRUE(r.logged(get_message("CV_GUI_NOT_SYNC_DATA_DELETED_WIN")));
  }
}

// The user moves folder A into B here under the name B while another account deletes B. The
// move handled first: the platform refuses it (B is gone) and keeps A where it was, so A goes
// back there on disk too, with its files, and B's deletion takes only what the platform deleted
// (sent again into B, A failed until its tries ended and left with B). The deletion reaching the
// engine before the watcher read the move waits for it (handled at once, it took A from the disk
// with B).
TEST(EventRoadLocal, a_folder_moved_here_into_a_folder_the_platform_deleted_meanwhile_stays_with_its_files) {
  for (const bool deletion_first : {false, true}) {
    SCOPED_TRACE(deletion_first ? "deletion seen first" : "move handled first");
    local_road r(10);
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    r.start_with_two_folders("B", "in A");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 a = r.subfolder("A");
    const qint64 b = r.subfolder("B");

    if (deletion_first) {
      platformtask::held_reads reads;
      ASSERT_TRUE(m.remove_folder(b, other));
      ASSERT_EQ(::rename(r.at("A").c_str(), r.at("B/B").c_str()), 0);
      // The deletion reached the engine before the watcher read the move: handled, or waiting.
      ASSERT_TRUE(testenv::wait_until([&] { return r.last_event_handled_or_waiting(); }));
    } else {
      r.hold_feed();
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      ASSERT_TRUE(m.remove_folder(b, other));
      const std::size_t mark = r.d.platform().request_count();
      ASSERT_EQ(::rename(r.at("A").c_str(), r.at("B/B").c_str()), 0);
      ASSERT_TRUE(testenv::wait_until([&] {
        const auto sent = r.d.platform().last_request("PUT", "/api/folder/" + std::to_string(a));
        return sent && sent->sequence >= mark;
      }));
      r.release_feed();
    }
    EXPECT_TRUE(testenv::wait_until(
        [&] { return !platformtask::exists(r.at("B")) && testenv::read_file(r.at("A/a.txt")) == "in A" && r.idle(); }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    const auto kept = m.find_folder(a);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->deleted);
    EXPECT_EQ(kept->parent_id, r.remote_root);
  }
}

// As above, and the user deletes B here, with A in it, before the platform's refusal of the move
// comes back: A is nowhere to be put back, and the user's deletion of it reaches the platform.
// Given up after the put-back failed at every try, the move left A at its old place in the trees
// and on the platform, and the watcher's deletions below B named no folder they knew.
TEST(EventRoadLocal, a_folder_moved_here_into_a_folder_the_platform_deleted_then_deleted_here_leaves_the_platform) {
  local_road r(10);
  auto& m = r.d.model();
  const std::int64_t other = r.other_account();
  r.start_with_two_folders("B", "in A");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const qint64 a = r.subfolder("A");
  const qint64 b = r.subfolder("B");

  r.hold_feed();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(m.remove_folder(b, other));
  // The platform's answer to the move is held until the user has deleted B.
  fakeplatform::fault move;
  move.method = "PUT";
  move.path = "/api/folder/{id}";
  move.stall = true;
  r.d.platform().add_fault(move);
  ASSERT_EQ(::rename(r.at("A").c_str(), r.at("B/A").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return r.d.platform().held_answers() == 2; }));
  std::error_code ec;
  std::filesystem::remove_all(r.at("B"), ec);
  ASSERT_FALSE(ec);
  r.release_feed();

  EXPECT_TRUE(testenv::wait_until([&] {
    const auto f = m.find_folder(a);
    return f && f->deleted && r.idle();
  }));
  EXPECT_FALSE(platformtask::exists(r.at("A")));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// The same with a file: the user moves A/a.txt into C while another account deletes C. Its
// upload into C fails until its tries end (C is gone there); the platform keeps the file at its
// old place, and so does the disk, before C's deletion comes (it took the file from the disk
// with C, the platform and the trees keeping it at its old place). The deletion reaching the
// engine first waits for the move.
TEST(EventRoadLocal, a_file_moved_here_into_a_folder_the_platform_deleted_meanwhile_goes_back_to_its_place) {
  for (const bool deletion_first : {false, true}) {
    SCOPED_TRACE(deletion_first ? "deletion seen first" : "move handled first");
    local_road r(10);
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    r.start_with_two_folders("C", "in A");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 c = r.subfolder("C");

    if (deletion_first) {
      platformtask::held_reads reads;
      ASSERT_TRUE(m.remove_folder(c, other));
      ASSERT_EQ(::rename(r.at("A/a.txt").c_str(), r.at("C/a.txt").c_str()), 0);
      ASSERT_TRUE(testenv::wait_until([&] { return r.last_event_handled_or_waiting(); }));
    } else {
      r.hold_feed();
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      ASSERT_TRUE(m.remove_folder(c, other));
      ASSERT_EQ(::rename(r.at("A/a.txt").c_str(), r.at("C/a.txt").c_str()), 0);
      // Its upload into C settled (given up) before C's deletion is seen.
      ASSERT_TRUE(testenv::wait_until(
          [&] { return r.logged("fichier remis a sa place") || r.logged("Suppression abandonnee"); }));
      r.release_feed();
    }
    EXPECT_TRUE(testenv::wait_until(
        [&] { return !platformtask::exists(r.at("C")) && testenv::read_file(r.at("A/a.txt")) == "in A" && r.idle(); }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    EXPECT_TRUE(r.uploaded("A/a.txt"));
  }
}

// As above, but what goes back differs from what the platform holds at its old place: a file
// written just before the move (new, or a new content of a synchronised one), whose write the
// engine came to only once the file had left. Put back, it is sent from there: the watcher's
// report of the move back is the engine's own echo and says nothing.
TEST(EventRoadLocal, a_file_written_then_moved_into_a_folder_the_platform_deleted_is_sent_from_its_old_place) {
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "a new file" : "a new content of a synchronised file");
    local_road r(10);
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    r.start_with_two_folders("C", "in A");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const qint64 c = r.subfolder("C");
    const std::string name = fresh ? "n.txt" : "a.txt";

    r.hold_feed();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(m.remove_folder(c, other));
    r.write("A/" + name, "written before the move");
    ASSERT_EQ(::rename(r.at("A/" + name).c_str(), r.at("C/" + name).c_str()), 0);
    ASSERT_TRUE(testenv::wait_until(
        [&] { return r.logged("fichier remis a sa place") || r.logged("Suppression abandonnee"); }));
    r.release_feed();
    EXPECT_TRUE(testenv::wait_until([&] {
      return !platformtask::exists(r.at("C")) && testenv::read_file(r.at("A/" + name)) == "written before the move" &&
             r.idle();
    }));
    EXPECT_TRUE(r.uploaded("A/" + name));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
  }
}

// Another account makes a folder whose name a file holds here: the disk holds one of them only.
// The file is set aside under its conflict name, on the platform too (its content goes up under
// that name, and a synchronised file of the old name goes), and the folder comes down at the
// name with what it holds. The folder's content waited for ever, its download into the file
// failing at every try; and the deletion of the file's old name took the folder of that name.
TEST(EventRoadLocal, a_platform_folder_named_like_a_file_here_sets_the_file_aside_and_comes_down) {
  for (const bool synchronised : {true, false}) {
    SCOPED_TRACE(synchronised ? "a synchronised file" : "a file made here, not yet sent");
    local_road r(10);
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    ASSERT_TRUE(r.d.enter_sync());
    qint64 file = 0;
    qint64 folder = 0;
    if (synchronised) {
      r.write("café.txt", "the user's");
      ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("café.txt"); }));
      ASSERT_TRUE(agreement::agree(r.d, r.task));
      ASSERT_EQ(m.files_in(r.remote_root).size(), 1u);
      file = m.files_in(r.remote_root)[0].id;
      folder = r.made_there(r.remote_root, "café.txt", other);
    } else {
      // The engine comes to the platform's folder before the watcher's report of the file.
      platformtask::held_reads reads;
      r.write("café.txt", "the user's");
      folder = r.made_there(r.remote_root, "café.txt", other);
      ASSERT_TRUE(testenv::wait_until([&] { return r.logged("Element local mis de cote"); }));
    }
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(r.at("café.txt/p.txt")) == "made there"; }));
    const std::string stem = "café " + get_message("CV_CONFLICT") + " ";
    std::string aside;
    EXPECT_TRUE(testenv::wait_until([&] {
      for (const QString& name : QDir(QString::fromStdString(r.at(""))).entryList(QDir::Files))
        if (name.startsWith(QString::fromStdString(stem))) aside = name.toStdString();
      return !aside.empty();
    }));
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(testenv::read_file(r.at(aside)), "the user's");
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded(aside) && (!file || m.find_file(file)->deleted); }));
    EXPECT_FALSE(m.find_folder(folder)->deleted);
    EXPECT_TRUE(agreement::agree(r.d, r.task));
  }
}

// Another account writes a new version of a file and deletes it; the user changed it here, and
// the engine comes to that version once the file is gone from the platform. The user's change
// stays and goes up as a new file, and the user's later deletion of it reaches the platform:
// the engine's note of the file's removal, made though the file stayed, took it for the echo.
TEST(EventRoadLocal, a_file_changed_here_that_the_platform_lost_after_a_new_version_is_sent_as_new) {
  local_road r(10);
  auto& m = r.d.model();
  const std::int64_t other = r.other_account();
  ASSERT_TRUE(r.d.enter_sync());
  r.write("a.txt", "synchronised");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("a.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  const qint64 file = m.files_in(r.remote_root)[0].id;

  platformtask::held_reads reads;
  r.write("a.txt", "changed here");
  r.hold_feed();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_NE(m.add_version(file, std::string("their version"), other), 0);
  ASSERT_TRUE(m.remove_file(file, other, false));
  const std::string handled = "id=" + std::to_string(m.last_event_id()) + " type=mod_file";
  r.release_feed();
  ASSERT_TRUE(testenv::wait_until([&] { return r.logged("Suppression fichier, " + handled); }));
  reads.release();

  EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("a.txt"); }));
  EXPECT_EQ(testenv::read_file(r.at("a.txt")), "changed here");
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  ASSERT_EQ(::unlink(r.at("a.txt").c_str()), 0);
  EXPECT_TRUE(testenv::wait_until([&] { return !m.file_named(r.remote_root, "a.txt"); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// A platform folder made inside a folder the user made read-only here cannot be made on disk
// until the rights come back. Made then, the store holds it as the trees and the disk do, with
// what came into it: its node stayed in the trees alone, and what came into it too.
TEST(EventRoadLocal, a_platform_folder_made_in_a_read_only_folder_here_comes_down_once_it_can) {
  rights_bind_root bound;  // as root too, the folder's rights bind the engine
  local_road r(10);
  auto& m = r.d.model();
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::mkdir(r.at("D").c_str(), 0755), 0);
  r.write("D/d.txt", "d");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("D/d.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));

  ASSERT_EQ(::chmod(r.at("D").c_str(), 0555), 0);
  r.made_there(r.subfolder("D"), "a", r.other_account());
  const std::string refused =
      "Ajout impossible en BDD, raison inconnue, id=" + std::to_string(m.last_event_id() - 1) + " type=add_dir";
  const bool seen = testenv::wait_until([&] { return r.logged(refused); });
  ASSERT_EQ(::chmod(r.at("D").c_str(), 0755), 0);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(r.at("D/a/p.txt")) == "made there"; }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// Another account writes a new version of a file and deletes it while the file's folder here is
// read-only: the engine cannot take the file away, so it stays and goes up again as a new file.
// With the platform's folder read-only too, that upload is refused for good; once both are
// writable, the next start sends it: the trees no longer record it as synchronised.
TEST(EventRoadLocal, a_file_the_platform_lost_that_cannot_be_deleted_here_is_sent_again) {
  for (const bool refused_there : {false, true}) {
    SCOPED_TRACE(refused_there ? "the platform refuses the file again" : "the platform takes the file again");
    rights_bind_root bound;  // as root too, the folder's rights bind the engine
    local_road r(10);
    auto& m = r.d.model();
    const std::int64_t other = r.other_account();
    ASSERT_TRUE(r.d.enter_sync());
    ASSERT_EQ(::mkdir(r.at("D").c_str(), 0755), 0);
    r.write("D/a.txt", "synchronised");
    ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("D/a.txt"); }));
    ASSERT_TRUE(agreement::agree(r.d, r.task));
    const qint64 folder = r.subfolder("D");
    const qint64 file = m.files_in(folder)[0].id;

    ASSERT_EQ(::chmod(r.at("D").c_str(), 0555), 0);
    fakeplatform::rights read_only;
    read_only.can_write = read_only.can_edit = read_only.can_delete = false;
    if (refused_there) {
      ASSERT_TRUE(m.set_rights(folder, read_only));
    }
    r.hold_feed();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_NE(m.add_version(file, std::string("their version"), other), 0);
    ASSERT_TRUE(m.remove_file(file, other, false));
    const std::string handled = "id=" + std::to_string(m.last_event_id()) + " type=mod_file";
    r.release_feed();
    const bool seen = testenv::wait_until([&] {
      return r.logged("Suppression fichier, " + handled) &&
             (!refused_there || r.logged("envoye a distance : droits insuffisants. (403)"));
    });
    if (!refused_there) {
      EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("D/a.txt") && r.idle(); }));
    }
    r.d.stop_manager();
    ASSERT_EQ(::chmod(r.at("D").c_str(), 0755), 0);
    ASSERT_TRUE(m.set_rights(folder, fakeplatform::rights{}));
    ASSERT_TRUE(seen);

    ASSERT_TRUE(r.d.enter_sync());
    EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("D/a.txt") && r.idle(); }));
    EXPECT_EQ(testenv::read_file(r.at("D/a.txt")), "synchronised");
    EXPECT_TRUE(agreement::agree(r.d, r.task));
  }
}

// b.txt replaced by a folder holding in.txt right after n.md was moved over it (an editor's
// save), or after b.txt was moved away to c.txt, read by the watcher in one go or in two. The
// file b.txt leaves the platform before the folder is made (never a folder beside a file of its
// name), and only once its new place is sent when it moved; n.md leaves it too.
TEST(EventRoadLocal, a_file_replaced_by_a_folder_of_its_name_leaves_the_platform_before_the_folder_comes) {
  struct order {
    const char* name;
    bool savedOver;       // n.md moved over b.txt first, else b.txt moved to c.txt
    int first;            // the steps read in the first go; the rest in a second
    LocalEventType read;  // the event of the first go the watcher holds before the second
  };
  for (const order& o : {order{"saved over, all read together", true, 4, LocalAdd},
                         order{"saved over, the rename read first", true, 1, LocalMove},
                         order{"saved over, the rename and the deletion read first", true, 2, LocalDelete},
                         order{"moved away, all read together", false, 3, LocalAdd}}) {
    SCOPED_TRACE(o.name);
    local_road r;
    auto& m = r.d.model();
    ASSERT_TRUE(r.d.enter_sync());
    r.write("b.txt", "old b");
    r.write("n.md", "saved");
    ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("b.txt") && r.uploaded("n.md"); }));
    ASSERT_TRUE(agreement::agree(r.d, r.task));
    const qint64 oldB = m.file_named(r.remote_root, "b.txt")->id;
    const qint64 oldN = m.file_named(r.remote_root, "n.md")->id;
    const std::int64_t cursor = m.last_event_id();

    std::vector<std::function<void()>> steps;
    if (o.savedOver) {
      steps.push_back([&] { ASSERT_EQ(::rename(r.at("n.md").c_str(), r.at("b.txt").c_str()), 0); });
      steps.push_back([&] { ASSERT_EQ(::unlink(r.at("b.txt").c_str()), 0); });
    } else {
      steps.push_back([&] { ASSERT_EQ(::rename(r.at("b.txt").c_str(), r.at("c.txt").c_str()), 0); });
    }
    steps.push_back([&] { ASSERT_EQ(::mkdir(r.at("b.txt").c_str(), 0755), 0); });
    steps.push_back([&] { r.write("b.txt/in.txt", "inside"); });
    FolderWatcher* watcher = FolderWatcherRegistry::getInstance()->watcher(r.task);
    ASSERT_NE(watcher, nullptr);
    {
      platformtask::held_reads reads;
      for (int i = 0; i < o.first; ++i) steps[static_cast<std::size_t>(i)]();
    }
    if (o.first < static_cast<int>(steps.size())) {
      // The watcher holds what it read for two seconds before the engine gets it.
      ASSERT_TRUE(testenv::wait_until([&] {
        for (const LocalEvent& e : watcher->pendingSnapshot())
          if (e.type == o.read && (e.source == r.at("b.txt") || e.destination == r.at("b.txt"))) return true;
        return false;
      }));
      platformtask::held_reads reads;
      for (std::size_t i = static_cast<std::size_t>(o.first); i < steps.size(); ++i) steps[i]();
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    EXPECT_TRUE(testenv::wait_until([&] {
      return r.uploaded("b.txt/in.txt") && m.find_file(oldB)->deleted &&
             (o.savedOver ? m.find_file(oldN)->deleted : r.uploaded("c.txt"));
    }));
    EXPECT_TRUE(agreement::agree(r.d, r.task));
    // The file went first; moved, once its new place was sent.
    namespace types = fakeplatform::event_types;
    const auto feed = m.events_after(cursor);
    const auto first = [&](int type, const std::function<bool(const fakeplatform::event&)>& is) {
      for (std::size_t i = 0; i < feed.size(); ++i)
        if (feed[i].type == type && is(feed[i])) return static_cast<int>(i);
      return -1;
    };
    const int fileGone = first(types::del_file, [&](const fakeplatform::event& e) { return e.target_id == oldB; });
    const int folderMade = first(types::add_dir, [](const fakeplatform::event& e) { return e.name == "b.txt"; });
    EXPECT_GE(fileGone, 0);
    EXPECT_LT(fileGone, folderMade);
    if (!o.savedOver) {
      const int sent = first(types::add_file, [](const fakeplatform::event& e) { return e.name == "c.txt"; });
      EXPECT_GE(sent, 0);
      EXPECT_LT(sent, fileGone);
    }
  }
}

// The user replaces b.txt by a folder of its name while the engine is down, whose last upload of
// the file the feed has not told back yet: at the next start that echo names content the trees
// hold for the path. The file was deleted here since: no download into the folder, which would
// fail for good and keep the path from the replacement's own handling; the file leaves the
// platform and the folder goes up.
TEST(EventRoadLocal, a_file_replaced_here_by_a_folder_while_down_is_not_downloaded_into_it) {
  local_road r(10);
  auto& m = r.d.model();
  ASSERT_TRUE(r.d.enter_sync());
  r.write("b.txt", "first");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("b.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));
  const qint64 file = m.file_named(r.remote_root, "b.txt")->id;
  r.hold_feed();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  r.write("b.txt", "second, its echo not yet read");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("b.txt"); }));

  r.d.stop_manager();
  r.release_feed();
  // A download takes its time: the path it holds meanwhile is the replacement's.
  fakeplatform::fault slow;
  slow.method = "GET";
  slow.path = "/api/file/{id}/download";
  slow.delay_ms = 3000;
  slow.times = -1;
  r.d.platform().add_fault(slow);
  ASSERT_EQ(::unlink(r.at("b.txt").c_str()), 0);
  ASSERT_EQ(::mkdir(r.at("b.txt").c_str(), 0755), 0);
  r.write("b.txt/in.txt", "inside");
  ASSERT_TRUE(r.d.enter_sync());
  EXPECT_TRUE(testenv::wait_until([&] { return r.uploaded("b.txt/in.txt") && m.find_file(file)->deleted && r.idle(); }));
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}

// The same, with a file of the task that the other account moves into the new folder: the move
// brings no folder down, so the folder's own creation, tried again once the rights come back,
// must make it. That failed first try left the folder in the trees, and the retry took it for
// one the user had deleted here: nothing was made, the move failed every retry, and the engine
// was never idle.
TEST(EventRoadLocal, a_platform_folder_that_could_not_be_made_here_is_made_at_its_retry_with_a_file_moved_into_it) {
  rights_bind_root bound;  // as root too, the folder's rights bind the engine
  local_road r(10);
  auto& m = r.d.model();
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::mkdir(r.at("C").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(r.at("D").c_str(), 0755), 0);
  r.write("C/f.txt", "moved there");
  r.write("D/d.txt", "d");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("C/f.txt") && r.uploaded("D/d.txt"); }));
  ASSERT_TRUE(agreement::agree(r.d, r.task));

  qint64 file = 0;
  for (const auto& f : m.files_in(r.subfolder("C")))
    if (f.name == "f.txt") file = f.id;
  ASSERT_NE(file, 0);
  ASSERT_EQ(::chmod(r.at("D").c_str(), 0555), 0);
  const std::int64_t other = r.other_account();
  const qint64 made = m.add_folder(r.subfolder("D"), "B", other);
  const std::string refused = "Ajout impossible en BDD, raison inconnue, id=" + std::to_string(m.last_event_id()) +
                              " type=add_dir";
  ASSERT_TRUE(m.move_file(file, made, "f.txt", other));
  const std::string move_failed = "Renommage impossible, erreur=";
  const bool seen = testenv::wait_until([&] { return r.logged(refused) && r.logged(move_failed); });
  ASSERT_EQ(::chmod(r.at("D").c_str(), 0755), 0);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(r.at("D/B/f.txt")) == "moved there"; }));
  EXPECT_NE(::access(r.at("C/f.txt").c_str(), F_OK), 0);
  EXPECT_TRUE(agreement::agree(r.d, r.task));
}
