// The local server over real sockets on 127.0.0.1: framing, the peer check, the caps, and the
// file manager's requests over real store files, the real lock registry and the overlay store.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "../core/logcapture.h"
#include "explorerrequests.h"
#include "fs/appfolders.h"
#include "fs/folderlistsmanager.h"
#include "fs/registryvalues.h"
#include "locks/lockregistry.h"
#include "oscompat/codepages.h"
#include "records/enginecommands.h"
#include "statemanager.h"
#include "store/cachemanager.h"
#include "tcpserver.h"
#include "loopbackask.h"
#include "testenv.h"
#include "serverfixture.h"

using servertest::kTaskA;
using servertest::kTaskB;
using ServerTest = servertest::ServerTest;

// Paths are judged by where the file system walk ends, not by their text. "Sync/inner/../a.txt"
// comes out as "Sync/a.txt", and "into/b" comes out as "Sync/inner/b" because "into" is a link to
// that folder.
TEST(PathRule, APathIsInTheTaskItsWalkEndsIn) {
  const std::string d = testenv::make_temp_dir("rule");
  for (const char* dir : {"/Sync", "/Sync/inner", "/Sync2", "/outside"}) ::mkdir((d + dir).c_str(), 0755);
  ASSERT_EQ(::symlink((d + "/outside").c_str(), (d + "/Sync/escape").c_str()), 0);  // out of the task
  ASSERT_EQ(::symlink((d + "/Sync/inner").c_str(), (d + "/into").c_str()), 0);      // into it
  ASSERT_EQ(::symlink((d + "/Sync").c_str(), (d + "/SyncLink").c_str()), 0);
  TcpServer::Options options;
  options.firstPort = testenv::free_loopback_port();
  options.publishPort = false;
  // The server keeps pointers to these two objects, so they are declared before it and destroyed
  // after it.
  servertest::TestUpdates updates;
  servertest::TestDialogs dialogs;
  TcpServer server(options, ServerServices{&updates, &dialogs});
  taskconfig a, b, c;
  a.id = 3;
  a.local_folder = d + "/Sync";
  b.id = 4;
  // This folder lies inside the first task's, and its trailing slash is allowed. "Sync/inner/b" is
  // below both folders and is expected in task 3, so list order decides and not the longest
  // matching folder.
  b.local_folder = d + "/Sync/inner/";  // the first task that holds a path wins
  c.id = 5;
  // The link leads to the first task's folder, so "SyncLink/a.txt" is found in task 3 and comes
  // back spelled with that task's folder.
  c.local_folder = d + "/SyncLink";  // a task configured through a link
  server.setTasks({a, b, c});
  ASSERT_TRUE(server.waitStarted(10000));
  // The rows with task 0 cover near misses: the task folder itself, which is not below itself, a
  // sibling sharing its first letters, another letter case, a backslash in place of a slash, a
  // relative path and an empty one.
  struct row {
    std::string path;
    int task;              // 0: in no task
    std::string resolved;  // below the folder as configured
  } rows[] = {
      {d + "/Sync/a.txt", 3, d + "/Sync/a.txt"},
      {d + "/Sync/inner/b", 3, d + "/Sync/inner/b"},
      {d + "/Sync/new/deeper/c", 3, d + "/Sync/new/deeper/c"},  // not there yet
      {d + "/Sync/inner/../a.txt", 3, d + "/Sync/a.txt"},
      {d + "/into/b", 3, d + "/Sync/inner/b"},
      {d + "/SyncLink/a.txt", 3, d + "/Sync/a.txt"},
      {d + "/Sync", 0, ""},
      {d + "/Sync/", 0, ""},
      {d + "/Sync/escape/x", 0, ""},
      {d + "/Sync/escape/../x", 0, ""},  // ".." of the link's target
      {d + "/Sync/../Sync2/a.txt", 0, ""},
      {d + "/Sync2/a.txt", 0, ""},
      {d + "/sync/a.txt", 0, ""},
      {d + "/Sync\\a.txt", 0, ""},
      {"Sync/a.txt", 0, ""},
      {"", 0, ""},
  };
  for (const row& r : rows) {
    // On a miss neither output is compared, so the test leaves open what resolvePath() writes into
    // them when it returns false.
    int task = -1;
    QString resolved;
    const bool found = server.resolvePath(QString::fromStdString(r.path), resolved, task);
    EXPECT_EQ(found, r.task != 0) << r.path;
    EXPECT_EQ(found ? task : 0, r.task) << r.path;
    EXPECT_EQ(found ? resolved.toStdString() : std::string(), r.resolved) << r.path;
    // The yes-or-no query must give the same verdict as resolvePath() for the same path, or two
    // requests could disagree about one file.
    EXPECT_EQ(server.isUnderTaskRoot(QString::fromStdString(r.path)), r.task != 0) << r.path;
  }
}

