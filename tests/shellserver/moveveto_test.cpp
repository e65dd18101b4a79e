// The folder-move veto over real sockets: the task trees' ids, the sync types of real cache
// files, the rights of the platform double, and the warnings and questions it shows.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../core/logcapture.h"
#include "connectflood.h"
#include "moveveto.h"
#include "serverfixture.h"

namespace {

// One message the server asked to show.
struct shown {
  int type = 0;
  // 1 for a plain warning, 2 | 4 for a question the user can accept or decline.
  int buttons = 0;
  QString text;
  QString details;
  // Carries the user's choice back: 1 goes ahead with the move, 0 leaves the folder where it is.
  std::function<void(int)> finished;
};

class MoveVetoTest : public servertest::PlatformServerTest {
 protected:
  void SetUp() override {
    servertest::PlatformServerTest::SetUp();
    // The double only records the message and returns, so the request gets its answer while the
    // question is still open. A test plays the user later by calling the stored callback.
    dialogs.message = [this](int type, int buttons, const QString& text, const QString& details,
                             std::function<void(int)> finished) {
      std::lock_guard<std::mutex> lock(m);
      messages.push_back(shown{type, buttons, text, details, std::move(finished)});
      changed.notify_all();
    };
    trees_test::Answers h;
    const std::string a = rootA, b = rootB;
    h.get_root_path = [a, b](int task) { return task == servertest::kTaskA ? a : task == servertest::kTaskB ? b : std::string(); };
    // Only task A has a root id, the same -7 under which its folders are cached below; for another
    // task the answer is 0, meaning no id.
    h.get_root_folder_id = [](int task, bool) -> qint64 { return task == servertest::kTaskA ? -7 : 0; };
    // Finds an id only for a folder, in the local tree, of task A, and by its full path; anything
    // else gives 0. It takes the fixture's mutex, so a test that held that mutex across a request
    // would block the server's lookup.
    h.get_id_by_path = [this](int task, const std::string& path, bool, bool folder, int tree) -> qint64 {
      std::lock_guard<std::mutex> lock(m);
      const auto found = ids.find(path);
      return folder && tree == folderlistsmanager::local_tree && task == servertest::kTaskA && found != ids.end()
                 ? found->second
                 : 0;
    };
    h.get_id_by_path_unlocked = h.get_id_by_path;
    trees_test::hand(h);
    cached_folder(-7, "", 0, 7);
  }

  // A folder of task A on disk, in the cache (with its sync type), in the local tree and on
  // the platform (with its rights), holding `files` files.
  std::int64_t folder(const std::string& name, int files, int sync_type = 7, bool can_read = true, bool can_write = true) {
    auto& model = platform->platform();
    const std::int64_t id = model.add_folder(own, name, user);
    fakeplatform::rights r;
    r.can_read = can_read;
    r.can_write = can_write;
    model.set_rights(id, r);
    cached_folder(id, name, -7, sync_type);
    // With `files` at 0 the loop writes nothing to disk; the move checks then see the folder
    // through the cache, the tree and the platform.
    for (int i = 0; i < files; ++i) EXPECT_TRUE(testenv::write_file(rootA + "/" + name + "/f" + std::to_string(i), "x"));
    std::lock_guard<std::mutex> lock(m);
    // The id the platform gave is used for the cache row and the tree as well, so the checks speak
    // of one folder wherever they look.
    ids[rootA + "/" + name] = id;
    return id;
  }
  std::string move(const std::string& source, const std::string& destination) {
    return ask("m|" + source + "|" + destination + "\n").answer;
  }
  // Waits until `count` messages were shown (or a generous time passed).
  std::vector<shown> wait_messages(std::size_t count) {
    std::unique_lock<std::mutex> lock(m);
    // After a time-out the list is shorter than asked for, and nothing here reports it: callers
    // check the size before they index.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return messages.size() >= count; });
    return messages;
  }
  std::vector<shown> messages_now() {
    std::lock_guard<std::mutex> lock(m);
    return messages;
  }
  std::size_t folder_requests() const { return requests_to("GET", "/api/folder/"); }
  std::size_t requests_to(const std::string& method, const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& q : platform->journal())
      if (q.method == method && q.path.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

  // Guards both the messages and the ids, which the server's callbacks use while the test thread
  // adds or reads them.
  std::mutex m;
  std::condition_variable changed;
  std::vector<shown> messages;
  std::map<std::string, qint64> ids;
};

}  // namespace

TEST(FolderEntryCount, CountsDotEntriesOfEachFolderAndSkipsHiddenOnes) {
  const std::string dir = testenv::make_temp_dir("count");
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(testenv::write_file(dir + "/f" + std::to_string(i), "x"));
  // 19 files plus the folder's own "." and ".." make 21.
  EXPECT_EQ(move_requests::countEntries(QString::fromStdString(dir), 100), 21);
  ::mkdir((dir + "/sub").c_str(), 0755);
  ASSERT_TRUE(testenv::write_file(dir + "/sub/g", "x"));
  ::mkdir((dir + "/.hidden").c_str(), 0755);
  ASSERT_TRUE(testenv::write_file(dir + "/.hidden/h", "x"));
  ASSERT_TRUE(testenv::write_file(dir + "/.dotfile", "x"));
  // The link leads back to the folder that holds it, so a count that followed links would go round
  // in circles.
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "/loop").c_str()), 0);
  // 19 files, sub and its ".", ".." and g, the link (not entered): 21 + 4 + 1.
  EXPECT_EQ(move_requests::countEntries(QString::fromStdString(dir), 100), 26);
  // The limit is no exact cap: the count may run slightly over it before it stops, which is enough
  // to know that a folder is too large.
  EXPECT_LE(move_requests::countEntries(QString::fromStdString(dir), 20), 22);  // stops past the limit
}

