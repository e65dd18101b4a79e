// The lock, text, refresh and dialog requests over real sockets, the real lock registry and
// the shell notification sink.
#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "oscompat/servicemanager.h"
#include "oscompat/shellnotify.h"
#include "serverfixture.h"

using servertest::kTaskA;
using ServerTest = servertest::ServerTest;

// The digit before the bar comes from the lock registry: 2 for the user's own lock, 3 with the
// holder's name for someone else's, 4 for none. A file that was never created also gets 4, since
// its task folder is what counts.
TEST_F(ServerTest, LockQueryAnswersTheStateLineThenOne) {
  for (const char* name : {"free.txt", "mine.txt", "theirs.txt"}) ASSERT_TRUE(testenv::write_file(rootA + "/" + name, "x"));
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(locks->add_lock(rootA + "/mine.txt", Own, "", false));
  ASSERT_TRUE(locks->add_lock(rootA + "/theirs.txt", OtherUser, "Ann Lee", false));
  start_both();
  const std::string list = oscompat::installed_services_file();
  // A list left by an earlier run would silence the lock answers, so it goes before the first
  // question.
  std::remove(list.c_str());
  struct row {
    std::string line;
    std::string answer;
  } rows[] = {
      {"l|" + rootA + "/free.txt|1", "4|\r\n1\r\n"},
      {"l|" + rootA + "/mine.txt|1", "2|\r\n1\r\n"},
      {"l|" + rootA + "/theirs.txt|1", "3|Ann Lee\r\n1\r\n"},
      {"l|" + rootA + "/never-seen.txt|1", "4|\r\n1\r\n"},
      {"l|" + home + "/elsewhere.txt|1", "1\r\n"},  // in no task: the "1" alone
      {"l|" + rootA + "/free.txt|9", ""},
      {"l|" + rootA + "/free.txt|x", ""},
      {"l|" + rootA + "/free.txt", ""},
      {"l|" + rootA + "/free.txt|1|more", ""},
      {"l", ""},
  };
  for (const row& r : rows) {
    const loopback::exchange e = ask(r.line + "\n");
    // Malformed requests get no text, but the server still has to close the connection; otherwise
    // a client would wait for its timeout.
    EXPECT_TRUE(e.closed) << r.line;
    EXPECT_EQ(e.answer, r.answer) << r.line;
  }
  // Where the service is installed, the desktop client tells nothing about locks.
  ASSERT_TRUE(testenv::write_file(list, "QueltDadaz\n"));
  // The same file answered "3|Ann Lee" above; now only the closing 1 is left.
  EXPECT_EQ(ask("l|" + rootA + "/theirs.txt|1\n").answer, "1\r\n");
  std::remove(list.c_str());
}

TEST_F(ServerTest, LockOrdersActOnlyOnTheResolvedPath) {
  ASSERT_TRUE(testenv::write_file(rootB + "/a.txt", "x"));
  ASSERT_TRUE(testenv::write_file(home + "/outside.txt", "x"));
  start_both();
  EXPECT_EQ(ask("l|" + rootB + "/a.txt|2\n").answer, "");
  // The folder sub is never made. The event has to carry the path with the ".." folded away, which
  // is rootB/a.txt.
  EXPECT_EQ(ask("l|" + rootB + "/sub/../a.txt|3\n").answer, "");
  // As text this path begins with rootB, yet it leads out of it; comparing prefixes before
  // resolving would let it through.
  EXPECT_EQ(ask("l|" + rootB + "/../outside.txt|2\n").answer, "");
  EXPECT_EQ(ask("l|" + home + "/outside.txt|3\n").answer, "");
  const auto events = taken_events();
  // Orders get no answer, so the events are the evidence: four requests, two events, in the order
  // sent (2 locks, 3 unlocks).
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, LocalLock);
  EXPECT_EQ(events[1].type, LocalUnlock);
  for (const LocalEvent& e : events) {
    EXPECT_EQ(e.source, rootB + "/a.txt");
    EXPECT_EQ(e.taskId, servertest::kTaskB);
  }
}