// What the requests ask of the program is handed at construction: a server missing a piece of
// it is never made, rather than answering "no update" or dropping a dialog later.
TEST(ServerServices, AServerIsNotMadeWithoutEveryService) {
  servertest::TestUpdates updates;
  servertest::TestDialogs dialogs;
  // Each service is left out alone and then both together, so a check of just one pointer would
  // not pass. The constructor throws, so no half-made server is left to stop.
  EXPECT_THROW(TcpServer(TcpServer::Options{}, ServerServices{nullptr, &dialogs}), std::invalid_argument);
  EXPECT_THROW(TcpServer(TcpServer::Options{}, ServerServices{&updates, nullptr}), std::invalid_argument);
  EXPECT_THROW(TcpServer(TcpServer::Options{}, ServerServices{}), std::invalid_argument);
  TcpServer made(TcpServer::Options{}, ServerServices{&updates, &dialogs});
  // Addresses are compared: the server must use the very objects it was given, not copies of them.
  EXPECT_EQ(&made.updates(), &updates);
  EXPECT_EQ(&made.dialogs(), &dialogs);
}

// Bytes that form valid UTF-8 are taken as such, and others are read as Windows-1252. The accented
// letter is C3 A9 in UTF-8 but the single byte E9 in Windows-1252. E9 followed by "." is not valid
// UTF-8, which is what lets the two forms be told apart.
TEST(RequestDecoding, Utf8OrWindows1252) {
  const std::string utf8 = "get_status|/d/caf\xC3\xA9.txt";
  EXPECT_EQ(TcpServer::decodeRequest(QByteArray::fromStdString(utf8)).toStdString(), utf8);
  EXPECT_EQ(TcpServer::decodeRequest(QByteArray::fromStdString(oscompat::utf8_to_ansi(utf8))).toStdString(), utf8);
  // Windows-1252's own letters beyond Latin-1 (0x80 is the euro sign).
  EXPECT_EQ(TcpServer::decodeRequest(QByteArray("\x80")).toStdString(), "\xE2\x82\xAC");
}

TEST_F(ServerTest, FramingAnswersTheFirstLineOnceAndNothingForTheRest) {
  start_both();
  // The answer ends in CR LF even when the request ended in a bare LF.
  const std::string root = rootA + "\r\n";
  struct row {
    std::string sent;
    std::string answer;
  } rows[] = {
      {"get_root\n", root},
      {"get_root\r\n", root},
      {"  get_root \t\n", root},
      {"get_root|\n", root},
      {"get_root|x|y\n", root},
      {"get_root\nget_root\n", root},  // one request per connection
      {"\n \r\nget_root\n", root},      // blank lines ask nothing
      {"GET_ROOT\n", ""},
      {"unknown|a\n", ""},
      {"b\n", ""},
  };
  for (const row& r : rows) {
    const loopback::exchange e = ask(r.sent);
    // The close is checked apart from the answer: an empty answer alone could also mean that the
    // wait ran out on a connection still open.
    EXPECT_TRUE(e.closed) << r.sent;
    EXPECT_EQ(e.answer, r.answer) << r.sent;
  }
}