TEST_F(MoveVetoTest, AllowsOrRefusesInTheOrderOfItsChecks) {
  folder("Small", 5);
  folder("Big", 19);
  folder("Dest", 0);
  folder("Partial", 2, 1);
  folder("NotSynced", 0, 0);
  folder("NoWrite", 1, 7, true, false);
  // Here writing is allowed and reading is not, the reverse of NoWrite; as a destination it is
  // still refused.
  folder("Forbidden", 0, 7, false, true);
  ::mkdir((home + "/Outside").c_str(), 0755);
  start_both();
  struct row {
    std::string source, destination, answer;
    int reason;  // -1: no refusal
  } rows[] = {
      {home + "/Outside", rootA + "/Dest/Outside", "5\r\n", -1},  // source in no task
      {rootA + "/Small", rootA + "/Dest/Small", "5\r\n", -1},
      {rootA + "/Small", rootA + "/Small2", "5\r\n", -1},  // into the task's own folder
      {rootA + "/Partial", rootA + "/NotSynced/Partial", "6\r\n", TcpServer::InvalidSyncType},
      {rootA + "/NoWrite", rootA + "/Dest/NoWrite", "6\r\n", TcpServer::SourcePermission},
      {rootA + "/Small", rootA + "/Forbidden/Small", "6\r\n", TcpServer::DestinationPermission},
      {rootA + "/Small", home + "/Outside/Small", "6\r\n", TcpServer::MoveOut},
      {rootA + "/Big", rootA + "/Dest/Big", "6\r\n", TcpServer::LargeFolder},
      {rootA + "/Unknown", rootA + "/Dest/Unknown", "5\r\n", -1},  // no ids: nothing to check
  };
  std::vector<std::string> asked;  // sources of the questions, in order
  // Small has 5 files, so 7 entries with the dot entries, and moves freely inside the task; Big
  // has 19, so 21, and is asked about. Small also serves in the rows for a forbidden destination
  // and a move out of the task, which shows that those refusals don't depend on size.
  for (const row& r : rows) {
    EXPECT_EQ(move(r.source, r.destination), r.answer) << r.source << " -> " << r.destination;
    if (r.reason == TcpServer::MoveOut || r.reason == TcpServer::LargeFolder) asked.push_back(r.source);
  }
  // Two questions and one collected warning per other reason, each naming its source.
  const auto all = wait_messages(asked.size() + 3);
  ASSERT_EQ(all.size(), asked.size() + 3);
  std::vector<std::string> questions;
  std::map<std::string, std::string> warnings;
  for (const shown& s : all) {
    EXPECT_EQ(s.type, 1);
    if (s.buttons == (2 | 4)) {
      questions.push_back(s.details.toStdString());
      EXPECT_TRUE(s.text.endsWith(QStringLiteral("Do you want to continue?"))) << s.text.toStdString();
    } else {
      EXPECT_EQ(s.buttons, 1);
      // Keyed by text, because the warnings may come in a different order from the refusals. A
      // text that was not shown reads as an empty string below and fails its comparison.
      warnings[s.text.toStdString()] = s.details.toStdString();
    }
  }
  EXPECT_EQ(questions, asked);
  EXPECT_EQ(warnings["Folders cannot be moved from or to folders that are not synchronised."], rootA + "/Partial");
  EXPECT_EQ(warnings["You do not have the rights to move these folders."], rootA + "/NoWrite");
  EXPECT_EQ(warnings["You do not have the rights to move documents into this folder."], rootA + "/Small");
  // Wrong numbers of arguments: no answer at all.
  for (const std::string& line : {std::string("m"), "m|" + rootA + "/Small", "m|" + rootA + "/Small|a|b"}) {
    const loopback::exchange e = ask(line + "\n");
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(e.answer, "") << line;
  }
}

