// The engine's program killed at awkward moments and started again on the same folders: what
// the user has on disk is either synchronised or kept, and the sides agree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "enginechild.h"
#include "fs/namefilters.h"
#include "rightsbindroot.h"
#include "testenv.h"

namespace {

bool platform_has(enginechild::engine_child& c, const std::string& folder, const std::string& name) {
  const auto id = c.model().folder_at_path(c.sync_root, folder);
  return id && c.model().file_named(*id, name).has_value();
}

}  // namespace

// Folders made here whose names end with a space or a dot (names the disk here holds, though
// no folder of the platform's gets made under them): the echo of their creation and the files
// the platform puts in them are handled like any other, before and after a kill.
TEST(EngineKill, folders_made_here_with_a_last_space_or_dot_sync_both_ways_across_a_kill) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::vector<std::string> folders = {"D ", "D."};
  for (const std::string& folder : folders) {
    ASSERT_EQ(::mkdir((c.local + "/" + folder).c_str(), 0755), 0);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(testenv::write_file(c.local + "/" + folder + "/f" + std::to_string(i) + ".txt", "content " + std::to_string(i)));
  }
  for (const std::string& folder : folders)
    ASSERT_TRUE(testenv::wait_until([&] { return platform_has(c, folder, "f2.txt"); }, 60000)) << folder;
  EXPECT_TRUE(c.agrees());

  c.kill();
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  for (const std::string& folder : folders) {
    ASSERT_TRUE(testenv::write_file(c.local + "/" + folder + "/here.txt", "written here"));
    const auto id = c.model().folder_at_path(c.sync_root, folder);
    ASSERT_TRUE(id) << folder;
    c.model().add_file(*id, "there.txt", "from there", other);
  }
  for (const std::string& folder : folders) {
    EXPECT_TRUE(testenv::wait_until([&] { return platform_has(c, folder, "here.txt"); }, 60000)) << folder;
    EXPECT_TRUE(testenv::wait_until(
        [&] { return testenv::read_file(c.local + "/" + folder + "/there.txt") == "from there"; }, 60000))
        << folder;
  }
  EXPECT_TRUE(c.agrees());
}

// A file the user cannot read while the program starts over its task as a first time (its feed
// position lost) cannot be compared: it is left alone, and its record claims no content it never
// read. Once readable, the next start reads it and the sides agree on it; nothing was sent twice.
TEST(EngineKill, a_file_unreadable_at_a_start_is_read_and_recorded_once_readable) {
  // As root too the file's rights bind the program, and the programs this thread starts.
  rights_bind_root bound;
  rights_bind_root_programs bound_programs;
  if (::geteuid() == 0 && (!bound.dropped || !bound_programs.set)) GTEST_SKIP() << "root's rights cannot be dropped here";
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string file = c.local + "/c.txt";
  ASSERT_TRUE(testenv::write_file(file, "written here"));
  ASSERT_TRUE(testenv::wait_until([&] { return c.model().file_named(c.sync_root, "c.txt").has_value(); }, 60000));
  ASSERT_TRUE(c.agrees());
  const std::size_t versions = c.model().file_named(c.sync_root, "c.txt")->versions.size();

  ASSERT_EQ(c.stop(), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  c.lose_feed_position();
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));

  ASSERT_EQ(c.stop(), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(file), "written here");
  EXPECT_EQ(c.model().file_named(c.sync_root, "c.txt")->versions.size(), versions);
}

// A file the user cannot read while the program starts over its task as a first time, and a
// file of that name the other account made meanwhile: the start cannot compare them and leaves
// both. Once the user's file is readable, it is read as changed; it may not be sent over the
// other account's file, which the program never brought here: both contents stay current.
TEST(EngineKill, a_file_unreadable_at_a_start_is_not_sent_over_the_platforms_file_of_its_name) {
  rights_bind_root bound;
  rights_bind_root_programs bound_programs;
  if (::geteuid() == 0 && (!bound.dropped || !bound_programs.set)) GTEST_SKIP() << "root's rights cannot be dropped here";
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_EQ(c.stop(), 0);
  const std::string file = c.local + "/a.txt";
  ASSERT_TRUE(testenv::write_file(file, "written here"));
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  c.model().add_file(c.sync_root, "a.txt", "from there", other);
  c.lose_feed_position();
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));

  ASSERT_EQ(c.stop(), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const auto current = [&](const std::string& content) {
    for (const auto& f : c.model().every_file())
      if (!f.deleted && f.parent_id == c.sync_root && f.content() == content) return true;
    return false;
  };
  EXPECT_TRUE(testenv::wait_until([&] { return current("written here") && current("from there"); }, 60000))
      << "both files' contents are current on the platform";
  EXPECT_TRUE(c.agrees());
}

namespace {

// The platform's file `name` of `folder` ("" for the task root) holds `content`.
bool platform_holds(enginechild::engine_child& c, const std::string& folder, const std::string& name,
                    const std::string& content) {
  const auto id = folder.empty() ? std::optional<std::int64_t>(c.sync_root) : c.model().folder_at_path(c.sync_root, folder);
  if (!id) return false;
  const auto f = c.model().file_named(*id, name);
  return f && f->content() == content;
}

}  // namespace