// With no task, get_root still sends a line end. A client can thus tell "no folder" from an
// unknown command, which is closed without a byte.
TEST_F(ServerTest, GetRootWithoutTasksIsAnEmptyLine) {
  start({});
  const loopback::exchange e = ask("get_root\n");
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(e.answer, "\r\n");
}

TEST_F(ServerTest, OverlongLinesAndSilentConnectionsAreClosedWithoutAnswer) {
  TcpServer::Options options;
  options.idleMs = 300;
  taskconfig a;
  a.id = kTaskA;
  a.local_folder = rootA;
  start({a}, options);
  // More than 64 KiB without a line end, and a whole line longer than that.
  const loopback::exchange unended = ask("get_root" + std::string(70000, 'x'));
  EXPECT_TRUE(unended.closed);
  EXPECT_EQ(unended.answer, "");
  // Here the line end does arrive, but after 70009 bytes. The limit holds for a complete line too,
  // although its command is a known one.
  const loopback::exchange longline = ask("get_root|" + std::string(70000, 'x') + "\n");
  EXPECT_TRUE(longline.closed);
  EXPECT_EQ(longline.answer, "");
  // Nothing, a line without its end, blank lines only: closed after the idle time.
  for (const std::string& sent : {std::string(), std::string("get_root"), std::string("\n\n")}) {
    const loopback::exchange idle = ask(sent);
    EXPECT_TRUE(idle.closed) << sent;
    EXPECT_EQ(idle.answer, "") << sent;
    // The bound sits 50 ms under the idle time of 300 ms to leave room for timer differences. It
    // shows that the close came from the timeout and not from an early refusal.
    EXPECT_GE(idle.ms, 250) << sent;
  }
  // A line just under the cap is still read.
  EXPECT_EQ(ask("get_root|" + std::string(60000, 'x') + "\n").answer, rootA + "\r\n");
}

// Skipped blank lines use up the same allowance as the request. 60000 of them plus the 9 bytes of
// "get_root" and its line end make 60009, below 65536, and are answered. With 70000 the allowance
// is gone before the request is reached.
TEST_F(ServerTest, BlankLinesCountAgainstTheCapAndTheIdleTime) {
  TcpServer::Options options;
  options.idleMs = 60000;  // a close within the test's wait comes from the cap
  taskconfig a;
  a.id = kTaskA;
  a.local_folder = rootA;
  start({a}, options);
  // Six megabytes of line ends: cut at the cap, unanswered, long before the idle time.
  const loopback::exchange flood = ask(std::string(6 * 1024 * 1024, '\n'), 20000);
  EXPECT_TRUE(flood.closed);
  EXPECT_EQ(flood.answer, "");
  // Blank lines and a request within the cap still get their answer.
  EXPECT_EQ(ask(std::string(60000, '\n') + "get_root\n").answer, rootA + "\r\n");
  EXPECT_EQ(ask(std::string(70000, '\n') + "get_root\n", 20000).answer, "");
  // The server with the long idle time is taken down before another is started with the short one.
  server.reset();
  // A trickle of blank lines does not hold the connection past the idle time.
  options.idleMs = 300;
  start({a}, options);
  // A plain socket is used here because the bytes must go out one at a time, with pauses between
  // them.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  bool closed = false;
  // At most 200 rounds of up to 50 ms make the 10 s limit. With an idle time of 300 ms the close
  // is due after about six rounds, so a timer restarted by each blank line would show as a loop
  // that runs out.
  for (int i = 0; i < 200 && !closed; ++i) {
    // MSG_NOSIGNAL makes a send on a closed connection fail with an error. Without it SIGPIPE
    // could end the whole test program.
    closed = ::send(fd, "\n", 1, MSG_NOSIGNAL) != 1;
    pollfd p{fd, POLLIN, 0};
    char byte;
    // A closed connection also polls as readable, and recv() then returns 0, or -1 after a reset.
    // Both count as closed.
    if (!closed && ::poll(&p, 1, 50) > 0) closed = ::recv(fd, &byte, 1, 0) <= 0;
  }
  EXPECT_TRUE(closed) << "still open after 10 s of blank lines";
  ::close(fd);
}

