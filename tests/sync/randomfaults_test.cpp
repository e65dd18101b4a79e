// Faults the seeded random runs found, each replayed as a small fixed case on the engine's
// program against the double, through the real watcher, ending with the agreement check.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "enginechild.h"
#include "oscompat/durable.h"
#include "oscompat/testjournal.h"
#include "testenv.h"

namespace {

// Every request refused, as by a platform that is down, until the faults are cleared.
fakeplatform::fault platform_down() {
  fakeplatform::fault down;
  down.path = "*";
  down.times = -1;
  down.status = 503;
  down.refuse = true;
  return down;
}

// A file renamed here to a name that differs only by letter case ends under its new name
// alone, here and on the platform.
TEST(RandomRunFaults, a_file_renamed_to_another_case_of_its_name_is_not_kept_under_both) {
  enginechild::engine_child c;
  c.model().add_file(c.sync_root, "e", "seed content of e\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/e") == "seed content of e\n"; }, 60000));
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(std::rename((c.local + "/e").c_str(), (c.local + "/E").c_str()), 0);
  EXPECT_TRUE(c.agrees());
  EXPECT_FALSE(c.model().file_named(c.sync_root, "e")) << "the old name stayed on the platform";
  EXPECT_TRUE(c.model().file_named(c.sync_root, "E"));
}

}  // namespace

namespace {

// A file written while every request of the platform is refused (the platform down for a
// while) reaches the platform once it answers again: its attempts run out meanwhile, but they
// failed for want of a platform, not for anything of the file's own.
TEST(RandomRunFaults, a_file_written_while_the_platform_is_down_is_sent_once_it_answers) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  c.server.add_fault(platform_down());
  const std::string path = c.local + "/written-while-down.txt";
  ASSERT_TRUE(testenv::write_file(path, "written while the platform is down\n"));
  // Down until the file's attempts are all used, and the engine has gone on knocking a while.
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.output).find("Max attempt. fina=" + path) != std::string::npos; }, 120000));
  const std::size_t then = c.server.request_count();
  testenv::wait_until([&] { return c.server.request_count() >= then + 5; }, 60000);
  c.server.clear_faults();
  EXPECT_TRUE(c.agrees({}, 180000));
  EXPECT_TRUE(c.model().file_named(c.sync_root, "written-while-down.txt"));
}

}  // namespace

namespace {

// A file edited here, then deleted here while the engine handled the platform's echo of that
// edit: the echo names this client's own content, so the deletion wins and no download brings
// the file back.
TEST(RandomRunFaults, a_file_deleted_while_the_echo_of_its_own_upload_is_handled_stays_deleted) {
  enginechild::engine_child c;
  c.model().add_file(c.sync_root, "e", "seed content of e\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string path = c.local + "/e";
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(path) == "seed content of e\n"; }, 60000));
  ASSERT_TRUE(c.agrees());

  // The file's record, which the echo's handling asks for, comes late: the deletion is made
  // meanwhile, and the watcher hands it on only after the echo's download.
  fakeplatform::fault slow;
  slow.method = "GET";
  slow.path = "/api/file/{id}";
  slow.delay_ms = 1500;
  slow.times = -1;
  c.server.add_fault(slow);
  const std::string edit = "edited here, then deleted here\n";
  ASSERT_TRUE(testenv::write_file(path, edit));
  ASSERT_TRUE(testenv::wait_until(
      [&] {
        const auto f = c.model().file_named(c.sync_root, "e");
        return f && f->content() == edit;
      },
      60000));
  const std::string echo = "type=mod_file cible=" + std::to_string(c.model().file_named(c.sync_root, "e")->id) + " ";
  const bool handled = testenv::wait_until(
      [&] {
        std::istringstream log(testenv::read_file(c.output));
        for (std::string line; std::getline(log, line);)
          if (line.find("[RmtE] Traitement event, id=") != std::string::npos && line.find(echo) != std::string::npos)
            return true;
        return false;
      },
      60000);
  // Seen once under load: the echo never came as a modification; the race is then not made.
  if (!handled) GTEST_SKIP() << "the echo of the edit was not handled as a modification";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  c.server.clear_faults();

  EXPECT_TRUE(c.agrees());
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the deleted file came back";
  EXPECT_FALSE(c.model().file_named(c.sync_root, "e")) << "the deletion did not reach the platform";
}

}  // namespace