// Platform folders and files whose names end with a space or a dot are names like any other
// here: they come down whether the platform had them before the first start, made them while
// the program ran or while it was down, and changes on either side reach the other.
TEST(EngineKill, platform_names_with_a_last_space_or_dot_come_down_and_sync_both_ways) {
  struct moment {
    const char* folder;  // a platform folder with one file
    const char* file;    // a platform file of the task root
  };
  const moment before_start{"A ", "a."}, while_running{"B.", "b "}, while_down{"C ", "c."};
  const std::vector<moment> all = {before_start, while_running, while_down};
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  auto add = [&](const moment& m) {
    const std::int64_t folder = c.model().add_folder(c.sync_root, m.folder, other);
    c.model().add_file(folder, "in.txt", std::string("in ") + m.folder, other);
    c.model().add_file(c.sync_root, m.file, std::string("file ") + m.file, other);
  };
  auto came_down = [&](const moment& m) {
    return testenv::wait_until(
        [&] {
          return testenv::read_file(c.local + "/" + m.folder + "/in.txt") == std::string("in ") + m.folder &&
                 testenv::read_file(c.local + "/" + m.file) == std::string("file ") + m.file;
        },
        60000);
  };

  add(before_start);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(came_down(before_start));
  add(while_running);
  EXPECT_TRUE(came_down(while_running));
  ASSERT_TRUE(c.agrees());

  c.kill();
  add(while_down);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(came_down(while_down));
  ASSERT_TRUE(c.agrees());

  // Both ways: a file written here into each folder and each file changed here; a new version
  // of each from the other account.
  for (const moment& m : all) {
    ASSERT_TRUE(testenv::write_file(c.local + "/" + m.folder + "/here.txt", std::string("here ") + m.folder));
    ASSERT_TRUE(testenv::write_file(c.local + "/" + m.file, std::string("changed here ") + m.file));
  }
  for (const moment& m : all) {
    EXPECT_TRUE(testenv::wait_until([&] { return platform_holds(c, m.folder, "here.txt", std::string("here ") + m.folder); },
                                    60000)) << m.folder;
    EXPECT_TRUE(testenv::wait_until([&] { return platform_holds(c, "", m.file, std::string("changed here ") + m.file); },
                                    60000)) << m.file;
  }
  for (const moment& m : all) {
    const auto folder = c.model().folder_at_path(c.sync_root, m.folder);
    ASSERT_TRUE(folder);
    c.model().add_version(c.model().file_named(*folder, "in.txt")->id, std::string("there again ") + m.folder, other);
  }
  for (const moment& m : all)
    EXPECT_TRUE(testenv::wait_until(
        [&] { return testenv::read_file(c.local + "/" + m.folder + "/in.txt") == std::string("there again ") + m.folder; },
        60000)) << m.folder;
  EXPECT_TRUE(c.agrees());
}

namespace {

std::size_t lines_with(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A folder shared read-only whose place here a file holds that cannot be set aside (its folder
// read-only on disk): the partial synchronisation its rights event asks for fails again and
// again. The start still reaches Sync, and the partial synchronisation is not run for ever; once
// the folder can be written, the next start sets the file aside and the shared folder comes down.
TEST(EngineKill, a_read_only_share_that_cannot_be_made_here_neither_holds_the_start_nor_loops) {
  rights_bind_root bound;  // as root too, the folder's mode binds the test and the engine
  rights_bind_root_programs bound_programs;
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_EQ(::mkdir((c.local + "/P").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(c.local + "/P/D", "a file here"));
  ASSERT_TRUE(testenv::wait_until([&] { return platform_holds(c, "P", "D", "a file here"); }, 60000));
  ASSERT_TRUE(c.agrees());
  c.kill();

  ASSERT_EQ(::chmod((c.local + "/P").c_str(), 0555), 0);
  const std::int64_t shared = c.model().add_folder(*c.model().folder_at_path(c.sync_root, "P"), "D", other);
  c.model().add_file(shared, "d.txt", "shared", other);
  fakeplatform::rights read_only;
  read_only.can_write = read_only.can_edit = read_only.can_delete = false;
  ASSERT_TRUE(c.model().set_rights(shared, read_only));
  c.spawn();
  const std::string sync = c.sync_line();
  const std::string partial = "Synchronisation partielle pour le dossier foid=" + std::to_string(shared);
  const std::size_t passes = lines_with(testenv::read_file(c.output), partial);
  ASSERT_EQ(::chmod((c.local + "/P").c_str(), 0755), 0);
  ASSERT_FALSE(sync.empty()) << "the start never reached Sync";
  EXPECT_LE(passes, 10u) << "partial synchronisations of the shared folder";
  // The rights event stays unprocessed: the next start tries again, and this time it can.
  c.kill();
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/P/D/d.txt") == "shared"; }, 60000));
  EXPECT_TRUE(c.agrees());
  EXPECT_TRUE(testenv::wait_until([&] {
    for (const auto& f : c.model().files_in(*c.model().folder_at_path(c.sync_root, "P")))
      if (f.name.rfind("D ", 0) == 0 && f.content() == "a file here") return true;
    return false;
  }, 60000)) << "the file set aside under its conflict name";
}

namespace {

// The program's store file `name` (outside the task folder); "" when there is none.
std::string store_file(const std::string& task_folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto options = fs::directory_options::skip_permission_denied;  // a closed folder hides no store
  for (auto it = fs::recursive_directory_iterator(testenv::root(), options, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    if (it->path().filename() == name && path.rfind(task_folder + "/", 0) != 0) return path;
  }
  return std::string();
}

// The folder trees' store file (or another one) as a stop left it flushed, put back after a
// kill: a power cut that took whatever it wrote since, while the other store files kept theirs.
struct flushed_trees {
  explicit flushed_trees(const std::string& task_folder, const std::string& name = "folderscache.db")
      : path(store_file(task_folder, name)) {
    if (path.empty()) return;
    file = testenv::read_file(path);
    log = testenv::read_file(path + "-wal");
  }
  bool put_back() const {
    // The mark of the write-ahead log that the run's opening wrote in the header stays: the
    // start reads it as a run that did not end cleanly.
    std::string kept = file;
    const std::string now = testenv::read_file(path);
    if (kept.size() > 19 && now.size() > 19) kept.replace(18, 2, now.substr(18, 2));
    if (!testenv::write_file(path, kept)) return false;
    ::unlink((path + "-shm").c_str());
    if (log.empty()) return ::unlink((path + "-wal").c_str()) == 0 || errno == ENOENT;
    return testenv::write_file(path + "-wal", log);
  }
  std::string path, file, log;
};

// The platform's file p.txt comes down to a running program, which is then killed and loses
// what the trees wrote since the stop before (`trees`).
void bring_down_then_cut(enginechild::engine_child& c, std::int64_t author, const flushed_trees& trees) {
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  c.model().add_file(c.sync_root, "p.txt", "from there", author);
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.local + "/p.txt") == "from there" && c.idle(); }, 60000));
  c.kill();
  ASSERT_TRUE(trees.put_back());
}

}  // namespace

// A power cut may keep what one store file wrote since its last flush and lose another's: here
// the folder trees lose a platform file the program brought down, while the record that the
// feed's news of it was handled stays. The user edited that file meanwhile: the start sends the
// edit, meets a platform file that no tree knows and sets the edit aside as a conflict copy. The
// platform's file still comes down at its name, and the sides agree.
TEST(EngineKill, a_platform_file_the_trees_lost_to_a_power_cut_comes_down_beside_the_users_edit) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);
  const flushed_trees trees(c.local);
  ASSERT_FALSE(trees.path.empty());
  bring_down_then_cut(c, other, trees);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(testenv::write_file(c.local + "/p.txt", "written here"));

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(c.local + "/p.txt"), "from there");
  std::vector<std::string> copies;
  for (const auto& f : c.model().files_in(c.sync_root))
    if (f.name != "p.txt") copies.push_back(f.name + ": " + f.content());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].find("p Conflit "), std::string::npos) << copies[0];
  EXPECT_NE(copies[0].find(": written here"), std::string::npos) << copies[0];
}