TEST_F(ServerTest, PeersOfAnotherUserGetNoBytes) {
  // The capture is in place before the server starts, so the refusal cannot be logged unseen.
  LogCapture log;
  TcpServer::Options options;
  options.ownerUid = ::geteuid() + 1;  // this test's own connections are then another user's
  start({}, options);
  const loopback::exchange e = ask("get_root\n");
  EXPECT_TRUE(e.closed);
  // An accepted get_root would get "\r\n" here, since there are no tasks. The empty answer
  // therefore means that the peer was refused, not that there was nothing to report.
  EXPECT_EQ(e.answer, "");
  EXPECT_EQ(log.count("[SVR] Connexion refusee"), 1);
}

TEST_F(ServerTest, TakesTheNextFreePortAndPublishesIt) {
  // The first port is held by another listener.
  const std::uint16_t taken = testenv::free_loopback_port();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(taken);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  TcpServer::Options options;
  options.firstPort = taken;
  start({}, options);
  // The test asks for a greater port and not for exactly the next one, because another program may
  // hold that one as well.
  EXPECT_GT(server->port(), taken);
  std::uint32_t published = 0;
  // The published value must be the port really bound. Publishing the configured first port would
  // send clients to the other listener.
  ASSERT_TRUE(registry_read_port(published));
  EXPECT_EQ(published, server->port());
  ::close(fd);
}

TEST_F(ServerTest, GetStatusAnswersTheStoreOfThePathsTask) {
  state_manager* store = state_manager::instance();
  store->addTask(kTaskB, rootB);
  const std::string cafe = rootB + "/caf\xC3\xA9.txt";
  ASSERT_TRUE(testenv::write_file(cafe, "x"));
  // The two values differ so that the answer "2 3" also proves their order: sync state first, then
  // lock state.
  store->setPathStates(kTaskB, cafe, 2, 3, false);
  start_both();
  EXPECT_EQ(ask("get_status|" + cafe + "\n").answer, "2 3\r\n");
  // The context menu's code page: the same file.
  EXPECT_EQ(ask("get_status|" + oscompat::utf8_to_ansi(cafe) + "\n").answer, "2 3\r\n");
  // A second field is a path cut at a "|": no state is answered for its first part.
  EXPECT_EQ(ask("get_status|" + cafe + "|x\n").answer, "0 0\r\n");
  EXPECT_EQ(ask("get_status|" + home + "/elsewhere.txt\n").answer, "0 0\r\n");
  // This path is inside the task but unknown to the store, while the one before is in no task.
  // Both get the same "0 0", so a client cannot tell the cases apart.
  EXPECT_EQ(ask("get_status|" + rootB + "/unknown.txt\n").answer, "0 0\r\n");
  EXPECT_EQ(ask("get_status\n").answer, "0 0\r\n");
}