namespace {

// A large file named in decomposed form ("e" and a combining accent) changed while its first
// upload runs: the second upload finds the first one's file as this client's own, and the last
// edit stays current under the file's name, with no conflict copy.
TEST(RandomRunFaults, a_decomposed_name_changed_during_its_first_upload_keeps_the_last_edit) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  const std::string name = "cafe\xcc\x81.txt";
  const std::string path = c.local + "/" + name;
  std::string first = "first content\n";
  while (first.size() < 2000000) first += "0123456789abcdefghijklmnopqrstuvwxyz\n";
  ASSERT_TRUE(testenv::write_file(path, first));
  ASSERT_TRUE(testenv::wait_until([&] { return c.server.last_request("PUT", "/api/sync/upload/{task}").has_value(); },
                                  60000));
  const std::string last = "the last edit\n";
  ASSERT_TRUE(testenv::write_file(path, last));

  EXPECT_TRUE(c.agrees());
  std::vector<std::string> names;
  for (const auto& f : c.model().files_in(c.sync_root)) names.push_back(f.name);
  ASSERT_EQ(names.size(), 1u) << "a conflict copy or a second name on the platform";
  EXPECT_EQ(c.model().files_in(c.sync_root).front().content(), last);
  EXPECT_EQ(testenv::read_file(path), last);
}

// The same decomposed name once synchronised: its deletion here reaches the platform.
TEST(RandomRunFaults, a_decomposed_name_deleted_here_is_deleted_on_the_platform) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string name = "cafe\xcc\x81.txt";
  const std::string path = c.local + "/" + name;
  ASSERT_TRUE(testenv::write_file(path, "written here\n"));
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(c.model().files_in(c.sync_root).size(), 1u);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(c.agrees());
  EXPECT_TRUE(c.model().files_in(c.sync_root).empty()) << "the deletion did not reach the platform";
}

}  // namespace

namespace {

// A second spelling of a synchronised name beside it (the same name decomposed): the engine
// keeps the synchronised one and leaves the other here alone, its content untouched.
TEST(RandomRunFaults, a_second_composition_of_a_synchronised_name_stays_here_alone) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string composed = "caf\xc3\xa9.txt", decomposed = "cafe\xcc\x81.txt";
  ASSERT_TRUE(testenv::write_file(c.local + "/" + composed, "composed\n"));
  ASSERT_TRUE(c.agrees());
  ASSERT_TRUE(testenv::write_file(c.local + "/" + decomposed, "decomposed\n"));
  EXPECT_TRUE(c.agrees(agreement::expected().spellings(
      {composed, decomposed}, "another composition of the name is synchronised: this one stays here")));
  const auto files = c.model().files_in(c.sync_root);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.front().name, composed);
  EXPECT_EQ(files.front().content(), "composed\n");
  EXPECT_EQ(testenv::read_file(c.local + "/" + decomposed), "decomposed\n");
}


// A folder made here beside a synchronised one whose name differs only by case: the platform
// would take it for the same name, so the engine leaves it here alone, with what it holds; the
// synchronised folder still agrees on every side.
TEST(RandomRunFaults, a_folder_named_as_a_synchronised_one_but_for_case_stays_here_alone) {
  enginechild::engine_child c;
  const std::int64_t a = c.model().add_folder(c.sync_root, "a", c.user);
  c.model().add_file(a, "in.txt", "in a\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/a/in.txt") == "in a\n"; }, 60000));
  ASSERT_EQ(::mkdir((c.local + "/A").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(c.local + "/A/in.txt", "in A\n"));
  EXPECT_TRUE(c.agrees(agreement::expected().spellings(
      {"a", "A"}, "a folder of the name but for case is synchronised: this one stays here")));
  std::vector<std::string> on_platform;
  for (const auto& f : c.model().subfolders(c.sync_root))
    if (!f.deleted) on_platform.push_back(f.name);
  EXPECT_EQ(on_platform, std::vector<std::string>{"a"});
  EXPECT_EQ(testenv::read_file(c.local + "/A/in.txt"), "in A\n");
}