// The platform's feed echoes the program's own creation of a file; a stop before that echo is
// read brings it at the next start, when the user has rewritten the file meanwhile (same size).
// The echo holds what the last synchronisation recorded: the rewrite is the newer side and goes
// up, and no conflict copy takes the user's last edit aside.
TEST(EngineKill, a_rewrite_while_down_goes_up_though_the_echo_of_the_files_creation_comes_after_the_start) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  // The feed answers nothing from here on: the echo of the creation waits for the next start.
  fakeplatform::fault refused;
  refused.method = "GET";
  refused.path = "/api/sync/event/{n}";
  refused.status = 503;
  refused.refuse = true;
  refused.times = -1;
  c.server.add_fault(refused);
  const auto before = c.server.last_request("GET", "/api/sync/event/{n}");
  ASSERT_TRUE(testenv::wait_until([&] {
    const auto now = c.server.last_request("GET", "/api/sync/event/{n}");
    return now && (!before || now->sequence > before->sequence);
  }, 30000));

  const std::string file = c.local + "/notes.txt";
  const std::string first(4000, 'a');
  ASSERT_TRUE(testenv::write_file(file, first));
  ASSERT_TRUE(testenv::wait_until([&] { return platform_holds(c, "", "notes.txt", first); }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));
  ASSERT_EQ(c.stop(), 0);
  c.server.clear_faults();

  const std::string rewritten(4000, 'b');
  ASSERT_TRUE(testenv::write_file(file, rewritten));
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return platform_holds(c, "", "notes.txt", rewritten); }, 60000));
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(file), rewritten);
  EXPECT_EQ(c.model().files_in(c.sync_root).size(), 1u) << "a conflict copy was made";
}

// The same cut, where the file the program brought down is gone from the disk as well (lost
// with its writes, or deleted by the user while the program was stopped: the trees can no
// longer tell). Nothing of the feed is left to bring it: after a run that did not end cleanly
// the start compares the platform's listing with the trees, and the file comes down again.
TEST(EngineKill, a_platform_file_the_trees_lost_to_a_power_cut_comes_down_where_no_local_file_is) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);
  const flushed_trees trees(c.local);
  ASSERT_FALSE(trees.path.empty());
  bring_down_then_cut(c, other, trees);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(::unlink((c.local + "/p.txt").c_str()), 0);

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/p.txt") == "from there"; }, 60000));
  EXPECT_TRUE(c.agrees());
  std::vector<std::string> names;
  for (const auto& f : c.model().files_in(c.sync_root)) names.push_back(f.name + ": " + f.content());
  EXPECT_EQ(names, (std::vector<std::string>{"p.txt: from there"}));
}

// A start after the feed position was lost builds the trees again through a first
// synchronisation; a power cut during it may keep the record that the task is synchronised while
// the trees and the new position are gone. Such a task synchronises again as the first time,
// at that start and the next, and what either side gained meanwhile reaches the other.
TEST(EngineKill, a_synchronised_task_without_trees_or_feed_position_synchronises_again) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.model().add_file(c.sync_root, "both.txt", "on both sides", other);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);

  c.lose_feed_position();
  const std::string trees = store_file(c.local, "folderscache.db");
  ASSERT_FALSE(trees.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(trees.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const int emptied = sqlite3_exec(db,
                                   "DELETE FROM LocalFiles; DELETE FROM RemoteFiles; DELETE FROM FolderRights; "
                                   "DELETE FROM LocalFolders; DELETE FROM RemoteFolders;",
                                   nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(emptied, SQLITE_OK);
  c.model().add_file(c.sync_root, "p.txt", "from there", other);
  ASSERT_TRUE(testenv::write_file(c.local + "/l.txt", "from here"));

  for (int start = 0; start < 2; ++start) {
    c.spawn();
    ASSERT_FALSE(c.sync_line().empty()) << "start " << start << " ended with " << c.exit_code();
    ASSERT_TRUE(c.agrees()) << "start " << start;
    std::vector<std::string> names;
    for (const auto& f : c.model().files_in(c.sync_root)) names.push_back(f.name + ": " + f.content());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"both.txt: on both sides", "l.txt: from here", "p.txt: from there"}));
    ASSERT_EQ(c.stop(), 0);
  }
}