TEST_F(ServerTest, StatusMenusAndLockQueriesAgreeOnPathsThroughLinks) {
  cached_folder(-7, "", 0, -1);
  cached_file(100, "g.txt");
  ::mkdir((home + "/outside").c_str(), 0755);
  // The outside file has the same name as the cached one in the task. If a request matched by
  // name, or skipped the link, it would pick up the wrong file's state or menu.
  ASSERT_TRUE(testenv::write_file(home + "/outside/g.txt", "x"));
  ASSERT_EQ(::symlink((home + "/outside").c_str(), (rootA + "/escape").c_str()), 0);
  ASSERT_EQ(::symlink(rootA.c_str(), (home + "/into").c_str()), 0);
  state_manager* store = state_manager::instance();
  store->addTask(kTaskA, rootA);
  store->setPathStates(kTaskA, rootA + "/g.txt", 1, 1, false);
  // The expected answer for this path is "0 0" although the store holds 2 and 1 under its name, so
  // the path has to be resolved before the store is asked.
  store->setPathStates(kTaskA, rootA + "/escape/g.txt", 2, 1, false);  // a name the store may hold
  start_both();
  // The share entry belongs to the fixed head: it is offered even for a path in no task. The lock
  // entry is what shows whether the file was recognised.
  const std::string head = "separator;menu 'Quelt' icon logo_icon;choice 3 'Share by link' icon dlink_icon;";
  const std::string lock = "choice 1 'Lock file' icon lock_icon;";
  const std::string tail = "end;separator;\r\n";
  // Through a link out of the task: outside, for every request.
  const std::string out = rootA + "/escape/g.txt";
  EXPECT_EQ(ask("get_status|" + out + "\n").answer, "0 0\r\n");
  EXPECT_EQ(ask("get_menus|" + out + "\n").answer, head + tail);
  EXPECT_EQ(ask("l|" + out + "|1\n").answer, "1\r\n");
  // Through a link into the task: the task's file, for every request.
  const std::string in = home + "/into/g.txt";
  EXPECT_EQ(ask("get_status|" + in + "\n").answer, "1 1\r\n");
  EXPECT_EQ(ask("get_menus|" + in + "\n").answer, head + lock + tail);
  EXPECT_EQ(ask("l|" + in + "|1\n").answer, "4|\r\n1\r\n");
}

TEST(MenuDescription, StatementsInOrderAndQuotesKeptInsideLabels) {
  // The labels come from the loaded translations, so the locale must be set before the English
  // texts can be expected.
  translations::instance()->load_for_locale("en_US");
  explorer_requests::MenuCounts folder;
  folder.folders = 1;
  folder.offerUnsync = true;
  EXPECT_EQ(explorer_requests::describeMenu(folder).toStdString(),
            "separator;menu 'Quelt' icon logo_icon;choice 3 'Share by link' icon dlink_icon;choice 4 'Receive files "
            "here' icon ulink_icon;choice 6 'Desynchronize' icon unsync_icon;end;separator;");
  explorer_requests::MenuCounts locked;
  locked.files = 1;
  locked.otherLockedFiles = 1;
  // Labels stand between single quotes, so a plain apostrophe in the name would end the label
  // early. It is replaced by the typographic one, U+2019, whose UTF-8 bytes are E2 80 99.
  locked.owner = "O'Neil";
  EXPECT_EQ(explorer_requests::describeMenu(locked).toStdString(),
            "separator;menu 'Quelt' icon logo_icon;choice 3 'Share by link' icon dlink_icon;choice 0 'This file is "
            "locked by O\xE2\x80\x99Neil' disabled icon other_lock_icon;end;separator;");
}