TEST_F(ServerTest, TextsFollowTheUsersLanguage) {
  start_both();
  EXPECT_EQ(ask("t\n").answer,
            "This file is locked by|Lock files|Lock file|Allows you to lock a file on Quelt|Unlock files|Unlock file|"
            "Allows you to unlock a file on Quelt|Share by link|Generates a direct link to the document.|Receive files "
            "here|Generates a deposit link to the folder.|This file is locked by someone else.\r\n");
  translations::instance()->load_for_locale("fr_FR");
  const std::string french = ask("t|ignored\n").answer;
  // Put back before the checks, so that a failing ASSERT cannot return with French still loaded.
  translations::instance()->load_for_locale("en_US");
  const QStringList texts = QString::fromStdString(french).trimmed().split('|');
  ASSERT_EQ(texts.size(), 12) << french;
  EXPECT_EQ(texts.front().toStdString(), "Ce fichier est verrouill\xC3\xA9 par");
  EXPECT_EQ(texts.at(3).toStdString(), "Permet de verrouiller un fichier sur Quelt");
  EXPECT_TRUE(french.size() > 2 && french.compare(french.size() - 2, 2, "\r\n") == 0);
}

TEST_F(ServerTest, StatusChangedRefreshesThePathAndEachFolderAboveIt) {
  ::mkdir((rootA + "/Docs").c_str(), 0755);
  ASSERT_TRUE(testenv::write_file(rootA + "/Docs/a.txt", "x"));
  ASSERT_TRUE(testenv::write_file(home + "/outside.txt", "x"));
  start_both();
  namespace sh = oscompat::shell;
  sh::clear_recorded_notifications();  // only this test's notifications follow
  EXPECT_EQ(ask("status_changed\n").answer, "ERROR\r\n");
  // A path outside the tasks is answered OK as well; only the empty record shows that nothing was
  // refreshed.
  EXPECT_EQ(ask("status_changed|" + home + "/outside.txt\n").answer, "OK\r\n");
  EXPECT_TRUE(sh::recorded_notifications().empty());
  EXPECT_EQ(ask("status_changed|" + rootA + "/Docs/a.txt|x\n").answer, "OK\r\n");
  std::vector<std::string> items;
  for (const auto& n : sh::recorded_notifications()) items.push_back(n.item1);
  // A lower bound, because the number of folders above rootA depends on where the temporary folder
  // lies.
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0], rootA + "/Docs/a.txt");
  EXPECT_EQ(items[1], rootA + "/Docs");
  EXPECT_EQ(items[2], rootA);
  // The search starts at 1 to skip the leading slash: "/tmp" passes, "/tmp/x" would not.
  EXPECT_EQ(items.back().find('/', 1), std::string::npos);  // up to the folder below the root
}

TEST_F(ServerTest, ShareLinkDialogForTheResolvedPathsOnly) {
  ASSERT_TRUE(testenv::write_file(rootA + "/a.txt", "x"));
  ASSERT_TRUE(testenv::write_file(rootB + "/b.txt", "x"));
  std::mutex m;
  std::vector<QStringList> opened;
  // Set before start_both(), as the fixture asks, and guarded because the call may come on a
  // server thread.
  dialogs.shareLink = [&](const QStringList& paths) {
    std::lock_guard<std::mutex> lock(m);
    opened.push_back(paths);
  };
  start_both();
  for (const std::string& line : {std::string("d"), std::string("d|"), "d|" + home + "/x", std::string("i|x"), std::string("b|")})
    EXPECT_EQ(ask(line + "\n").answer, "") << line;
  // Three paths, one of them in no task: one dialog opens with the other two, in the order of the
  // request and with the ".." resolved.
  EXPECT_EQ(ask("d|" + rootA + "/a.txt|" + home + "/x|" + rootB + "/../Other/b.txt\n").answer, "");
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (QStringList{QString::fromStdString(rootA + "/a.txt"), QString::fromStdString(rootB + "/b.txt")}));
}