namespace {

// A power cut that one store file (`path`) meets with nothing on the disk past its last
// checkpoint: its log ends there and its shared index goes with the memory, while the other
// store files keep all they wrote. After a kill, before anything opens the file again.
bool cut_unflushed_log(const std::string& path) {
  const std::string log = testenv::read_file(path + "-wal");
  if (log.size() < 32) return true;
  const std::string index = testenv::read_file(path + "-shm");
  if (index.size() < 100) return false;
  std::uint16_t page = 0;
  std::uint32_t checkpointed = 0;
  std::memcpy(&page, index.data() + 14, 2);
  std::memcpy(&checkpointed, index.data() + 96, 4);
  const std::size_t page_size = page == 1 ? 65536 : page;
  if (page_size == 0) return false;
  return ::truncate((path + "-wal").c_str(), static_cast<off_t>(32 + checkpointed * (24 + page_size))) == 0 &&
         ::unlink((path + "-shm").c_str()) == 0;
}

// The start after a lost feed position synchronises the task as a first time, while the user
// keeps a folder closed (0) into which the platform put a folder with files: the first
// synchronisation records them in its trees and says the task is synchronised (at once, or once
// it brought down a file of the task root). A power cut then takes back every tree write since
// the last stop and keeps that record and the new feed position; the next start, the folder
// still closed, cannot bring them either. Once the folder is open, a start brings them down.
void power_cut_after_a_first_synchronisation(bool with_download) {
  rights_bind_root bound;
  rights_bind_root_programs bound_programs;
  if (::geteuid() == 0 && (!bound.dropped || !bound_programs.set)) GTEST_SKIP() << "root's rights cannot be dropped here";
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t a = c.model().add_folder(c.sync_root, "A", other);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return std::filesystem::is_directory(c.local + "/A") && c.idle(); }, 60000));
  ASSERT_EQ(c.stop(), 0);

  const std::string trees = store_file(c.local, "folderscache.db");
  ASSERT_FALSE(trees.empty());
  c.lose_feed_position();
  const std::int64_t d = c.model().add_folder(a, "D", other);
  c.model().add_file(d, "p0.txt", "p0 from there", other);
  c.model().add_file(d, "p1.txt", "p1 from there", other);
  if (with_download) c.model().add_file(c.sync_root, "q.txt", "q from there", other);
  ASSERT_EQ(::chmod((c.local + "/A").c_str(), 0), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));
  c.kill();
  ASSERT_TRUE(c.first_sync_over());
  if (with_download) {
    ASSERT_EQ(testenv::read_file(c.local + "/q.txt"), "q from there");
  }
  ASSERT_TRUE(cut_unflushed_log(trees));

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const bool settled = testenv::wait_until([&] { return c.idle(); }, 120000);
  ASSERT_EQ(c.stop(), 0);
  ASSERT_EQ(::chmod((c.local + "/A").c_str(), 0755), 0);
  ASSERT_TRUE(settled) << "the start with the folder closed never settled";

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] {
    return testenv::read_file(c.local + "/A/D/p0.txt") == "p0 from there" &&
           testenv::read_file(c.local + "/A/D/p1.txt") == "p1 from there";
  }, 60000));
  EXPECT_TRUE(c.agrees());
}

}  // namespace

TEST(EngineKill, what_a_first_synchronisation_with_nothing_to_do_could_not_bring_comes_down_after_a_power_cut) {
  power_cut_after_a_first_synchronisation(false);
}

TEST(EngineKill, what_a_first_synchronisation_with_a_download_could_not_bring_comes_down_after_a_power_cut) {
  power_cut_after_a_first_synchronisation(true);
}

namespace {

// The marker files `folder` holds.
std::vector<std::string> markers_in(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().find(".fwd_cache") != std::string::npos) found.push_back(e.path().filename().string());
  return found;
}

// A copy of a synchronised folder whose sub-folder is closed to the program (0555) when the
// program makes that sub-folder a platform folder: the program can neither take away the marker
// it was copied with nor write its own. Once the folder is open again, a start gives it its own,
// so that a later move of it while the program is stopped still moves its platform folder
// (nothing of it goes to the platform's bin to come up again). The copy is made beside the task
// and moved in closed, holding the copied marker or, copied without hidden files, none.
void copied_folder_closed_at_first_then_moved_while_stopped(bool with_copied_marker) {
  rights_bind_root bound;
  rights_bind_root_programs bound_programs;
  if (::geteuid() == 0 && (!bound.dropped || !bound_programs.set)) GTEST_SKIP() << "root's rights cannot be dropped here";
  namespace fs = std::filesystem;
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_EQ(::mkdir((c.local + "/P").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((c.local + "/P/S").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(c.local + "/P/S/f.txt", "in S"));
  ASSERT_TRUE(testenv::wait_until([&] { return platform_has(c, "P/S", "f.txt"); }, 60000));
  ASSERT_TRUE(c.agrees());
  const auto original = c.model().folder_at_path(c.sync_root, "P/S");
  ASSERT_TRUE(original);
  ASSERT_EQ(markers_in(c.local + "/P/S"), std::vector<std::string>{marker_name(*original)});

  // Beside the task folder, on its file system.
  const std::string outside = testenv::make_temp_dir("copy") + "/P copy";
  fs::copy(c.local + "/P", outside, fs::copy_options::recursive);
  if (!with_copied_marker) {
    for (const std::string& m : markers_in(outside + "/S")) ASSERT_TRUE(fs::remove(outside + "/S/" + m));
  }
  ASSERT_EQ(::chmod((outside + "/S").c_str(), 0555), 0);
  ASSERT_EQ(::rename(outside.c_str(), (c.local + "/P copy").c_str()), 0);
  const std::string sub = c.local + "/P copy/S";
  ASSERT_TRUE(testenv::wait_until([&] { return platform_has(c, "P copy/S", "f.txt") && c.idle(); }, 60000));
  const auto copy = c.model().folder_at_path(c.sync_root, "P copy/S");
  ASSERT_TRUE(copy);
  ASSERT_NE(*copy, *original);
  EXPECT_EQ(markers_in(sub), with_copied_marker ? std::vector<std::string>{marker_name(*original)}
                                                : std::vector<std::string>{});

  ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
  ASSERT_EQ(c.stop(), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(markers_in(sub), std::vector<std::string>{marker_name(*copy)});

  ASSERT_EQ(c.stop(), 0);
  ASSERT_EQ(::rename(sub.c_str(), (c.local + "/P copy/T").c_str()), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(c.model().folder_at_path(c.sync_root, "P copy/T"), copy);
  EXPECT_FALSE(c.model().find_folder(*copy)->deleted);
  EXPECT_EQ(testenv::read_file(c.local + "/P/S/f.txt"), "in S");
}

}  // namespace

TEST(EngineKill, a_copied_folder_closed_at_first_with_the_copied_marker_stays_its_platform_folder_when_moved_while_stopped) {
  copied_folder_closed_at_first_then_moved_while_stopped(true);
}

TEST(EngineKill, a_copied_folder_closed_at_first_with_no_marker_stays_its_platform_folder_when_moved_while_stopped) {
  copied_folder_closed_at_first_then_moved_while_stopped(false);
}

// The user replaces a synchronised file by a folder of its name while the program is down, and
// another account renames the platform's file meanwhile. The platform's rename is the file's
// and never takes the user's folder along: the folder and what it holds stay at their name, as
// for a file gone from its place the rename is not made here (it ends once the platform answers
// for the file's deletion, after the rename's tries run out).
TEST(EngineKill, a_platform_rename_of_a_file_the_user_replaced_by_a_folder_leaves_the_folder_in_place) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::write_file(c.local + "/d.doc", "the file"));
  ASSERT_TRUE(testenv::wait_until([&] { return platform_holds(c, "", "d.doc", "the file"); }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));
  ASSERT_EQ(c.stop(), 0);

  ASSERT_EQ(::unlink((c.local + "/d.doc").c_str()), 0);
  ASSERT_EQ(::mkdir((c.local + "/d.doc").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(c.local + "/d.doc/inside.txt", "inside"));
  const auto f = c.model().file_named(c.sync_root, "d.doc");
  ASSERT_TRUE(f);
  ASSERT_TRUE(c.model().move_file(f->id, c.sync_root, "b.txt", other));

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return platform_has(c, "d.doc", "inside.txt") && c.idle(); }, 400000));
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(c.local + "/d.doc/inside.txt"), "inside");
  EXPECT_FALSE(std::filesystem::exists(c.local + "/b.txt/inside.txt"));
}