// The same with a hidden file in the synchronised folder, which the engine never sends: that
// folder still agrees on every side for what is synchronised (soak seed 1803100061, a read-only
// share renamed here by case alone, its rename lost with the feed position).
TEST(RandomRunFaults, a_hidden_file_in_the_synchronised_folder_of_a_case_pair_leaves_that_folder_agreeing) {
  enginechild::engine_child c;
  const std::int64_t a = c.model().add_folder(c.sync_root, "a", c.user);
  c.model().add_file(a, "in.txt", "in a\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/a/in.txt") == "in a\n"; }, 60000));
  ASSERT_TRUE(testenv::write_file(c.local + "/a/.hidden", "never sent\n"));
  ASSERT_EQ(::mkdir((c.local + "/A").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(c.local + "/A/in.txt", "in A\n"));
  EXPECT_TRUE(c.agrees(agreement::expected()
                           .apart_names([](const std::string& name) { return name.front() == '.'; },
                                        "hidden: never synchronised")
                           .spellings({"a", "A"}, "a folder of the name but for case is synchronised: this one stays here")));
  EXPECT_EQ(c.model().files_in(a).size(), 1u);
}

// The other account makes a file whose name is the composed spelling of a synchronised
// decomposed one: the engine moves the local file to a conflict copy and brings the platform's
// file down. The decomposed name is gone here, as the watcher and the next start find: its
// deletion is the old file's, never the new one's, which stays here and on the platform.
TEST(RandomRunFaults, a_composed_platform_file_beside_a_decomposed_one_stays_when_the_decomposed_one_goes_to_a_conflict_copy) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string composed = "caf\xc3\xa9.txt", decomposed = "cafe\xcc\x81.txt";
  ASSERT_TRUE(testenv::write_file(c.local + "/" + decomposed, "written here\n"));
  ASSERT_TRUE(c.agrees());
  c.model().add_file(c.sync_root, composed, "the platform's file\n", other);
  const auto conflict_copy = [&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(c.local, ec))
      if (entry.path().filename().string().find(" Conflit ") != std::string::npos) return entry.path().string();
    return std::string();
  };
  ASSERT_TRUE(testenv::wait_until(
      [&] {
        return testenv::read_file(c.local + "/" + composed) == "the platform's file\n" && !conflict_copy().empty() &&
               c.idle();
      },
      60000));
  ASSERT_EQ(c.stop(), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());

  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(c.local + "/" + composed), "the platform's file\n");
  const auto kept = c.model().file_named(c.sync_root, composed);
  ASSERT_TRUE(kept) << "the platform's new file went to its bin";
  EXPECT_EQ(kept->content(), "the platform's file\n");
  EXPECT_EQ(testenv::read_file(conflict_copy()), "written here\n");
}

// Both sides change a synchronised file while the program is stopped; a file of the same name
// lies in a sub-folder. At the start the user's edit is set aside as a conflict copy and the
// platform's version comes down. The watcher reports the copy's rename as a move: the old
// name's leaving is the engine's own, never a deletion of the platform's version.
TEST(RandomRunFaults, a_conflict_copy_of_a_file_both_sides_changed_never_deletes_the_platforms_version) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t sub = c.model().add_folder(c.sync_root, "x", c.user);
  c.model().add_file(sub, "d.doc", "the sub-folder's own\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string path = c.local + "/d.doc";
  ASSERT_TRUE(testenv::write_file(path, "first\n"));
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);
  ASSERT_TRUE(testenv::write_file(path, "edited here, longer\n"));
  const auto synced = c.model().file_named(c.sync_root, "d.doc");
  ASSERT_TRUE(synced);
  c.model().add_version(synced->id, "edited there\n", other);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());

  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(path), "edited there\n");
  const auto kept = c.model().file_named(c.sync_root, "d.doc");
  ASSERT_TRUE(kept) << "the platform's version went to its bin";
  EXPECT_EQ(kept->id, synced->id);
  std::vector<std::string> copies;
  for (const auto& f : c.model().files_in(c.sync_root))
    if (f.name != "d.doc") copies.push_back(f.name + ": " + f.content());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].find("d Conflit "), std::string::npos) << copies[0];
  EXPECT_NE(copies[0].find(": edited here, longer"), std::string::npos) << copies[0];
  EXPECT_EQ(testenv::read_file(c.local + "/x/d.doc"), "the sub-folder's own\n");
}

}  // namespace