TEST_F(MoveVetoTest, ContinueRenamesTheFolderAndCancelLeavesIt) {
  folder("Big", 25);
  folder("Away", 1);
  folder("Kept", 1);
  ::mkdir((home + "/Outside").c_str(), 0755);
  ::mkdir((home + "/Outside/Taken").c_str(), 0755);
  start_both();
  // The new name lies in the task's own folder, so it is the size alone, 25 files and the dot
  // entries, that brings up the question.
  ASSERT_EQ(move(rootA + "/Big", rootA + "/Big moved"), "6\r\n");
  ASSERT_EQ(move(rootA + "/Away", home + "/Outside/Away"), "6\r\n");
  ASSERT_EQ(move(rootA + "/Kept", home + "/Outside/Kept"), "6\r\n");
  ASSERT_EQ(move(rootA + "/Kept", home + "/Outside/Taken"), "6\r\n");
  const auto questions = wait_messages(4);
  ASSERT_EQ(questions.size(), 4u);
  // The questions stand in the order of the moves above, so the index picks the move. The disk is
  // checked with no wait afterwards, so the rename has to be done when the callback returns.
  questions[0].finished(1);
  questions[1].finished(1);
  questions[2].finished(0);
  // Taken is an empty folder, which a plain POSIX rename would replace without an error. The
  // existing entry has to be looked for first; the last check finds Taken still empty, and Kept
  // has its file.
  questions[3].finished(1);  // never over an existing entry
  EXPECT_TRUE(QFileInfo(QString::fromStdString(rootA + "/Big moved/f24")).isFile());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(rootA + "/Big")));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(home + "/Outside/Away/f0")).isFile());
  EXPECT_TRUE(QFileInfo(QString::fromStdString(rootA + "/Kept/f0")).isFile());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home + "/Outside/Kept")));
  EXPECT_TRUE(QDir(QString::fromStdString(home + "/Outside/Taken")).isEmpty());
}