// The user replaces synchronised files by folders of their names, with files in them, while the
// program is down (names plain, with a composed and with a decomposed accent). The start finds
// each file gone and its folder new: the file leaves the platform, the folder takes its place
// there, and the files in it follow.
TEST(EngineKill, files_replaced_by_folders_with_files_while_stopped_go_up_with_their_files) {
  const std::vector<std::string> names = {"plain.sav7", "caf\xc3\xa9.txt.sav7", "cafe\xcc\x81 2.txt.sav7"};
  const std::string large(200000, 'e');
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_EQ(::mkdir((c.local + "/D").c_str(), 0755), 0);
  for (const std::string& name : names) ASSERT_TRUE(testenv::write_file(c.local + "/D/" + name, "the file " + name));
  for (const std::string& name : names)
    ASSERT_TRUE(testenv::wait_until([&] { return platform_holds(c, "D", name, "the file " + name); }, 60000)) << name;
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));
  ASSERT_EQ(c.stop(), 0);

  for (const std::string& name : names) {
    const std::string folder = c.local + "/D/" + name;
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(testenv::write_file(folder + "/inside.txt", "inside " + name));
    ASSERT_TRUE(testenv::write_file(folder + "/e", large));
  }

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  for (const std::string& name : names)
    EXPECT_TRUE(testenv::wait_until([&] {
      return platform_holds(c, "D/" + name, "inside.txt", "inside " + name) && platform_holds(c, "D/" + name, "e", large);
    }, 120000)) << name;
  EXPECT_TRUE(c.agrees());

  // The same decomposed name made while the program runs.
  const std::string running = "D/cafe\xcc\x81 3";
  ASSERT_EQ(::mkdir((c.local + "/" + running).c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(c.local + "/" + running + "/inside.txt", "made while running"));
  EXPECT_TRUE(testenv::wait_until([&] { return platform_holds(c, running, "inside.txt", "made while running"); }, 60000));
  EXPECT_TRUE(c.agrees());
}

namespace {

// A platform version of a file whose folder is read-only here cannot be put in place. It comes
// down once the folder can be written and the program starts again, even when the start in
// between lost the feed position: the download that start generated failed, and the rows already
// hold the platform's version while the file here does not. That start stops at once, or once
// its download's tries are spent. A file the user deletes before the next start stays deleted:
// the download still owed for it does not bring it back.
void platform_version_refused_by_a_read_only_folder(bool until_given_up, bool deleted_here_meanwhile = false) {
  rights_bind_root bound;
  rights_bind_root_programs bound_programs;
  if (::geteuid() == 0 && (!bound.dropped || !bound_programs.set)) GTEST_SKIP() << "root's rights cannot be dropped here";
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_EQ(::mkdir((c.local + "/C").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(c.local + "/C/f.txt", "written here"));
  ASSERT_TRUE(testenv::wait_until([&] { return platform_holds(c, "C", "f.txt", "written here"); }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));
  ASSERT_TRUE(c.agrees());

  ASSERT_EQ(::chmod((c.local + "/C").c_str(), 0555), 0);
  const auto f = c.model().file_named(*c.model().folder_at_path(c.sync_root, "C"), "f.txt");
  ASSERT_TRUE(f);
  c.model().add_version(f->id, "from there", other);
  const bool refused = testenv::wait_until(
      [&] { return testenv::read_file(c.output).find("vers \"" + c.local + "/C/f.txt\"") != std::string::npos; }, 60000);
  ASSERT_EQ(c.stop(), 0);
  c.lose_feed_position();
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const bool given_up =
      !until_given_up || testenv::wait_until(
                             [&] {
                               return testenv::read_file(c.output).find("tentative maximum atteinte pour l'evtid=0") !=
                                          std::string::npos &&
                                      c.idle();
                             },
                             120000);
  ASSERT_EQ(c.stop(), 0);
  ASSERT_EQ(::chmod((c.local + "/C").c_str(), 0755), 0);
  ASSERT_TRUE(refused) << "the move into the read-only folder was never refused";
  ASSERT_TRUE(given_up) << "the generated download's tries were never spent";
  if (deleted_here_meanwhile) ASSERT_EQ(::unlink((c.local + "/C/f.txt").c_str()), 0);

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  if (deleted_here_meanwhile) {
    EXPECT_TRUE(testenv::wait_until([&] { return !platform_has(c, "C", "f.txt") && c.idle(); }, 60000));
    EXPECT_FALSE(std::filesystem::exists(c.local + "/C/f.txt"));
  } else {
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/C/f.txt") == "from there"; }, 60000));
  }
  EXPECT_TRUE(c.agrees());
}

}  // namespace

TEST(EngineKill, a_platform_version_refused_by_a_read_only_folder_comes_down_once_it_can) {
  platform_version_refused_by_a_read_only_folder(false);
}

TEST(EngineKill, a_platform_version_refused_by_a_read_only_folder_until_its_tries_are_spent_comes_down_once_it_can) {
  platform_version_refused_by_a_read_only_folder(true);
}

TEST(EngineKill, a_file_deleted_here_after_its_platform_version_was_refused_until_its_tries_were_spent_stays_deleted) {
  platform_version_refused_by_a_read_only_folder(true, true);
}

namespace {

// A file of the root other than `name` that holds `content` on the platform.
bool platform_holds_aside(enginechild::engine_child& c, const std::string& name, const std::string& content) {
  for (const auto& f : c.model().files_in(c.sync_root))
    if (f.name != name && f.content() == content) return true;
  return false;
}

// The user replaces a synchronised file by a folder of its name (`folder_here`), or a
// synchronised folder by a file of its name, while the program is down, and the program's
// position in the platform's feed is lost meanwhile: its start compares the task as a first
// time, and finds here a folder where the platform has a file, or the other way round. The
// platform never ends with a file and a folder of one name: the folder keeps the name, with
// what it holds, and the file goes to a conflict name, its content kept.
void kind_changed_while_the_feed_position_is_lost(bool folder_here) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  if (folder_here) {
    ASSERT_TRUE(testenv::write_file(c.local + "/n.md", "the file"));
    ASSERT_TRUE(testenv::wait_until([&] { return platform_holds(c, "", "n.md", "the file"); }, 60000));
  } else {
    ASSERT_EQ(::mkdir((c.local + "/n.md").c_str(), 0755), 0);
    ASSERT_TRUE(testenv::write_file(c.local + "/n.md/inside.txt", "inside"));
    ASSERT_TRUE(testenv::wait_until([&] { return platform_holds(c, "n.md", "inside.txt", "inside"); }, 60000));
  }
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));
  ASSERT_EQ(c.stop(), 0);
  c.lose_feed_position();
  std::error_code ec;
  ASSERT_GT(std::filesystem::remove_all(c.local + "/n.md", ec), 0u) << ec.message();
  if (folder_here) {
    ASSERT_EQ(::mkdir((c.local + "/n.md").c_str(), 0755), 0);
    ASSERT_TRUE(testenv::write_file(c.local + "/n.md/inside.txt", "inside"));
  } else {
    ASSERT_TRUE(testenv::write_file(c.local + "/n.md", "the file"));
  }

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] {
    return platform_holds(c, "n.md", "inside.txt", "inside") && platform_holds_aside(c, "n.md", "the file") &&
           c.idle();
  }, 120000));
  EXPECT_TRUE(c.agrees());
}

}  // namespace

