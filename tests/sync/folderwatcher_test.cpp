// The folder watcher on real folders with real inotify: events made from the changes, merged,
// paired into moves, and forwarded to the event manager once 2000 ms old.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <sqlite3.h>

#include "../core/logcapture.h"
#include "../core/store_fixture.h"
#include "enginedriver.h"
#include "fs/appfolders.h"
#include "watch/folderwatcher.h"
#include "fs/fileinfo.h"
#include "store/cachemanager.h"
#include "testenv.h"

namespace {

// The driver's manager with a watcher of one task made on the engine thread, as the start-up
// does on its own thread.
struct watched {
  explicit watched(std::function<void(watched&)> before_start = {}) {
    root = testenv::make_temp_dir("task");
    task = d.add_task(root, d.model().add_folder(d.user_root(), "A", d.user_id()));
    d.load_trees(task);
    em = d.start_manager();
    if (before_start) before_start(*this);
    d.on_engine([this] { started = FolderWatcherRegistry::getInstance()->startWatcher(task, root); });
  }
  ~watched() {
    d.on_engine([this] { FolderWatcherRegistry::getInstance()->stopWatcher(task); });
  }
  // The forwarded events as "<type>:<source>[><destination>]" with paths relative to the root.
  std::vector<std::string> forwarded() {
    std::vector<std::string> out;
    for (const auto& e : em->localEvents()) out.push_back(text(*e));
    return out;
  }
  std::string text(const LocalEvent& e) const {
    std::string s = std::to_string(e.type) + ":" + rel(e.source);
    if (!e.destination.empty()) s += ">" + rel(e.destination);
    return s;
  }
  std::string rel(const std::string& p) const { return p.substr(root.size() + 1); }
  bool until_forwarded(const std::vector<std::string>& wanted) {
    return testenv::wait_until([&] {
      auto got = forwarded();
      for (const auto& w : wanted)
        if (std::find(got.begin(), got.end(), w) == got.end()) return false;
      return true;
    });
  }
  enginedriver::driver d;
  std::string root;
  int task = 0;
  EventManager* em = nullptr;
  bool started = false;
};

void sql(const std::string& text) {
  sqlite3* c = storetest::raw_open(folderscache_db_path());
  ASSERT_EQ(sqlite3_exec(c, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c) << "\n" << text;
  sqlite3_close(c);
}

void write(const std::string& path, const std::string& bytes = "x") { ASSERT_TRUE(testenv::write_file(path, bytes)); }

}  // namespace

TEST(FolderWatcher, a_written_file_is_forwarded_as_a_creation_once_two_seconds_old) {
  watched w;
  ASSERT_TRUE(w.started);
  const auto written = std::chrono::steady_clock::now();
  write(w.root + "/report.txt", "hello");
  ASSERT_TRUE(w.until_forwarded({"0:report.txt"}));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - written).count(),
            2000);
  const auto events = w.em->localEvents();
  ASSERT_EQ(events.size(), 1);  // the creation and the writes merged into one
  EXPECT_TRUE(events.first()->isFile);
  EXPECT_EQ(events.first()->origin, LocalOriginWatcher);
  EXPECT_EQ(events.first()->taskId, w.task);
}

TEST(FolderWatcher, renames_become_moves_and_markers_and_desktop_ini_give_nothing) {
  watched w;
  write(w.root + "/a.txt");
  ASSERT_TRUE(w.until_forwarded({"0:a.txt"}));
  ASSERT_EQ(::rename((w.root + "/a.txt").c_str(), (w.root + "/b.txt").c_str()), 0);
  write(w.root + "/desktop.ini");
  write(w.root + "/.812.fwd_cache");
  ASSERT_TRUE(w.until_forwarded({"3:a.txt>b.txt"}));
  for (const auto& s : w.forwarded()) {
    EXPECT_EQ(s.find("desktop.ini"), std::string::npos) << s;
    EXPECT_EQ(s.find("fwd_cache"), std::string::npos) << s;
  }
}

TEST(FolderWatcher, a_folder_copied_in_brings_every_visible_entry_once) {
  watched w;
  const std::string outside = testenv::make_temp_dir("outside");
  ::mkdir((outside + "/copy").c_str(), 0755);
  ::mkdir((outside + "/copy/sub").c_str(), 0755);
  write(outside + "/copy/sub/deep.txt");
  write(outside + "/copy/top.txt");
  write(outside + "/copy/.hidden");
  ASSERT_EQ(::rename((outside + "/copy").c_str(), (w.root + "/copy").c_str()), 0);
  ASSERT_TRUE(w.until_forwarded({"0:copy", "0:copy/sub", "0:copy/sub/deep.txt", "0:copy/top.txt"}));
  auto got = w.forwarded();
  EXPECT_EQ(got.size(), 4u);
  for (const auto& e : w.em->localEvents())
    if (e->source != w.root + "/copy") {
      EXPECT_EQ(e->origin, LocalOriginWatcherContent) << e->source;
    }
}