TEST_F(ServerTest, GetMenusCountsFilesLocksAndFoldersOverTheCaches) {
  cached_folder(-7, "", 0, -1);
  cached_folder(10, "Full", -7, 7);
  cached_folder(11, "Partial", -7, 1);
  // The low bits equal those of "Full", so a test of those alone would offer to desynchronize this
  // folder. The added 0x10 is what must suppress the menu.
  cached_folder(12, "Virtual", -7, 0x10 | 7);
  cached_file(100, "free.txt");
  cached_file(101, "mine.txt");
  cached_file(102, "theirs.txt");
  cached_file(103, "alsotheirs.txt");
  cached_file(104, "unknowns.txt");
  // This file is on disk but not in the cache. Selected beside "free.txt" it leaves the label
  // singular, so being on disk is not enough to be counted.
  ASSERT_TRUE(testenv::write_file(rootA + "/notcached.txt", "x"));
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(locks->add_lock(rootA + "/mine.txt", Own, "", false));
  ASSERT_TRUE(locks->add_lock(rootA + "/theirs.txt", OtherUser, "O'Neil", false));
  ASSERT_TRUE(locks->add_lock(rootA + "/alsotheirs.txt", OtherUser, "Ann", false));
  ASSERT_TRUE(locks->add_lock(rootA + "/unknowns.txt", OtherUser, "???", false));
  start_both();

  const std::string head = "separator;menu 'Quelt' icon logo_icon;choice 3 'Share by link' icon dlink_icon;";
  const std::string tail = "end;separator;\r\n";
  const std::string lock1 = "choice 1 'Lock file' icon lock_icon;";
  const std::string unlock1 = "choice 2 'Unlock file' icon unlock_icon;";
  const std::string ulink = "choice 4 'Receive files here' icon ulink_icon;";
  const std::string sync = "choice 5 'Synchronize' icon sync_icon;";
  const std::string unsync = "choice 6 'Desynchronize' icon unsync_icon;";
  // Just the entries between the fixed head and tail are listed. The same file given twice counts
  // twice and turns the label plural, "Receive files here" needs a single folder selected alone,
  // and two files locked by others give no entry because no one owner could be named.
  struct row {
    std::vector<std::string> selection;
    std::string middle;
  } rows[] = {
      {{"free.txt"}, lock1},
      {{"free.txt", "mine.txt"}, lock1 + unlock1},
      {{"free.txt", "notcached.txt"}, lock1},
      {{"free.txt", "free.txt"}, "choice 1 'Lock files' icon lock_icon;"},
      {{"mine.txt", "mine.txt"}, "choice 2 'Unlock files' icon unlock_icon;"},
      {{"theirs.txt"}, "choice 0 'This file is locked by O\xE2\x80\x99Neil' disabled icon other_lock_icon;"},
      {{"unknowns.txt"}, "choice 0 'This file is locked by someone else.' disabled icon other_lock_icon;"},
      {{"theirs.txt", "alsotheirs.txt"}, ""},  // only exactly one names its owner
      {{"Full"}, ulink + unsync},
      {{"Partial"}, ulink + sync},
      {{"Full", "Partial"}, sync + unsync},
      {{"Full", "free.txt"}, lock1 + unsync},
      {{"nothing-here"}, ""},
      {{"../Other"}, ""},
  };
  for (const row& r : rows) {
    std::string name;
    for (const auto& s : r.selection) name += s + " ";
    EXPECT_EQ(menus(r.selection), head + r.middle + tail) << name;
  }
  // A path in no task is left out.
  EXPECT_EQ(ask("get_menus|" + rootA + "/free.txt;" + home + "/free.txt\n").answer, head + lock1 + tail);
  // A virtual folder anywhere in the selection: no menu.
  EXPECT_EQ(menus({"free.txt", "Virtual"}), "\r\n");
  // Not exactly one argument.
  EXPECT_EQ(ask("get_menus\n").answer, "\r\n");
  // A second argument yields an empty line, the same as none at all. Several paths must be joined
  // by ";" inside one argument.
  EXPECT_EQ(ask("get_menus|" + rootA + "/free.txt|x\n").answer, "\r\n");
}