TEST(EngineKill, a_file_replaced_by_a_folder_while_the_feed_position_is_lost_leaves_one_item_of_its_name) {
  kind_changed_while_the_feed_position_is_lost(true);
}

TEST(EngineKill, a_folder_replaced_by_a_file_while_the_feed_position_is_lost_leaves_one_item_of_its_name) {
  kind_changed_while_the_feed_position_is_lost(false);
}

// The user deletes a file of a folder while the program is down, and another account renames
// that folder meanwhile. The start finds the deletion at the folder's old name, and the rename,
// handled first, takes the folder away from that name: the deletion still reaches the platform
// at the new name. It was dropped ("folder not known") and the platform kept the file.
TEST(EngineKill, a_deletion_made_while_down_in_a_folder_the_platform_renamed_meanwhile_reaches_the_platform) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t folder = c.model().add_folder(c.sync_root, "A", other);
  c.model().add_file(folder, "gone.txt", "deleted here", other);
  c.model().add_file(folder, "kept.txt", "kept", other);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/A/kept.txt") == "kept"; }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));
  ASSERT_EQ(c.stop(), 0);

  ASSERT_EQ(::unlink((c.local + "/A/gone.txt").c_str()), 0);
  ASSERT_TRUE(c.model().rename_folder(folder, "B", other));

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return !platform_has(c, "B", "gone.txt") && c.idle(); }, 120000));
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(c.local + "/B/kept.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(c.local + "/B/gone.txt"));
}

namespace {

// Another account's A/f.txt ("first"), brought down by a run that then stops cleanly.
struct others_file {
  std::int64_t other = 0, folder = 0, file = 0;
};
void bring_down_others_file(enginechild::engine_child& c, others_file& ids) {
  ids.other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  ids.folder = c.model().add_folder(c.sync_root, "A", ids.other);
  ids.file = c.model().add_file(ids.folder, "f.txt", "first", ids.other);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/A/f.txt") == "first" && c.idle(); }, 60000));
  ASSERT_EQ(c.stop(), 0);
}

// The other account moves a file out of its folder; the program moves it here as well, then a
// power cut takes back what the trees wrote since the last stop: they hold the file at its old
// place again, where the disk has nothing. The other account writes the file while the program
// is down; `edited_here`: the user too, at its new place. The start may not take the missing old
// place for the user's deletion of the platform file: the file left that folder, and its new
// version stays current. The user's edit meets the platform's as a conflict and is set aside.
void a_file_the_platform_moved_away_before_a_power_cut(bool edited_here) {
  enginechild::engine_child c;
  others_file ids;
  bring_down_others_file(c, ids);
  if (::testing::Test::HasFatalFailure()) return;
  const std::int64_t other = ids.other, file = ids.file;
  const flushed_trees trees(c.local);
  ASSERT_FALSE(trees.path.empty());

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.model().move_file(file, c.sync_root, "g.txt", other));
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.local + "/g.txt") == "first" && !std::filesystem::exists(c.local + "/A/f.txt") && c.idle(); },
      60000));
  c.kill();
  ASSERT_TRUE(trees.put_back());
  ASSERT_NE(c.model().add_version(file, "written there", other), 0);
  if (edited_here) ASSERT_TRUE(testenv::write_file(c.local + "/g.txt", "edited here"));

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/g.txt") == "written there"; }, 60000));
  // A move the old records cannot make here waits its turn in the delayed list.
  EXPECT_TRUE(c.agrees({}, 300000));
  const auto moved = c.model().find_file(file);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->deleted) << "the platform file went to the bin";
  EXPECT_EQ(moved->content(), "written there");
  EXPECT_EQ(moved->parent_id, c.sync_root);
  if (!edited_here) return;
  std::vector<std::string> copies;
  for (const auto& f : c.model().files_in(c.sync_root))
    if (f.name != "g.txt") copies.push_back(f.name + ": " + f.content());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].find("g Conflit "), std::string::npos) << copies[0];
  EXPECT_NE(copies[0].find(": edited here"), std::string::npos) << copies[0];
}

}  // namespace

TEST(EngineKill, a_file_the_platform_moved_away_before_a_power_cut_is_not_deleted_from_its_old_place) {
  a_file_the_platform_moved_away_before_a_power_cut(false);
}