TEST_F(MoveVetoTest, RefusalsOfOneReasonCloseTogetherGiveOneWarning) {
  for (const char* name : {"One", "Two", "Three"}) folder(name, 1, 7, true, false);
  folder("Dest", 0);
  start_both();
  // Refused by the platform's rights: three answers "6".
  for (const char* name : {"One", "Two", "Three"})
    EXPECT_EQ(move(rootA + "/" + name, rootA + "/Dest/" + name), "6\r\n") << name;
  std::vector<shown> all = wait_messages(1);
  // However the machine spaced the requests, each source is listed once, one per line.
  QStringList listed;
  for (const shown& s : all) listed += s.details.split('\n');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The three refusals may arrive as one, two or three warnings, depending on timing. Each pass
  // waits for one more message and rebuilds the list from them all, until three sources are listed
  // or the deadline passes.
  while (listed.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    all = wait_messages(all.size() + 1);
    listed.clear();
    for (const shown& s : all) listed += s.details.split('\n');
  }
  // Sorted, the list no longer depends on how the warnings were split. A source listed twice would
  // still break the equality.
  listed.sort();
  EXPECT_EQ(listed, (QStringList{QString::fromStdString(rootA + "/One"), QString::fromStdString(rootA + "/Three"),
                                 QString::fromStdString(rootA + "/Two")}));
  // Refusals that arrive together: exactly one warning, in their order.
  const std::size_t before = messages_now().size();
  // The four signals are sent from one call on the server's own thread, so its event loop can't
  // run between them and split the batch. The blocking connection holds the test until they are
  // sent; from the server's thread itself it would deadlock.
  QMetaObject::invokeMethod(server.get(), [this] {
    for (const char* name : {"a", "b", "c"})
      emit server->folderMoveCanceled(QString::fromLatin1(name), QStringLiteral("x"), TcpServer::SourcePermission);
    emit server->folderMoveCanceled(QStringLiteral("d"), QStringLiteral("x"), TcpServer::DestinationPermission);
  }, Qt::BlockingQueuedConnection);
  const auto after = wait_messages(before + 2);
  ASSERT_EQ(after.size(), before + 2);
  std::map<std::string, std::string> warnings;
  // Starts after the messages already shown, since the first part of the test used the same
  // warning text.
  for (std::size_t i = before; i < after.size(); ++i) warnings[after[i].text.toStdString()] = after[i].details.toStdString();
  EXPECT_EQ(warnings["You do not have the rights to move these folders."], "a\nb\nc");
  EXPECT_EQ(warnings["You do not have the rights to move documents into this folder."], "d");
}

TEST_F(MoveVetoTest, ThePlatformOutOfReachLetsTheRightsCheckPass) {
  folder("NoWrite", 1, 7, true, false);
  folder("Dest", 0);
  start_both();
  // While the platform answers, this move gets "6" for the source's missing write right. The sync
  // types come from the cache and are still checked; only the rights can't be read, and an unknown
  // right doesn't block the move.
  platform->stop();
  EXPECT_EQ(move(rootA + "/NoWrite", rootA + "/Dest/NoWrite"), "5\r\n");
}

TEST_F(MoveVetoTest, AnotherUsersConnectionFloodNeitherStallsTheOwnerNorOpensTheVeto) {
  if (!loopback::connect_flood::from_another_user()) GTEST_SKIP() << "connections of another user need root";
  folder("Plans", 1);
  ::mkdir((home + "/Outside").c_str(), 0755);
  const std::string file = rootA + "/Plans/f0";
  state_manager::instance()->addTask(servertest::kTaskA, rootA);
  state_manager::instance()->setPathStates(servertest::kTaskA, file, 1, 1, false);
  // Set up before the server starts, so the counts at the end cover its whole run.
  LogCapture log;
  start_both();
  // Four connect loops of another user, bounded in count and time.
  loopback::connect_flood flood(server->port(), 4, 20000, 60);
  ASSERT_TRUE(flood.wait_started(20000));
  // The moves' questions are left unanswered, so Plans stays in place and each round puts the same
  // request to the server.
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ(ask("get_status|" + file + "\n").answer, "1 1\r\n") << round;
    // A task folder moved out of every task is refused, never let through by a time-out.
    EXPECT_EQ(move(rootA + "/Plans", home + "/Outside/Plans"), "6\r\n") << round;
  }
  const long made = flood.stop();
  // Without this, a flood that failed to connect would let the rounds above pass for no reason.
  EXPECT_GT(made, 0);
  // One line for that user, however many connections it made.
  EXPECT_EQ(log.count("[SVR] Connexion refusee"), 1) << made << " connections";
  EXPECT_EQ(log.count("uid 65534"), 1);
}