namespace {

// A file the platform deleted and then brought back from its bin (the same id) while an older
// event still waits (its download refused): the next start reads the feed again from that
// event, and the deletion it reads again must not take the file back out of the task.
TEST(RandomRunFaults, a_file_restored_from_the_bin_stays_when_its_deletion_is_read_again) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t held = c.model().add_file(c.sync_root, "held.txt", "first content of held\n", c.user);
  const std::int64_t restored = c.model().add_file(c.sync_root, "b.txt", "content of b\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string b = c.local + "/b.txt";
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(b) == "content of b\n"; }, 60000));
  ASSERT_TRUE(c.agrees());

  // The new version of held.txt cannot come down: its event keeps the feed's reading point.
  fakeplatform::fault refused;
  refused.method = "GET";
  refused.path = "/api/file/" + std::to_string(held) + "/download";
  refused.status = 503;
  refused.refuse = true;
  refused.times = -1;
  c.server.add_fault(refused);
  const auto first_download = c.server.last_request("GET", refused.path);
  ASSERT_TRUE(first_download);
  c.model().add_version(held, "second content of held\n", other);
  ASSERT_TRUE(testenv::wait_until(
      [&] {
        const auto last = c.server.last_request("GET", refused.path);
        return last && last->sequence > first_download->sequence;
      },
      60000));

  ASSERT_TRUE(c.model().remove_file(restored, other));
  ASSERT_TRUE(testenv::wait_until([&] { return ::access(b.c_str(), F_OK) != 0; }, 60000));
  ASSERT_TRUE(c.model().restore_file(restored, "content of b\n", other));
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(b) == "content of b\n"; }, 60000));
  // The restored file's download is over once the engine holds no work but the refused one.
  ASSERT_TRUE(testenv::wait_until(
      [&] {
        const auto st = c.state(10000, false);
        if (!st) return false;
        for (const std::string& p : st->pending)
          if (p.find("b.txt") != std::string::npos || p.find(std::to_string(restored)) != std::string::npos) return false;
        return true;
      },
      60000));

  ASSERT_EQ(c.stop(), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  c.server.clear_faults();
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(b), "content of b\n") << "the restored file left the task again";
  EXPECT_EQ(testenv::read_file(c.local + "/held.txt"), "second content of held\n");
}

}  // namespace

namespace {

// Whether a process waits for the flock of the file of that inode (/proc/locks lists a waiter
// as "-> FLOCK ...").
bool flock_waited_for(ino_t inode) {
  std::istringstream locks(testenv::read_file("/proc/locks"));
  const std::string tail = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(tail) != std::string::npos) return true;
  return false;
}

// A file the user writes at a name after the download of the platform's file of that name made
// its last conflict test, before its file was put in place: the download leaves the user's file
// alone, which becomes a conflict copy at the next attempt. Holding the journal of write-through
// moves holds the download there.
TEST(RandomRunFaults, a_file_written_here_when_a_download_of_its_name_ends_is_not_replaced) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::string journal = testenv::make_temp_dir("journal");
  const int held = ::open((journal + "/" + oscompat::durable::kJournalFile).c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(held, &st), 0);
  c.spawn("tok-ada", {std::string(oscompat::journal::kFolderVariable) + "=" + journal});
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());

  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  c.model().add_file(c.sync_root, "e", "the other account's e\n", other);
  const bool stopped = testenv::wait_until([&] { return flock_waited_for(st.st_ino); }, 60000);
  if (stopped) {
    EXPECT_TRUE(testenv::write_file(c.local + "/e", "written here meanwhile\n"));
  }
  ::flock(held, LOCK_UN);
  ::close(held);
  ASSERT_TRUE(stopped) << "the download never reached the move of its file";

  EXPECT_TRUE(c.agrees());
  std::multiset<std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(c.local))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      contents.insert(testenv::read_file(entry.path().string()));
  EXPECT_EQ(contents.count("written here meanwhile\n"), 1u) << "the user's file was replaced";
  EXPECT_EQ(testenv::read_file(c.local + "/e"), "the other account's e\n");
}

}  // namespace