TEST(EngineKill, a_file_the_platform_moved_away_and_edited_here_before_a_power_cut_is_not_deleted_from_its_old_place) {
  a_file_the_platform_moved_away_before_a_power_cut(true);
}

namespace {

// The other account renames a file; the program renames it here and writes the rename to the
// platform tree, then the power cut comes before the local tree's write: the platform tree
// holds the file at its new name, the local tree at its old one, where the disk has nothing.
// `gone_here`: the file is gone from its new name too (deleted there while the program was
// down: the trees can no longer tell). The start may not take the missing old name for the
// user's deletion and forget the file: the platform keeps it, and it is here at its new name.
void a_rename_only_the_platform_tree_kept(bool gone_here) {
  enginechild::engine_child c;
  others_file ids;
  bring_down_others_file(c, ids);
  if (::testing::Test::HasFatalFailure()) return;
  const std::int64_t other = ids.other, folder = ids.folder, file = ids.file;

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.model().move_file(file, folder, "g.txt", other));
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.local + "/A/g.txt") == "first" && !std::filesystem::exists(c.local + "/A/f.txt") && c.idle(); },
      60000));
  c.kill();
  const std::string store = store_file(c.local, "folderscache.db");
  ASSERT_FALSE(store.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string back = "UPDATE LocalFiles SET name='f.txt' WHERE id=" + std::to_string(file);
  const int undone = sqlite3_exec(db, back.c_str(), nullptr, nullptr, nullptr);
  const int changed = sqlite3_changes(db);
  sqlite3_close(db);
  ASSERT_EQ(undone, SQLITE_OK);
  ASSERT_EQ(changed, 1);
  if (gone_here) ASSERT_TRUE(std::filesystem::remove(c.local + "/A/g.txt"));

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/A/g.txt") == "first"; }, 60000));
  EXPECT_TRUE(c.agrees());
  EXPECT_FALSE(std::filesystem::exists(c.local + "/A/f.txt"));
  const auto renamed = c.model().find_file(file);
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(renamed->deleted) << "the platform file went to the bin";
  EXPECT_EQ(renamed->content(), "first");
  EXPECT_EQ(renamed->parent_id, folder);
  EXPECT_EQ(renamed->name, "g.txt");
}

}  // namespace

TEST(EngineKill, a_file_whose_rename_only_the_platform_tree_kept_through_a_power_cut_stays_at_its_new_name) {
  a_rename_only_the_platform_tree_kept(false);
}

TEST(EngineKill, a_file_whose_rename_only_the_platform_tree_kept_through_a_power_cut_comes_down_again) {
  a_rename_only_the_platform_tree_kept(true);
}

// The power cut takes back both trees' writes of the rename (the feed's news of it, handled
// before a later one, is not read again), and the file is gone from its new name here too: the
// start forgets the old name and queues the file's download to its new one. The program is
// stopped cleanly before that download is done (the platform refuses it till then): the next
// start, a clean one, must still know that the file is to come down.
TEST(EngineKill, a_file_whose_rename_a_power_cut_took_back_comes_down_after_a_stop_before_its_download) {
  enginechild::engine_child c;
  others_file ids;
  bring_down_others_file(c, ids);
  if (::testing::Test::HasFatalFailure()) return;
  const std::int64_t other = ids.other, folder = ids.folder, file = ids.file;

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.model().move_file(file, folder, "g.txt", other));
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.local + "/A/g.txt") == "first" && !std::filesystem::exists(c.local + "/A/f.txt") && c.idle(); },
      60000));
  ASSERT_NE(c.model().add_file(folder, "h.txt", "later", other), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/A/h.txt") == "later" && c.idle(); }, 60000));
  c.kill();
  const std::string store = store_file(c.local, "folderscache.db");
  ASSERT_FALSE(store.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  int changed = 0;
  for (const char* table : {"LocalFiles", "RemoteFiles"}) {
    const std::string back = std::string("UPDATE ") + table + " SET name='f.txt' WHERE id=" + std::to_string(file);
    if (sqlite3_exec(db, back.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) changed += sqlite3_changes(db);
  }
  sqlite3_close(db);
  ASSERT_EQ(changed, 2);
  ASSERT_TRUE(std::filesystem::remove(c.local + "/A/g.txt"));

  // The download's first step (the file's latest record) and the download itself are refused.
  for (const char* route : {"/api/file/{id}", "/api/file/{id}/download"}) {
    fakeplatform::fault refused;
    refused.method = "GET";
    refused.path = route;
    if (std::string(route) == "/api/file/{id}") refused.query = "latest=true";
    refused.status = 503;
    refused.refuse = true;
    refused.times = -1;
    c.server.add_fault(refused);
  }
  const auto newer = [&](const std::string& route, std::uint64_t since) {
    const auto last = c.server.last_request("GET", route);
    return last && last->sequence > since && (route != "/api/file/{id}" || last->query.find("latest=true") != std::string::npos);
  };
  std::uint64_t since = 0;
  if (const auto last = c.server.last_request("", "*")) since = last->sequence;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return newer("/api/file/{id}", since) || newer("/api/file/{id}/download", since); }, 60000));
  ASSERT_EQ(c.stop(), 0);
  c.server.clear_faults();

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/A/g.txt") == "first"; }, 120000));
  EXPECT_TRUE(c.agrees());
  EXPECT_FALSE(std::filesystem::exists(c.local + "/A/f.txt"));
  const auto renamed = c.model().find_file(file);
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(renamed->deleted) << "the platform file went to the bin";
  EXPECT_EQ(renamed->parent_id, folder);
  EXPECT_EQ(renamed->name, "g.txt");
}

// The user replaces a synchronised folder by a file of its name while the program is down, and
// another account renames the platform's folder meanwhile. The platform's rename is the
// folder's and never takes the user's file along: the file stays at its name, as for a folder
// gone from its place (the rename waits in the delayed list until the folder's deletion is
// sent, then finds nothing to move).
TEST(EngineKill, a_platform_rename_of_a_folder_the_user_replaced_by_a_file_leaves_the_file_in_place) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t folder = c.model().add_folder(c.sync_root, "A", other);
  c.model().add_file(folder, "inside.txt", "inside", other);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/A/inside.txt") == "inside"; }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));
  ASSERT_EQ(c.stop(), 0);

  std::error_code ec;
  ASSERT_GT(std::filesystem::remove_all(c.local + "/A", ec), 0u);
  ASSERT_TRUE(testenv::write_file(c.local + "/A", "the user's file"));
  ASSERT_TRUE(c.model().rename_folder(folder, "C", other));

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return platform_holds(c, "", "A", "the user's file") && c.idle(); }, 400000));
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(c.local + "/A"), "the user's file");
  EXPECT_FALSE(std::filesystem::is_regular_file(c.local + "/C"));
}