TEST_F(MoveVetoTest, StatusAndMenusAnswerWhileSlowRequestsWaitForThePlatform) {
  add_task(home + "/Configured", own);  // "gst" asks the platform about it
  cached_folder(-7, "", 0, 7);            // storing the first task empties the caches
  folder("Plans", 1);
  folder("NoWrite", 1, 7, true, false);
  folder("Dest", 0);
  const std::string file = rootA + "/Plans/f0";
  state_manager::instance()->addTask(servertest::kTaskA, rootA);
  state_manager::instance()->setPathStates(servertest::kTaskA, file, 1, 1, false);
  start_both();
  // The platform holds every answer until the test lets them go.
  fakeplatform::fault hold;
  hold.stall = true;
  hold.times = -1;
  platform->add_fault(hold);
  // The threads below write these strings. They are declared outside the inner block so that they
  // outlive the threads, which are joined at its end; reading them before that would be a race.
  std::string allowed, refused, tasks, folders;
  {
    testenv::joining_thread a([&] { allowed = move(rootA + "/Plans", rootA + "/Dest/Plans"); });
    testenv::joining_thread b([&] { refused = move(rootA + "/NoWrite", rootA + "/Dest/NoWrite"); });
    // The client's time-out is raised to 60000 ms because the answer is held back on purpose.
    testenv::joining_thread c([&] { tasks = ask("gst\n", 60000).answer; });
    testenv::joining_thread d([&] { folders = ask("gdl\n", 60000).answer; });
    // All four wait at the platform at once, none behind another.
    const bool waiting = testenv::wait_until([&] { return platform->held_answers() >= 4; });
    // This must not be an ASSERT: returning here would skip the release below, and the threads
    // would be joined while the platform still holds their answers.
    EXPECT_TRUE(waiting) << platform->held_answers() << " held";
    for (int round = 0; round < 5; ++round) {
      EXPECT_EQ(ask("get_status|" + file + "\n").answer, "1 1\r\n");
      EXPECT_EQ(menus({"Plans"}), "separator;menu 'Quelt' icon logo_icon;choice 3 'Share by link' icon dlink_icon;choice 4 "
                                  "'Receive files here' icon ulink_icon;choice 6 'Desynchronize' icon unsync_icon;end;"
                                  "separator;\r\n");
    }
    // If all four were waiting, still four means that the status and menu requests asked the
    // platform nothing. If not, the value is compared with itself and passes, as the failure was
    // already reported above.
    EXPECT_EQ(platform->held_answers(), waiting ? 4 : platform->held_answers());
    // The fault goes first: released while it was still set, a follow-up request could be held
    // again.
    platform->clear_faults();
    platform->release_stalls();
  }
  // Then each answers as it would have.
  EXPECT_EQ(allowed, "5\r\n");
  EXPECT_EQ(refused, "6\r\n");
  EXPECT_NE(tasks.find("\"rfolderid\" : " + std::to_string(own)), std::string::npos) << tasks;
  // Asked again with nothing held, the same request must give the same text, so the delay changed
  // nothing in the answer.
  EXPECT_EQ(tasks, ask("gst\n").answer);
  EXPECT_EQ(folders, ask("gdl\n").answer);
  const auto shown = wait_messages(1);
  // The allowed move of Plans shows nothing, so the one message is the warning about NoWrite.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].details.toStdString(), rootA + "/NoWrite");
}

TEST_F(MoveVetoTest, StoppingTheServerDoesNotWaitForAPlatformCall) {
  folder("Plans", 1);
  folder("Dest", 0);
  start_both();
  fakeplatform::fault hold;
  hold.stall = true;
  hold.times = -1;
  platform->add_fault(hold);
  loopback::exchange e;
  // Sent with ask() and not move(), because the test needs to know that the connection was closed
  // as well as what it answered. The 60000 ms are well above the stop's 20000, so the close comes
  // from the server and not from a client time-out.
  testenv::joining_thread asker([&] { e = ask("m|" + rootA + "/Plans|" + rootA + "/Dest/Plans\n", 60000); });
  // The stop has to meet a call that is really in flight, so the test waits until the platform
  // holds it.
  ASSERT_TRUE(testenv::wait_until([&] { return platform->held_answers() >= 1; }));
  // The call in flight is interrupted: the worker ends, and the move's connection is closed.
  EXPECT_TRUE(server->stop(20000));
  // The exchange is written by the asking thread and may be read only once that thread has ended.
  asker.join();
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(e.answer, "");
  // Only now is the held answer let go: the stop above had to succeed while the platform was still
  // silent.
  platform->clear_faults();
  platform->release_stalls();
}