// A file deleted and made again elsewhere by another program, with the name and size the
// folders cache recorded: one move. Another size: a deletion and a creation.
// A write that follows the creation in a later batch adds nothing beside the move.
TEST(FolderWatcher, a_deletion_then_a_creation_of_a_known_file_pairs_into_a_move) {
  for (const bool same_size : {true, false}) {
    std::string src;
    watched w([&](watched& self) {
      ::mkdir((self.root + "/x").c_str(), 0755);
      ::mkdir((self.root + "/y").c_str(), 0755);
      src = self.root + "/x/doc.bin";
      // The local tree of the folders cache: below the task's top folder (-1), x, and x/doc.bin
      // of 5 bytes.
      const std::string t = std::to_string(self.task);
      sql("INSERT INTO LocalFolders (task_id, id, name, parent_id, creation, modification) VALUES (" + t +
          ", 300, 'x', -1, 0, '')");
      sql("INSERT INTO LocalFiles (task_id, id, guid, name, parent_id, size, hash, creation, modification) VALUES (" +
          t + ", 900, NULL, 'doc.bin', 300, 5, 'h', 0, '')");
    });
    write(src, "12345");
    ASSERT_TRUE(w.until_forwarded({"0:x/doc.bin"}));
    const int before = w.em->localEvents().size();
    // Unlink and create in one batch, as a program moving by copy and delete does.
    ASSERT_EQ(::unlink(src.c_str()), 0);
    write(w.root + "/y/doc.bin", same_size ? "abcde" : "abcdefgh");
    if (same_size) {
      ASSERT_TRUE(w.until_forwarded({"3:x/doc.bin>y/doc.bin"}));
    } else {
      ASSERT_TRUE(w.until_forwarded({"2:x/doc.bin", "0:y/doc.bin"}));
    }
    EXPECT_EQ(w.em->localEvents().size(), before + (same_size ? 1 : 2)) << same_size << ::testing::PrintToString(w.forwarded());
  }
}

// Files written together, some written again a moment later, and a file written just after it
// was renamed: one event per file, in the order they were first written; the renamed file's
// write adds nothing beside its move.
TEST(FolderWatcher, files_written_together_give_one_event_each_in_the_order_written) {
  watched w;
  write(w.root + "/moved.txt", "m");
  ASSERT_TRUE(w.until_forwarded({"0:moved.txt"}));
  std::vector<std::string> wanted{"0:moved.txt", "3:moved.txt>later.txt"};
  ASSERT_EQ(::rename((w.root + "/moved.txt").c_str(), (w.root + "/later.txt").c_str()), 0);
  write(w.root + "/later.txt", "mm");
  char name[16];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    write(w.root + "/" + name, std::to_string(i));
    wanted.push_back(std::string("0:") + name);
  }
  for (int i = 0; i < 300; i += 3) {
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    write(w.root + "/" + name, "again " + std::to_string(i));
  }
  ASSERT_TRUE(w.until_forwarded(wanted));
  // The rename's write is older than every file's: had it been kept it would be here by now.
  EXPECT_EQ(w.forwarded(), wanted);
}

// A folder's marker: deleted by hand it comes back (after the watcher's pass and the events'
// age, about five seconds); copied into another folder it is deleted there. Neither ever
// reaches the local queue. The outcome is checked, not its time: a loaded machine or the race
// checker may take far longer.
TEST(FolderWatcher, marker_files_go_to_the_marker_guard_alone) {
  qint64 docs = 0;
  watched w([&](watched& self) {
    docs = self.d.add_folder(self.task, "Docs");
    self.d.add_folder(self.task, "Other");
  });
  ASSERT_TRUE(w.started);
  const std::string marker = w.root + "/Docs/." + std::to_string(docs) + ".fwd_cache";
  const std::string copy = w.root + "/Other/." + std::to_string(docs) + ".fwd_cache";
  write(marker, "");
  ASSERT_EQ(::unlink(marker.c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return ::access(marker.c_str(), F_OK) == 0; }, 60000));
  EXPECT_EQ(testenv::read_file(marker), "");

  write(copy, "");
  ASSERT_TRUE(testenv::wait_until([&] { return ::access(copy.c_str(), F_OK) != 0; }, 60000));
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
  write(w.root + "/z.txt");  // the watcher's order: once this is forwarded, the markers had their turn
  ASSERT_TRUE(w.until_forwarded({"0:z.txt"}));
  for (const auto& s : w.forwarded()) EXPECT_EQ(s.find("fwd_cache"), std::string::npos) << s;
}

// A file still being written is held: forwarded once its writer closed it, or once its size
// and date stayed the same for a whole pass (2500 ms). A file closed after its one write is
// never held.
TEST(FolderWatcher, a_file_being_written_is_forwarded_once_it_has_settled) {
  LogCapture log;
  watched w;
  ASSERT_TRUE(w.started);
  const std::string closed = w.root + "/closed.bin";
  const std::string open = w.root + "/open.bin";
  const int fc = ::open(closed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int fo = ::open(open.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fc, 0);
  ASSERT_GE(fo, 0);
  // Pieces for about 4 s, well past the events' 2000 ms and the first pass.
  const std::string piece(4096, 'p');
  auto lastWrite = std::chrono::steady_clock::now();
  for (int i = 0; i < 14; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::write(fc, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    ASSERT_EQ(::write(fo, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    lastWrite = std::chrono::steady_clock::now();
  }
  EXPECT_EQ(w.forwarded(), std::vector<std::string>{});
  ::close(fc);
  write(w.root + "/once.txt", "one write");
  ASSERT_TRUE(w.until_forwarded({"0:closed.bin", "0:once.txt", "0:open.bin"}));
  // Still open: only its size and date staying the same for a pass let it go.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastWrite).count(),
            2500);
  ::close(fo);
  EXPECT_GE(log.written("en attente de sa fin : " + closed), 1);
  EXPECT_EQ(log.written("en attente de sa fin : " + w.root + "/once.txt"), 0);
  EXPECT_EQ(w.em->localEvents().size(), 3);
}
