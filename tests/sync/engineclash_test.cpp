// One name, two kinds: a file on the platform where a folder stands here. The disk holds one
// item of a name; the engine's program (a child process, the double over HTTPS) keeps both.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>

#include <sstream>
#include <string>

#include "enginechild.h"
#include "testenv.h"

namespace {

// The names of the task folder's files starting with `stem` whose content is `content`.
std::vector<std::string> files_here(const std::string& folder, const std::string& stem, const std::string& content) {
  std::vector<std::string> out;
  for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden)) {
    const std::string n = name.toStdString();
    if (n.rfind(stem, 0) == 0 && testenv::read_file(folder + "/" + n) == content) out.push_back(n);
  }
  return out;
}

}  // namespace

// Another account puts a file where a folder of that name stands here (the platform holds both
// kinds under one name): while the program runs, while it downloads that file, and while it is
// down. The folder and what it holds stay and stay synchronised; the platform's file comes down
// beside it under its conflict name, on the platform too, and the program settles: it tried the
// download into the folder for ever, failing "Is a directory".
TEST(EngineClash, a_platform_file_named_like_a_folder_here_comes_down_under_its_conflict_name) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  auto make_folder = [&](const std::string& k) {
    ASSERT_EQ(::mkdir((c.local + "/" + k).c_str(), 0755), 0);
    ASSERT_TRUE(testenv::write_file(c.local + "/" + k + "/in.txt", "in " + k));
  };
  auto put_file = [&](const std::string& k) {
    c.model().add_file(c.sync_root, k, "the platform's " + k, other);
  };

  // The platform's file beside the folder, under its conflict name ("notes Conflit ...",
  // "plan Conflit ....txt"), and the folder with its content on both sides.
  auto settled = [&](const std::string& k) {
    SCOPED_TRACE(k);
    const std::string content = "the platform's " + k;
    std::string stem = k;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".txt") == 0) stem.resize(stem.size() - 4);
    stem += " ";
    EXPECT_TRUE(testenv::wait_until([&] { return files_here(c.local, stem, content).size() == 1; }, 60000));
    EXPECT_EQ(testenv::read_file(c.local + "/" + k + "/in.txt"), "in " + k);
    EXPECT_TRUE(testenv::wait_until([&] {
      const auto id = c.model().folder_at_path(c.sync_root, k);
      return id && c.model().file_named(*id, "in.txt").has_value();
    }, 60000));
  };

  const std::string running = "notes", raced = "draft", down = "plan.txt";
  make_folder(running);
  ASSERT_TRUE(testenv::wait_until([&] {
    const auto id = c.model().folder_at_path(c.sync_root, running);
    return id && c.model().file_named(*id, "in.txt").has_value();
  }, 60000));
  put_file(running);
  settled(running);
  EXPECT_TRUE(c.agrees());

  // The folder made while the file downloads: the download's end finds it in the way.
  {
    fakeplatform::fault held;
    held.method = "GET";
    held.path = "/api/file/{id}/download";
    held.stall = true;
    c.server.add_fault(held);
    put_file(raced);
    ASSERT_TRUE(testenv::wait_until([&] { return c.server.held_answers() == 1; }, 60000));
    make_folder(raced);
    c.server.clear_faults();
    c.server.release_stalls();
  }
  settled(raced);
  EXPECT_TRUE(c.agrees());

  c.kill();
  make_folder(down);
  put_file(down);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  settled(down);
  EXPECT_TRUE(c.agrees());
  // The folders still synchronise.
  const std::vector<std::string> clashes = {running, raced, down};
  for (const std::string& k : clashes)
    ASSERT_TRUE(testenv::write_file(c.local + "/" + k + "/later.txt", "later"));
  for (const std::string& k : clashes)
    EXPECT_TRUE(testenv::wait_until([&] {
      const auto id = c.model().folder_at_path(c.sync_root, k);
      return id && c.model().file_named(*id, "later.txt").has_value();
    }, 60000)) << k;
  EXPECT_TRUE(c.agrees());
}