namespace {

// A folder that the other account and the user both renamed to one new name while the engine
// was stopped is that one folder at its new name: nothing is set aside as a conflict, and the
// folder is not deleted at a later start.
TEST(RandomRunFaults, a_folder_both_sides_renamed_alike_while_stopped_stays_one_folder) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t folder = c.model().add_folder(c.sync_root, "A", c.user);
  c.model().add_file(folder, "in.txt", "inside A\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/A/in.txt") == "inside A\n"; }, 60000));
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);

  ASSERT_TRUE(c.model().rename_folder(folder, "C", other));
  ASSERT_EQ(std::rename((c.local + "/A").c_str(), (c.local + "/C").c_str()), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(c.local))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"C"});
  EXPECT_EQ(testenv::read_file(c.local + "/C/in.txt"), "inside A\n");
  const auto kept = c.model().folder_at_path(c.sync_root, "C");
  EXPECT_TRUE(kept && *kept == folder) << "the platform's folder was not kept at its new name";
}

}  // namespace

namespace {

// While the engine is stopped, the user deletes a file here and the other account then deletes
// it on the platform and brings it back from the bin, unchanged. That restore is the platform's
// later act, not this client's echo: the file comes down again and stays on the platform.
TEST(RandomRunFaults, a_file_the_other_account_restores_after_a_deletion_here_comes_back) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t id = c.model().add_file(c.sync_root, "d.doc", "content of d\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string d = c.local + "/d.doc";
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(d) == "content of d\n"; }, 60000));
  ASSERT_TRUE(c.agrees());

  ASSERT_EQ(c.stop(), 0);
  ASSERT_EQ(::unlink(d.c_str()), 0);
  ASSERT_TRUE(c.model().remove_file(id, other));
  ASSERT_TRUE(c.model().restore_file(id, "content of d\n", other));
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());

  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(testenv::read_file(d), "content of d\n") << "the restored file did not come back";
  EXPECT_TRUE(c.model().file_named(c.sync_root, "d.doc")) << "the restored file went to the platform's bin again";
}

}  // namespace

namespace {

// Lines of the engine's output holding both texts.
int lines_with(const std::string& text, const std::string& a, const std::string& b) {
  int n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

// A folder deleted here while the platform is down, its attempts all spent before the platform
// answers again, is still deleted there once it does: the attempts failed for want of a
// platform, even when the next look at the event finds it answering again.
TEST(RandomRunFaults, a_folder_deleted_while_the_platform_is_down_is_deleted_there_once_it_answers) {
  enginechild::engine_child c;
  c.model().add_folder(c.sync_root, "gone", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return std::filesystem::is_directory(c.local + "/gone"); }, 60000));
  ASSERT_TRUE(c.agrees());
  c.server.add_fault(platform_down());
  const std::string path = c.local + "/gone";
  std::filesystem::remove_all(path);
  ASSERT_FALSE(std::filesystem::exists(path));
  // The platform answers again as soon as the deletion's last attempt has failed.
  ASSERT_TRUE(testenv::wait_until(
      [&] {
        return lines_with(testenv::read_file(c.output), "Echec traitement event local", "source=\"" + path + "\"") >= 10;
      },
      180000));
  c.server.clear_faults();
  EXPECT_TRUE(c.agrees({}, 180000));
  EXPECT_FALSE(c.model().folder_at_path(c.sync_root, "gone")) << "the folder stayed on the platform";
}