TEST_F(ServerTest, CmdLockAndUnlockBecomeLocalEventsOfThePathsTask) {
  ASSERT_TRUE(testenv::write_file(rootB + "/a.txt", "x"));
  // The file really exists, so the paths leading to it are dropped for where they lie and not
  // because nothing is there.
  ASSERT_TRUE(testenv::write_file(home + "/outside.txt", "x"));
  ::mkdir((rootB + "/sub").c_str(), 0755);
  ASSERT_EQ(::symlink(home.c_str(), (rootB + "/escape").c_str()), 0);
  start_both();
  const std::string escapes = home + "/outside.txt;" + rootB + "/../outside.txt;" + rootB + "/escape/outside.txt";
  // One good path is sent along with three that leave the task. The bad ones are dropped one by
  // one without discarding the command, which therefore gives a single event.
  EXPECT_EQ(ask("cmd|1|" + rootB + "/a.txt;" + escapes + "\n").answer, "");
  EXPECT_EQ(ask("cmd|2|" + rootB + "/sub/../a.txt\n").answer, "");
  // An unknown number, a code that is no number and a command without paths all end the same way:
  // no answer and no event.
  EXPECT_EQ(ask("cmd|9|" + rootB + "/a.txt\n").answer, "");
  EXPECT_EQ(ask("cmd|x|" + rootB + "/a.txt\n").answer, "");
  EXPECT_EQ(ask("cmd|1\n").answer, "");
  const auto events = taken_events();
  // This stops the test on a wrong count, since both elements are read right below.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, LocalLock);
  EXPECT_EQ(events[1].type, LocalUnlock);
  for (const LocalEvent& e : events) {
    EXPECT_EQ(e.origin, LocalOriginShellCommand);
    EXPECT_EQ(e.taskId, kTaskB);
    // Both events carry the resolved path: the unlock was sent as "sub/../a.txt" and must arrive
    // as "a.txt", so that it names the same file as the lock.
    EXPECT_EQ(e.source, rootB + "/a.txt");
    EXPECT_TRUE(e.isFile);
    EXPECT_TRUE(e.userRequested);
  }
}

TEST_F(ServerTest, CmdSyncTypesAndDialogsActOnlyInsideTheirTask) {
  cached_folder(-7, "", 0, -1);
  cached_folder(10, "Full", -7, 7);
  // A folder of this name is also made outside the task. If command 5 went by the last part of the
  // path, it would change this one's type from 1 to 7.
  cached_folder(11, "Partial", -7, 1);
  ::mkdir((home + "/Partial").c_str(), 0755);
  ASSERT_EQ(::symlink(home.c_str(), (rootA + "/escape").c_str()), 0);
  QStringList shared;
  QString uploaded;
  // The dialog callbacks may run on another thread than the test, so the two results are written
  // and read under this mutex.
  std::mutex m;
  dialogs.shareLink = [&](const QStringList& paths) {
    std::lock_guard<std::mutex> lock(m);
    shared = paths;
  };
  dialogs.uploadLink = [&](const QString& folder) {
    std::lock_guard<std::mutex> lock(m);
    uploaded = folder;
  };
  start_both();
  cachemanager* caches = cachemanager::getInstance();
  // Paths outside every task change nothing, nor those that leave one through a link or "..".
  ask("cmd|5|" + rootA + "/escape/Partial;" + home + "/Partial\n");
  ask("cmd|6|" + rootA + "/../Sync/Full/..\n");
  // Both types must still be as recorded, 1 and 7, before the valid commands run. Otherwise the
  // changes checked below could have come from the refused paths.
  EXPECT_EQ(caches->getFolderSyncType(kTaskA, QString::fromStdString(rootA + "/Partial")), 1);
  EXPECT_EQ(caches->getFolderSyncType(kTaskA, QString::fromStdString(rootA + "/Full")), 7);
  // The unknown folder beside it must not keep "Partial" from being changed. Command 5 takes the
  // type from 1 to 7, and command 6 takes "Full" from 7 to 1.
  ask("cmd|5|" + rootA + "/Partial;" + rootA + "/nofolder\n");
  ask("cmd|6|" + rootA + "/Full\n");
  EXPECT_EQ(caches->getFolderSyncType(kTaskA, QString::fromStdString(rootA + "/Partial")), 7);
  EXPECT_EQ(caches->getFolderSyncType(kTaskA, QString::fromStdString(rootA + "/Full")), 1);

  ask("cmd|3|" + rootA + "/Full;" + home + "/x\n");
  // Two folders are sent, but the upload dialog takes a single one and is expected to get the
  // first.
  ask("cmd|4|" + rootA + "/Partial;" + rootA + "/Full\n");
  // The lock is taken after the last request. Held any earlier, it would leave the callbacks
  // waiting for it while the test waits for the server.
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(shared, QStringList{QString::fromStdString(rootA + "/Full")});
  EXPECT_EQ(uploaded, QString::fromStdString(rootA + "/Partial"));
}
