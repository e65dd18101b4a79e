// The local road as it runs: real folders watched by the engine's watcher, the local-event
// thread with its filters and local creations, the transfer pool, and the double's folder and
// feed routes. Write calls reaching the double are read from its journal; uploads from the
// scripted transfer pool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "runtime/servicehooks.h"
#include "testenv.h"

namespace {

enginedriver::options scaled(int divisor) {
  enginedriver::options o;
  o.timer_divisor = divisor;
  return o;
}

// A task on the folder "Sync" of the double, watched once started.
struct local_road {
  explicit local_road(int divisor = 1) : d(scaled(divisor)) {
    root = testenv::make_temp_dir("task") + "/Sync";
    ::mkdir(root.c_str(), 0755);
    remote_root = d.model().add_folder(d.user_root(), "Sync", d.user_id());
    task = d.add_task(root, remote_root);
    hooks::state_manager::install_setSyncState([this](int, const std::string& path, int state, bool) {
      std::lock_guard<std::mutex> g(mutex);
      overlays.emplace_back(path, state);
    });
  }
  ~local_road() {
    hooks::state_manager::install_setSyncState(nullptr);
    if (::testing::Test::HasFailure()) std::cerr << "--- engine log ---\n" << log.peek();
  }

  std::string at(const std::string& relative) const { return root + "/" + relative; }
  void write(const std::string& relative, const std::string& bytes = "x") {
    ASSERT_TRUE(testenv::write_file(at(relative), bytes));
  }
  // The calls that change something on the platform, as "<method> <path>".
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const auto& r : d.platform().journal())
      if (r.method != "GET") out.push_back(r.method + " " + r.path);
    return out;
  }
  int overlay_of(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex);
    int state = 0;
    for (const auto& o : overlays)
      if (o.first == path) state = o.second;
    return state;
  }
  bool uploaded(const std::string& relative) {
    for (const auto& p : d.transfers.run_paths())
      if (p == at(relative)) return true;
    return false;
  }
  bool logged(const std::string& needle) { return log.peek().find(needle) != std::string::npos; }

  LogCapture log;
  enginedriver::driver d;
  std::string root;
  qint64 remote_root = 0;
  int task = 0;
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
  EXPECT_EQ(r.overlay_of(r.at("report.txt")), 2);  // syncing until the transfer ends
  EXPECT_TRUE(r.writes().empty());                 // its folder, the task root, exists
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
}

// Names the engine keeps to itself, and a file where the folder's sync type takes no files:
// nothing reaches the platform or the transfers; the refused file shows the error overlay.
TEST(EventRoadLocal, ignored_names_and_files_of_a_folder_without_files_reach_nothing) {
  local_road r(10);
  r.d.add_folder(r.task, "Part", 3);  // synchronised with its folders, not its files
  ASSERT_TRUE(r.d.enter_sync());
  const std::size_t calls_before = r.writes().size();
  r.write("desktop.ini");
  r.write("~x.tmp");
  r.write(".5.fwd_cache");
  r.write("Part/f.txt");
  r.write("z.txt");  // an ordinary file, to know the others had their turn
  ASSERT_TRUE(testenv::wait_until([&] {
    return r.uploaded("z.txt") && r.logged("fichier temp MS Office") && r.overlay_of(r.at("Part/f.txt")) == 6;
  }));
  EXPECT_EQ(r.d.transfers.run_paths(), std::vector<std::string>{r.at("z.txt")});
  EXPECT_EQ(r.writes().size(), calls_before);
  EXPECT_TRUE(r.logged("[FLTR] event ignore, dossier parent pas full synchro"));
}

// A rename inside a folder that does not allow them (synchronised, without the synced bit)
// is undone on disk.
TEST(EventRoadLocal, a_rename_a_folder_refuses_is_undone) {
  local_road r(10);
  r.d.add_folder(r.task, "V", 2);
  r.write("V/a.txt");
  ASSERT_TRUE(r.d.enter_sync());
  ASSERT_EQ(::rename(r.at("V/a.txt").c_str(), r.at("V/b.txt").c_str()), 0);
  EXPECT_TRUE(testenv::wait_until([&] { return ::access(r.at("V/a.txt").c_str(), F_OK) == 0; }));
  EXPECT_NE(::access(r.at("V/b.txt").c_str(), F_OK), 0);
  EXPECT_TRUE(testenv::wait_until([&] { return r.logged("[FLTR] event annule, dossier parent n'autorise pas les renommages"); }));
}

// A renamed file is uploaded under its new name; the deletion of its old name reaches the
// local thread only once that upload succeeded, never when it is given up.
TEST(EventRoadLocal, a_renamed_file_is_deleted_at_its_old_name_only_after_its_upload) {
  local_road r(10);
  ASSERT_TRUE(r.d.enter_sync());
  r.write("a.txt");
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("a.txt") && r.d.transfers.finished_runs() == 1; }));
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

  r.d.transfers.set_hold(true);
  ASSERT_EQ(::rename(r.at("a.txt").c_str(), r.at("b.txt").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return r.uploaded("b.txt"); }));
  EXPECT_EQ(r.d.manager()->heldDeletionCount(), 1);
  EXPECT_EQ(deletion_lines("a.txt"), 0);
  r.d.transfers.set_hold(false);
  ASSERT_TRUE(testenv::wait_until([&] { return deletion_lines("a.txt") > 0; }));
  EXPECT_EQ(r.d.manager()->heldDeletionCount(), 0);

  // An upload that keeps failing until its attempts are used up: the old name stays.
  r.d.transfers.set_outcome(false);
  ASSERT_EQ(::rename(r.at("b.txt").c_str(), r.at("c.txt").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return r.logged("[LclE] Suppression abandonnee"); }, 60000));
  EXPECT_EQ(r.d.manager()->heldDeletionCount(), 0);
  EXPECT_EQ(deletion_lines("b.txt"), 0);
}