// While the engine is stopped, the other account makes a file at the root and moves it into a
// folder under a name the user gives a folder here at the root. The file's creation, read late,
// names the root: the file is no longer there, so nothing clashes with the user's folder and the
// file stays where the platform has it.
TEST(RandomRunFaults, a_file_created_then_moved_away_is_not_set_aside_for_a_folder_at_its_old_place) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t folder = c.model().add_folder(c.sync_root, "C", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return ::access((c.local + "/C").c_str(), F_OK) == 0; }, 60000));
  ASSERT_TRUE(c.agrees());

  ASSERT_EQ(c.stop(), 0);
  const std::int64_t id = c.model().add_file(c.sync_root, "t.txt", "content of n\n", other);
  ASSERT_TRUE(c.model().move_file(id, folder, "n.md", other));
  ASSERT_EQ(::mkdir((c.local + "/n.md").c_str(), 0755), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());

  EXPECT_TRUE(c.agrees());
  const auto f = c.model().file_named(folder, "n.md");
  EXPECT_TRUE(f && f->id == id) << "the platform's file left its folder";
  EXPECT_EQ(testenv::read_file(c.local + "/C/n.md"), "content of n\n");
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A file saved again with the same size a second after the content the engine last sent: the
// watcher's report waits in the queue of a paused engine, which is killed. The next start finds
// the size alike and the dates within the comparison's second of tolerance; the content tells
// the save apart, and it is sent.
TEST(RandomRunFaults, a_same_size_save_a_second_after_the_last_upload_is_sent_after_a_kill) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  const std::string path = c.local + "/notes.md";
  const std::string first = "the content sent first\n";
  ASSERT_TRUE(testenv::write_file(path, first));
  ASSERT_TRUE(c.agrees());
  struct stat sent {};
  ASSERT_EQ(::stat(path.c_str(), &sent), 0);

  const std::string reported = "[FW] Nouvel evenement local, type=add_file";
  const std::size_t reports = occurrences(testenv::read_file(c.output), reported);
  const std::string pausing = "pause par l'utilisateur";
  const std::size_t before = occurrences(testenv::read_file(c.output), pausing);
  ASSERT_TRUE(c.command("pause"));
  ASSERT_TRUE(testenv::wait_until([&] { return occurrences(testenv::read_file(c.output), pausing) > before; }, 60000));
  std::string saved = "the content saved next\n";
  ASSERT_EQ(saved.size(), first.size());
  ASSERT_TRUE(testenv::write_file(path, saved));
  // The date an editor's quick save leaves: one second after the content sent.
  const struct timespec dates[2] = {{0, UTIME_OMIT}, {sent.st_mtim.tv_sec + 1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), dates, 0), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return occurrences(testenv::read_file(c.output), reported) > reports; }, 60000));
  c.kill();

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees());
  const auto f = c.model().file_named(c.sync_root, "notes.md");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->content(), saved);
  EXPECT_EQ(testenv::read_file(path), saved);
}

}  // namespace

namespace {

// While the engine is stopped, the user writes over a file here and the other account deletes it
// on the platform and brings it back from the bin, unchanged. That restore is the platform's later
// act, not this client's echo: it races the user's write, and both contents stay on the platform.
TEST(RandomRunFaults, a_file_the_other_account_restores_after_an_edit_here_keeps_both_contents) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t id = c.model().add_file(c.sync_root, "d.doc", "content of d\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::string d = c.local + "/d.doc";
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(d) == "content of d\n"; }, 60000));
  ASSERT_TRUE(c.agrees());

  ASSERT_EQ(c.stop(), 0);
  ASSERT_TRUE(testenv::write_file(d, "written here, longer\n"));
  ASSERT_TRUE(c.model().remove_file(id, other));
  ASSERT_TRUE(c.model().restore_file(id, "content of d\n", other));
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());

  EXPECT_TRUE(c.agrees());
  std::multiset<std::string> contents;
  for (const auto& f : c.model().files_in(c.sync_root)) contents.insert(f.content());
  EXPECT_EQ(contents, (std::multiset<std::string>{"content of d\n", "written here, longer\n"}))
      << "the restored content or the user's write is no longer on the platform";
}

}  // namespace