namespace {

// Every name below `folder` that carries a conflict suffix.
std::vector<std::string> conflict_names_below(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().find(" Conflit ") != std::string::npos) found.push_back(it->path().string());
  return found;
}

enum class moved_item { others_file, others_folder, own_folder };

// A move made here (the other account's, brought down, or the user's, sent) that a power cut
// took back from both the trees and the feed position: the start meets the item already at its
// new place and the feed tells of the move again. The item is where the move puts it: nothing
// is set aside as a conflict copy, and the platform's item keeps its id and content.
void a_move_told_again_after_a_power_cut(moved_item what) {
  enginechild::engine_child c;
  others_file ids;
  bring_down_others_file(c, ids);
  if (::testing::Test::HasFatalFailure()) return;
  const std::int64_t other = ids.other, folder = ids.folder, file = ids.file;
  const flushed_trees trees(c.local);
  const flushed_trees feed(c.local, "config.db");
  ASSERT_FALSE(trees.path.empty());
  ASSERT_FALSE(feed.path.empty());

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  std::string moved_to;
  std::string left = "A";
  switch (what) {
    case moved_item::others_file:
      ASSERT_TRUE(c.model().move_file(file, c.sync_root, "g.txt", other));
      moved_to = "g.txt";
      left = "A/f.txt";
      break;
    case moved_item::others_folder:
      ASSERT_TRUE(c.model().rename_folder(folder, "B", other));
      moved_to = "B/f.txt";
      break;
    case moved_item::own_folder:
      ASSERT_EQ(::rename((c.local + "/A").c_str(), (c.local + "/B").c_str()), 0);
      ASSERT_TRUE(testenv::wait_until([&] { return c.model().folder_at_path(c.sync_root, "B") == folder; }, 60000));
      moved_to = "B/f.txt";
      break;
  }
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.local + "/" + moved_to) == "first" && !std::filesystem::exists(c.local + "/" + left) && c.settled(); },
      60000));
  c.kill();
  ASSERT_TRUE(trees.put_back());
  ASSERT_TRUE(feed.put_back());

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees({}, 300000));
  EXPECT_EQ(conflict_names_below(c.local), std::vector<std::string>{});
  EXPECT_EQ(testenv::read_file(c.local + "/" + moved_to), "first");
  const auto platform_file = c.model().find_file(file);
  ASSERT_TRUE(platform_file);
  EXPECT_FALSE(platform_file->deleted);
  EXPECT_EQ(platform_file->content(), "first");
  EXPECT_EQ(c.model().folder_at_path(c.sync_root, what == moved_item::others_file ? "A" : "B"), folder);
}

}  // namespace

TEST(EngineKill, a_file_the_platform_moved_told_again_after_a_power_cut_is_not_set_aside) {
  a_move_told_again_after_a_power_cut(moved_item::others_file);
}

TEST(EngineKill, a_folder_the_platform_renamed_told_again_after_a_power_cut_is_not_set_aside) {
  a_move_told_again_after_a_power_cut(moved_item::others_folder);
}

TEST(EngineKill, a_folder_renamed_here_told_again_after_a_power_cut_is_not_set_aside) {
  a_move_told_again_after_a_power_cut(moved_item::own_folder);
}

// The other account moves a file away and puts a new file at its old name. The program cannot
// make the move at once (its question about the file is refused), and brings the new file down
// over the old place meanwhile; then a power cut takes back what the trees wrote since the last
// stop, while the record that the new file's news was handled stays. The start meets the move
// again: what stands at the old name is the platform's new file, not the moved file changed
// here, so it stays; the moved file comes down at its new place. No conflict copy is made.
TEST(EngineKill, a_move_told_again_after_a_power_cut_leaves_the_new_platform_file_at_its_old_name) {
  enginechild::engine_child c;
  others_file ids;
  bring_down_others_file(c, ids);
  if (::testing::Test::HasFatalFailure()) return;
  const std::int64_t other = ids.other, folder = ids.folder, file = ids.file;
  const flushed_trees trees(c.local);
  ASSERT_FALSE(trees.path.empty());

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  fakeplatform::fault refused;
  refused.method = "GET";
  refused.path = "/api/file/{id}";
  refused.status = 503;
  refused.refuse = true;
  refused.times = 1;
  c.server.add_fault(refused);
  ASSERT_TRUE(c.model().move_file(file, c.sync_root, "g.txt", other));
  const std::int64_t second = c.model().add_file(folder, "f.txt", "the new file of that name", other);
  // Only the move waits, in the delayed list or the retry list it goes on to.
  const auto only_the_move_waits = [](const std::vector<std::string>& pending) {
    return pending == std::vector<std::string>{"delayed remote events: 1"} ||
           pending == std::vector<std::string>{"retry list: 1"};
  };
  std::vector<std::string> pending;
  ASSERT_TRUE(testenv::wait_until([&] {
    const auto st = c.state(10000, false);
    if (st) pending = st->pending;
    return testenv::read_file(c.local + "/A/f.txt") == "the new file of that name" && st && only_the_move_waits(pending);
  }, 60000)) << ::testing::PrintToString(pending);
  ASSERT_FALSE(std::filesystem::exists(c.local + "/g.txt")) << "the move was not held back";
  c.kill();
  ASSERT_TRUE(trees.put_back());

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees({}, 300000));
  EXPECT_EQ(conflict_names_below(c.local), std::vector<std::string>{});
  EXPECT_EQ(testenv::read_file(c.local + "/A/f.txt"), "the new file of that name");
  EXPECT_EQ(testenv::read_file(c.local + "/g.txt"), "first");
  const auto moved = c.model().find_file(file);
  const auto added = c.model().find_file(second);
  ASSERT_TRUE(moved && added);
  EXPECT_FALSE(moved->deleted);
  EXPECT_FALSE(added->deleted);
  EXPECT_EQ(moved->content(), "first");
  EXPECT_EQ(added->content(), "the new file of that name");
}