// Another account renames a folder to the name of a file the user has just made and sent here
// (the platform took both: the rename came first). The disk holds one of them: the file goes
// aside under its conflict name as the user's rename would (on the platform too), and the folder
// takes its new name with what it holds. The move was tried again every two minutes for ever.
TEST(EngineClash, a_platform_folder_renamed_to_the_name_of_a_synchronised_file_here_sets_the_file_aside) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t folder = c.model().add_folder(c.sync_root, "C", other);
  c.model().add_file(folder, "in.txt", "inside C", other);
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/C/in.txt") == "inside C"; }, 60000));
  ASSERT_TRUE(c.agrees());

  // The program hears of the rename only once the file is made and sent.
  fakeplatform::fault held;
  held.method = "GET";
  held.path = "/api/sync/event/{n}";
  held.stall = true;
  c.server.add_fault(held);
  ASSERT_TRUE(testenv::wait_until([&] { return c.server.held_answers() == 1; }, 60000));
  ASSERT_TRUE(c.model().rename_folder(folder, "A", other));
  ASSERT_TRUE(testenv::write_file(c.local + "/A", "the user's A"));
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : c.model().files_in(c.sync_root))
      if (f.name == "A" && f.content() == "the user's A") return true;
    return false;
  }, 60000));
  // The file's upload under its conflict name is held a while: the deletion of its old name
  // waits for that upload, and the move waits for the deletion, tried again meanwhile.
  c.server.clear_faults();
  fakeplatform::fault check;
  check.method = "POST";
  check.path = "/api/sync/check";
  check.stall = true;
  c.server.add_fault(check);
  c.server.release_stalls();
  const std::string tried = "Traitement event, id=";
  const std::string move = " type=mod_dir cible=" + std::to_string(folder) + " ";
  const auto tries = [&] {
    std::size_t n = 0;
    std::istringstream text(testenv::read_file(c.output));
    for (std::string line; std::getline(text, line);)
      if (line.find(tried) != std::string::npos && line.find(move) != std::string::npos) ++n;
    return n;
  };
  EXPECT_TRUE(testenv::wait_until([&] { return c.server.held_answers() == 1 && tries() >= 3; }, 60000))
      << "the move tried " << tries() << " times while the upload was held";
  c.server.clear_faults();
  c.server.release_stalls();

  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/A/in.txt") == "inside C"; }, 60000));
  EXPECT_TRUE(testenv::wait_until([&] { return files_here(c.local, "A ", "the user's A").size() == 1; }, 60000));
  EXPECT_TRUE(c.agrees());
  const auto kept = c.model().folder_at_path(c.sync_root, "A");
  EXPECT_TRUE(kept && *kept == folder);
  std::vector<std::string> platform_files;
  for (const auto& f : c.model().files_in(c.sync_root))
    if (f.content() == "the user's A") platform_files.push_back(f.name);
  EXPECT_EQ(platform_files, files_here(c.local, "A ", "the user's A"));
}

// The user renames here a folder shared read-only, which another account renamed meanwhile (that
// rename not yet heard of here). The platform refuses the user's rename and the folder goes back
// to where the program's trees have it, so that the other account's rename, handled next, moves
// it: one folder at the platform's name. Put back at the platform's new name at once, it stood
// where that rename was going and was set aside under a conflict name, as a stranger's.
TEST(EngineClash, a_refused_rename_of_a_folder_the_platform_renamed_meanwhile_leaves_one_folder_at_the_new_name) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  const std::int64_t folder = c.model().add_folder(c.sync_root, "C", other);
  c.model().add_file(folder, "in.txt", "inside C", other);
  fakeplatform::rights read_only;
  read_only.can_write = read_only.can_edit = read_only.can_delete = false;
  ASSERT_TRUE(c.model().set_rights(folder, read_only));
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/C/in.txt") == "inside C"; }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] { return c.idle(); }, 60000));

  fakeplatform::fault held;
  held.method = "GET";
  held.path = "/api/sync/event/{n}";
  held.stall = true;
  c.server.add_fault(held);
  ASSERT_TRUE(testenv::wait_until([&] { return c.server.held_answers() == 1; }, 60000));
  ASSERT_TRUE(c.model().rename_folder(folder, "X", other));
  ASSERT_EQ(::rename((c.local + "/C").c_str(), (c.local + "/Y").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return !QDir(QString::fromStdString(c.local + "/Y")).exists() && c.idle(); }, 60000));
  c.server.clear_faults();
  c.server.release_stalls();

  EXPECT_TRUE(testenv::wait_until([&] {
    return testenv::read_file(c.local + "/X/in.txt") == "inside C" && !QDir(QString::fromStdString(c.local + "/C")).exists() &&
           c.idle();
  }, 60000));
  EXPECT_TRUE(c.agrees());
  const QStringList here = QDir(QString::fromStdString(c.local)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  EXPECT_EQ(here.join(QStringLiteral(", ")).toStdString(), "X");
}