namespace {

// A file and a folder deleted here while the platform's folder records come back garbled (an
// answer of 200 that names no folder): the records say nothing of where the platform keeps
// them, so both deletions reach the platform rather than leaving its copies behind for good.
TEST(RandomRunFaults, deletions_reach_the_platform_when_its_folder_records_come_back_garbled) {
  enginechild::engine_child c;
  const std::int64_t folder = c.model().add_folder(c.sync_root, "F", c.user);
  c.model().add_file(folder, "inside.txt", "content inside F\n", c.user);
  c.model().add_file(c.sync_root, "e", "seed content of e\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until(
      [&] {
        return testenv::read_file(c.local + "/e") == "seed content of e\n" &&
               testenv::read_file(c.local + "/F/inside.txt") == "content inside F\n";
      },
      60000));
  ASSERT_TRUE(c.agrees());

  fakeplatform::fault garbled;
  garbled.method = "GET";
  garbled.path = "/api/folder/{id}";
  garbled.status = 200;
  garbled.refuse = true;
  garbled.replace_body = true;
  garbled.body = "{}";
  garbled.times = -1;
  c.server.add_fault(garbled);
  ASSERT_EQ(::unlink((c.local + "/e").c_str()), 0);
  std::filesystem::remove_all(c.local + "/F");
  // The folder's deletion may be handled as that of its file, the topmost missing folder then
  // removed: a deletion of a path that begins with the folder's is enough.
  const auto handled = [&](const std::string& path) {
    std::istringstream log(testenv::read_file(c.output));
    for (std::string line; std::getline(log, line);)
      if (line.find("[LclE] Event local traite, type=del_elem") != std::string::npos &&
          line.find("source=\"" + path) != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(testenv::wait_until([&] { return handled(c.local + "/e\"") && handled(c.local + "/F"); }, 120000));
  c.server.clear_faults();

  EXPECT_TRUE(c.agrees());
  EXPECT_FALSE(c.model().file_named(c.sync_root, "e")) << "the file's deletion did not reach the platform";
  EXPECT_FALSE(c.model().folder_at_path(c.sync_root, "F")) << "the folder's deletion did not reach the platform";
}

}  // namespace

namespace {

// A file that the other account and the user both rename to one new name, the user editing it
// too, is that one file at its new name: the platform's rename, handled while the watcher still
// holds the user's move, does not set the file aside as a conflict copy of itself, and the
// platform's file is not deleted at the next start.
TEST(RandomRunFaults, a_file_both_sides_rename_alike_while_the_watcher_holds_the_move_stays_one_file) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t id = c.model().add_file(c.sync_root, "café.txt", "seed content of café\n", c.user);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(
      testenv::wait_until([&] { return testenv::read_file(c.local + "/café.txt") == "seed content of café\n"; }, 60000));
  ASSERT_TRUE(c.agrees());

  // The watcher forwards what it read only after a while: the platform's rename, told at once
  // by the feed, is handled first.
  const std::string edit = "seed content of CAFÉ\n";
  ASSERT_TRUE(testenv::write_file(c.local + "/café.txt", edit));
  ASSERT_EQ(std::rename((c.local + "/café.txt").c_str(), (c.local + "/Café.txt").c_str()), 0);
  ASSERT_TRUE(c.model().move_file(id, c.sync_root, "Café.txt", other));
  EXPECT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(c.agrees());
  const auto kept = c.model().find_file(id);
  ASSERT_TRUE(kept && !kept->deleted) << "the platform's file was deleted";
  EXPECT_EQ(kept->name, "Café.txt");
  EXPECT_EQ(kept->content(), edit);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(c.local))
    if (entry.is_regular_file() && entry.path().filename().string().rfind("Caf", 0) == 0)
      names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Café.txt"}) << "the file was set aside as a copy of itself";
  EXPECT_EQ(testenv::read_file(c.local + "/Café.txt"), edit);
}

}  // namespace
