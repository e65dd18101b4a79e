/*
 * Tests the helpers that ask the system about the program, its user, the host and the desktop, and
 * those that start programs or hand documents and mail drafts to the desktop. The tests that start
 * programs write small shell scripts into a temporary directory, run them through shell_execute
 * and read back what the scripts wrote. Desktop openings are kept as recorded requests, which the
 * fixture's tests compare by position. Some tests change state of the whole process, such as an
 * environment variable or the installed-services file, and clear it again before they end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <boost/algorithm/string/predicate.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "oscompat/desktopopen.h"
#include "oscompat/servicemanager.h"
#include "oscompat/shellexecute.h"
#include "runtime/applogger.h"
#include "runtime/syshelpers.h"
#include "childrun.h"
#include "testenv.h"

namespace {

// The "#!/bin/sh" line and the execute bit together let the system start the file directly,
// without naming a shell. A failed write is only an EXPECT, so the caller still receives the path
// and goes on.
std::string write_script(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(testenv::write_file(path, "#!/bin/sh\n" + body));
  ::chmod(path.c_str(), 0755);
  return path;
}

// The request list is shared by the whole process, so it is emptied on both sides of a test; that
// is what lets a test read its own requests from index 0. With spawning off, an opening leaves a
// request and no window appears.
class DesktopRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    oscompat::set_desktop_open_spawning(false);
    oscompat::clear_desktop_open_requests();
  }
  void TearDown() override { oscompat::clear_desktop_open_requests(); }
};

}  // namespace

TEST(SysHelpers, ProgramFolderAndFile) {
  const std::string dir = application_dir();
  const std::string file = application_file();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // With a start of 0, rfind can match only at position 0, so this is a prefix test. The next
  // check finds no further slash, so the program lies directly in the folder.
  EXPECT_EQ(file.rfind(dir, 0), 0u);
  EXPECT_EQ(file.find('/', dir.size()), std::string::npos);
  EXPECT_EQ(::access(file.c_str(), X_OK), 0);
}

TEST(SysHelpers, UserComputerAndLocale) {
  std::string user;
  ASSERT_TRUE(current_user_sid(user));
  // The value is the login name from the password database, whatever the helper's name suggests.
  EXPECT_EQ(user, ::getpwuid(::getuid())->pw_name);
  // The zero fill and the byte held back below keep the text terminated even if gethostname fills
  // all the room it is given.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_FALSE(computer_name().empty());
  // The computer name may be a shortened host name, so it is compared as a prefix. An empty name
  // would pass as a prefix too, hence the check before.
  EXPECT_EQ(std::string(host).rfind(computer_name(), 0), 0u);
  EXPECT_EQ(system_locale_name(), QLocale::system().name().toStdString());
}

// The computer name stands for a NetBIOS name: at most 15 characters, never cut inside one.
// Host names are set in a private host-name namespace of a child process.
TEST(SysHelpers, ComputerNameIsCutTo15Characters) {
  applogger::destroy_instance();  // the child starts its own writer thread
  TESTENV_IN_CHILD(testenv::in_child([] {
    // Outside a private namespace the calls below would rename the real host, so the test skips
    // itself where none can be made.
    if (!testenv::private_namespaces(true)) GTEST_SKIP() << "no private host name here";
    // U+00E9 takes two bytes in UTF-8, so e15 is 15 characters in 30 bytes. Expecting all of e15
    // back shows that the cut counts characters, not bytes.
    std::string e15, e5;
    for (int i = 0; i < 20; ++i) (i < 15 ? e15 : e5) += "\u00e9";
    // In the last row 13 letters and two emoji make 15 characters in 21 bytes, and the "z" is the
    // 16th. Counting UTF-16 units would give 17 before the "z" and cut too early.
    const struct {
      std::string host, name;
    } cases[] = {
        {"desk", "desk"},
        {"exactly-15-char", "exactly-15-char"},
        {"a-much-longer-host-name.example.org", "a-much-longer-h"},
        {e15 + e5, e15},                                              // two bytes each
        {"abcdefghijklmn\u20acuro", "abcdefghijklmn\u20ac"},           // three bytes, 15th
        {"abcdefghijklmno\u20ac", "abcdefghijklmno"},                  // dropped whole
        {"abcdefghijklm\U0001F600\U0001F600z", "abcdefghijklm\U0001F600\U0001F600"},  // four bytes
    };
    for (const auto& c : cases) {
      ASSERT_EQ(::sethostname(c.host.data(), c.host.size()), 0) << c.host;
      EXPECT_EQ(computer_name(), c.name) << c.host;
    }
  }));
}

TEST(SysHelpers, TaskbarPosition) {
  const QRect screen(0, 0, 1920, 1080);
  // The fields w and h hold the right and bottom edges of the panel, not its size: a 40 pixel
  // panel at the bottom gives y 1040 and h 1080. If the available area fills the screen or is
  // empty, the side and all four numbers are 0.
  struct Case {
    QRect available;
    int side, x, y, w, h;
  } cases[] = {
      {QRect(0, 0, 1920, 1040), 4, 0, 1040, 1920, 1080},  // bottom
      {QRect(0, 40, 1920, 1040), 1, 0, 0, 1920, 40},       // top
      {QRect(60, 0, 1860, 1080), 2, 0, 0, 60, 1080},       // left
      {QRect(0, 0, 1860, 1080), 3, 1860, 0, 1920, 1080},   // right
      {QRect(0, 0, 1920, 1080), 0, 0, 0, 0, 0},            // no panel
      {QRect(0, 0, 0, 0), 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const taskbar_area a = taskbar_position(screen, c.available);
    EXPECT_EQ(a.side, c.side);
    EXPECT_EQ(a.x, c.x);
    EXPECT_EQ(a.y, c.y);
    EXPECT_EQ(a.width, c.w);
    EXPECT_EQ(a.height, c.h);
  }
}

TEST(SysHelpers, WindowsVersionClasses) {
  // One version can give several classes. 5.2 is 2 for a workstation; for a server it is 4 with
  // suite 0x8000, 5 with r2 set and 3 with neither. 10.0 and 6.4 give 0.
  struct Case {
    int major, minor;
    bool workstation;
    unsigned suite;
    bool r2;
    int expected;
  } cases[] = {
      {5, 0, true, 0, false, 1},      {5, 1, true, 0, false, 2},  {5, 2, true, 0, false, 2},
      {5, 2, false, 0x8000, false, 4}, {5, 2, false, 0, true, 5},  {5, 2, false, 0, false, 3},
      {6, 0, true, 0, false, 6},      {6, 0, false, 0, false, 7}, {6, 1, false, 0, false, 8},
      {6, 1, true, 0, false, 9},      {6, 2, false, 0, false, 10}, {6, 2, true, 0, false, 11},
      {6, 3, true, 0, false, 11},     {6, 3, false, 0, false, 12}, {10, 0, true, 0, false, 0},
      {6, 4, true, 0, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_version_class_of(c.major, c.minor, c.workstation, c.suite, c.r2), c.expected)
        << c.major << "." << c.minor;
  }
  // The running system: the newest class, unless the test environment names another.
  EXPECT_EQ(windows_version_class(), 11);
  ::setenv("QUELT_TEST_OS_CLASS", "1", 1);
  // The call before gave 11, so the variable is read anew and no earlier answer is kept. It must
  // be removed afterwards, as later tests share the environment.
  EXPECT_EQ(windows_version_class(), 1);
  ::unsetenv("QUELT_TEST_OS_CLASS");
}

TEST(SysHelpers, ServiceInstalledFromTheServiceManagersList) {
  const std::string list = oscompat::installed_services_file();
  ASSERT_FALSE(list.empty());
  std::remove(list.c_str());
  // Starts as true so that the check below proves the helper wrote false. The return value says
  // whether the question could be answered, and this variable holds the answer.
  bool installed = true;
  EXPECT_TRUE(service_is_installed("QueltDadaz", installed));  // no list: none installed
  EXPECT_FALSE(installed);
  // The list mixes CRLF and LF line ends, and its entry differs in case from the name asked for.
  // "Quelt" is only the beginning of an entry and must not match.
  ASSERT_TRUE(testenv::write_file(list, "OtherService\r\nqueltdadaz\n"));
  EXPECT_TRUE(service_is_installed("QueltDadaz", installed));
  EXPECT_TRUE(installed);
  EXPECT_TRUE(service_is_installed("Quelt", installed));
  EXPECT_FALSE(installed);
  // A list that cannot be read: nothing can be told.
  std::remove(list.c_str());
  // A directory in place of the file exists but cannot be read as a list, even for root, whom file
  // permissions would not stop.
  ASSERT_EQ(::mkdir(list.c_str(), 0700), 0);
  installed = true;
  EXPECT_FALSE(service_is_installed("QueltDadaz", installed));
  EXPECT_FALSE(installed);
  ::rmdir(list.c_str());
}

TEST(SysHelpers, StartsProgramsAndReadsTheirExitCode) {
  const std::string dir = testenv::make_temp_dir("exec");
  const std::string out = dir + "/args.txt";
  // The brackets show where each argument begins and ends, so "two words" is seen to arrive as
  // one.
  const std::string prog = write_script(dir, "prog", "for a in \"$@\"; do echo \"[$a]\"; done > '" + out + "'\nexit 7\n");
  // Exit codes run from 0 to 255, so -100 left in place cannot be taken for a result.
  int code = -100;
  // Asking for the exit code makes the call wait even with false as the third argument: the code
  // and the output file are both checked right after it.
  ASSERT_TRUE(shell_execute(prog, "install \"two words\" --x", false, &code));
  EXPECT_EQ(code, 7);
  EXPECT_EQ(testenv::read_file(out), "[install]\n[two words]\n[--x]\n");

  // Elevation does not exist: the program runs as the user.
  code = -100;
  const std::string uid_file = dir + "/uid.txt";
  const std::string who = write_script(dir, "who", "id -u > '" + uid_file + "'\nexit 0\n");
  ASSERT_TRUE(shell_execute(who, "", true, &code, true));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testenv::read_file(uid_file), std::to_string(::getuid()) + "\n");
}

TEST(SysHelpers, DetachedStartDoesNotWait) {
  const std::string dir = testenv::make_temp_dir("exec");
  const std::string flag = dir + "/started";
  const std::string prog = write_script(dir, "prog", "touch '" + flag + "'\n");
  ASSERT_TRUE(shell_execute(prog, "", false));
  // The call may return before the script has run, so the flag file is polled for.
  EXPECT_TRUE(testenv::wait_until([&] { return ::access(flag.c_str(), F_OK) == 0; }));
}

TEST(SysHelpers, TextArgumentsSplitByTheWindowsRulesAndNeverReachAShell) {
  const std::string dir = testenv::make_temp_dir("exec");
  const std::string out = dir + "/args.txt";
  const std::string prog = write_script(dir, "prog", "printf '[%s]\\n' \"$@\" > '" + out + "'\n");
  ASSERT_TRUE(shell_execute(prog, R"(install "DOMAIN\user name" $(touch pwned); a\\"b c" "")", true));
  EXPECT_EQ(testenv::read_file(out), "[install]\n[DOMAIN\\user name]\n[$(touch]\n[pwned);]\n[a\\b c]\n[]\n");
  // A shell would create the file in its working directory, so both the script's folder and the
  // current one are checked.
  EXPECT_NE(::access((dir + "/pwned").c_str(), F_OK), 0);
  EXPECT_NE(::access("pwned", F_OK), 0);
}

TEST(SysHelpers, AWaitedStartIsBoundedKilledAndRecorded) {
  const std::string dir = testenv::make_temp_dir("exec");
  const std::string pid_file = dir + "/pid";
  // The shell writes its own process number, and exec keeps that number for sleep, so the file
  // names the very process that must be killed.
  const std::string prog = write_script(dir, "slow", "echo $$ > '" + pid_file + "'\nexec sleep 60\n");
  oscompat::clear_recorded_execs();
  int code = -100;
  const auto started = std::chrono::steady_clock::now();
  // The limit runs out long before the 60 second sleep. The bound of 30 seconds below leaves room
  // for a slow machine, yet cannot be met by waiting for the sleep to end.
  EXPECT_FALSE(shell_execute(prog, std::vector<std::string>{"a b"}, true, &code, true, 300));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(code, -100) << "no exit code to read";
  const int pid = std::atoi(testenv::read_file(pid_file).c_str());
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
  // waited for would still exist as a zombie.
  EXPECT_NE(::kill(pid, 0), 0) << "the program was killed and reaped";
  const auto records = oscompat::recorded_execs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file, prog);
  EXPECT_EQ(records[0].args, std::vector<std::string>{"a b"});
  EXPECT_EQ(records[0].verb, "runas");
  EXPECT_TRUE(records[0].wait);
  EXPECT_TRUE(records[0].timed_out);
  EXPECT_FALSE(records[0].exit_code);
}

TEST(SysHelpers, RefusesRelativeAndMissingPrograms) {
  // "sh" is a program found through PATH, so its refusal shows that no such search is made.
  EXPECT_FALSE(shell_execute("sh", "-c true", true));
  EXPECT_FALSE(shell_execute("", "", true));
  EXPECT_FALSE(shell_execute(testenv::root() + "/no-such-program", "", true));
  EXPECT_FALSE(shell_execute("./prog", "", true));
}

TEST_F(DesktopRequests, DocumentsAndFoldersGoToTheDesktop) {
  const std::string dir = testenv::make_temp_dir("doc");
  const std::string doc = dir + "/report.txt";
  ASSERT_TRUE(testenv::write_file(doc, "x"));
  EXPECT_TRUE(shell_execute(doc, "", false));
  open_local_path(dir);
  // Showing a file asks the desktop for the folder that holds it, so the second and third requests
  // are the same.
  show_in_explorer(doc);
  const auto req = oscompat::desktop_open_requests();
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[0], doc);
  EXPECT_EQ(req[1], dir);
  EXPECT_EQ(req[2], dir);
}

TEST_F(DesktopRequests, MailDraftPartsAreEncoded) {
  // Empty parts are left out, and the first one present takes the "?", here the body. With no part
  // at all there is no "?" either.
  EXPECT_EQ(mailto_text("", "", "hello"), "mailto:?body=hello");
  EXPECT_EQ(mailto_text("a@b.c", "Sujet", "Corps"), "mailto:a%40b.c?subject=Sujet&body=Corps");
  EXPECT_EQ(mailto_text("", "", ""), "mailto:");
  // A part cannot add fields to the draft.
  const std::string t = mailto_text("x@y.z?cc=evil@w.v", "hi&bcc=evil@w.v", "line 1\nline 2 & more");
  // The only plain "?" and "&" left are those that join the parts. Inside a part they become %3F
  // and %26, and a space becomes %20.
  EXPECT_EQ(t, "mailto:x%40y.z%3Fcc%3Devil%40w.v?subject=hi%26bcc%3Devil%40w.v&body=line%201%0Aline%202%20%26%20more");
  mailto_url("a@b.c", "", "B");
  ASSERT_EQ(oscompat::desktop_open_requests().size(), 1u);
  EXPECT_EQ(oscompat::desktop_open_requests()[0], "mailto:a%40b.c?body=B");
}

TEST(SysHelpers, RandomStrings) {
  EXPECT_EQ(random_string(8, 8).size(), 8u);
  // A smallest length of 0 is refused like a negative one, a reversed range or an empty alphabet:
  // the result is an empty string.
  EXPECT_EQ(random_string(0, 8), "");
  EXPECT_EQ(random_string(5, 4), "");
  EXPECT_EQ(random_string(-1, 4), "");
  EXPECT_EQ(random_string(3, 0), "");
  EXPECT_EQ(random_string(3, 3, std::string()), "");
  const std::string alphabet = "abc";
  std::set<size_t> lengths;
  std::set<char> seen;
  // Both ends of the range count, so the lengths 3 to 6 make four. With 400 strings, an evenly
  // spread choice practically cannot miss a length or a letter.
  for (int i = 0; i < 400; ++i) {
    const std::string s = random_string(3, 6, alphabet);
    ASSERT_GE(s.size(), 3u);
    ASSERT_LE(s.size(), 6u);
    lengths.insert(s.size());
    for (char ch : s) {
      ASSERT_NE(alphabet.find(ch), std::string::npos);
      seen.insert(ch);
    }
  }
  EXPECT_EQ(lengths.size(), 4u);
  EXPECT_EQ(seen.size(), 3u);
  // The default alphabet is printable ASCII.
  for (char ch : random_string(200, 200)) {
    EXPECT_GE(ch, 0x20);
    EXPECT_LE(ch, 0x7e);
  }
}

TEST(SysHelpers, FileTypeIcons) {
  EXPECT_EQ(file_type_icon("JPG"), QString(":ext/jpeg"));
  EXPECT_EQ(file_type_icon("docx"), QString(":ext/docx"));
  EXPECT_EQ(file_type_icon("Pdf"), QString(":ext/pdf"));
  EXPECT_EQ(file_type_icon("prproj"), QString(":ext/prproj"));
  EXPECT_EQ(file_type_icon(""), QString(":ext/generic"));
  EXPECT_EQ(file_type_icon_for_path("/x/report.XLSX"), QString(":ext/xlsx"));
  // This is the exact number of icons in the resource, so adding or removing one means changing it
  // here.
  EXPECT_EQ(QDir(":/ext").entryList(QDir::Files).size(), 50);
  // The name checks would pass even if the resource were not built in. This looks up a known type,
  // the folder and the fallback for real.
  for (const QString& icon : {file_type_icon("jpg"), folder_icon(), file_type_icon("zzz")}) {
    EXPECT_TRUE(QFile(icon).exists()) << icon.toStdString();
  }
  EXPECT_EQ(folder_icon(), QString(":ext/folder"));
  EXPECT_EQ(file_type_icon_for_path("a.tar.gz"), QString(":ext/generic"));
  EXPECT_EQ(file_type_icon("unknownext"), QString(":ext/generic"));
}
