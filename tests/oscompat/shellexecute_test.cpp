/*
 * Exercises how programs and documents are launched: splitting and quoting of command lines, the
 * JSON text of journal lines, and shell_execute itself. Quoting is checked by splitting its result
 * again, so the two must agree with each other as well as with the listed cases. The launch tests
 * run real programs, /bin/true and /bin/false, and tell by the exit code which file ran. The
 * journal folder and the recorded requests are state shared by the process, so the journal test
 * sets or clears them before it starts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "oscompat/desktopopen.h"
#include "oscompat/shellexecute.h"
#include "oscompat/shellnotify.h"
#include "oscompat/testjournal.h"
#include "testenv.h"

using strings = std::vector<std::string>;

TEST(ShellExecute, CommandLineTextSplitsByTheWindowsRules) {
  struct split_case {
    const char* text;
    strings args;
  };
  // The last row holds characters a shell would act on; here they are plain text, and only blanks
  // and quotes matter.
  const std::vector<split_case> cases = {
      {"", {}},
      {"  a \t b  ", {"a", "b"}},
      {R"(install "DOMAIN\user name")", {"install", R"(DOMAIN\user name)"}},
      {R"(C:\Path\ x)", {R"(C:\Path\)", "x"}},                 // backslashes not before a quote stay
      {R"("C:\Path\\" x)", {R"(C:\Path\)", "x"}},              // 2n before a quote: n, and the quote closes
      {R"(a\"b)", {R"(a"b)"}},                                 // 2n+1: n and a literal quote
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a""b" c)", {R"(a"b)", "c"}},                        // "" inside quotes
      {R"("" x "")", {"", "x", ""}},                           // empty arguments
      {R"(ab"c d"ef)", {"abc def"}},                           // quotes inside a word
      {R"("open ended)", {"open ended"}},
      {"$(id) ; rm -rf ~ `x` | y", {"$(id)", ";", "rm", "-rf", "~", "`x`", "|", "y"}},
  };
  for (const split_case& c : cases) EXPECT_EQ(oscompat::split_command_line(c.text), c.args) << c.text;
}

TEST(ShellExecute, AQuotedArgumentIsReadBackWhole) {
  EXPECT_EQ(oscompat::quote_command_line_argument("/opt/My Apps/x.dll"), "\"/opt/My Apps/x.dll\"");
  // The empty argument must come out as a quoted pair or it would vanish. Where a value ending in
  // a backslash gets quotes, that backslash must be doubled, or it would turn the closing quote
  // into a literal one.
  for (const std::string arg : {"", "plain", "with space", R"(a"b)", R"(end\)", R"(end\\)", R"(a\"b)", R"(\\"\)",
                                R"(x\y z)", "tab\there"}) {
    // The neighbours show where the argument ends: if its quotes closed too early or too late,
    // "next" would be split differently.
    const std::string text = "/u /s " + oscompat::quote_command_line_argument(arg) + " next";
    EXPECT_EQ(oscompat::split_command_line(text), (strings{"/u", "/s", arg, "next"})) << text;
  }
}

TEST(ShellExecute, JournalLinesAreValidJsonStrings) {
  namespace j = oscompat::journal;
  EXPECT_EQ(j::json_string("plain"), "\"plain\"");
  EXPECT_EQ(j::json_string("q\"b\\n\nt\t\x01"), "\"q\\\"b\\\\n\\nt\\t\\u0001\"");
  EXPECT_EQ(j::json_string("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  // Bytes that are no UTF-8 never make an invalid line.
  EXPECT_EQ(j::json_string("a\xff\xc3"), "\"a\\ufffd\\ufffd\"");
  // These three bytes would encode U+D800, which UTF-8 does not permit, so they are replaced one
  // by one.
  EXPECT_EQ(j::json_string("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a surrogate
}

TEST(ShellExecute, WithAJournalFolderEveryRequestIsWrittenAndNothingIsOpened) {
  const std::string dir = testenv::make_temp_dir("journal");
  oscompat::journal::set_folder(dir);
  oscompat::set_desktop_open_spawning(true);
  // The count of three further down holds only if nothing recorded earlier is left.
  oscompat::clear_recorded_execs();
  const std::string doc = dir + "/report.txt";
  ASSERT_TRUE(testenv::write_file(doc, "x"));
  // A document goes to the desktop, a program is started; neither through a shell.
  oscompat::exec_record opened = oscompat::shell_execute({doc, {"ignored"}, false, false, 1000});
  EXPECT_TRUE(opened.started);
  const oscompat::exec_record ran = oscompat::shell_execute({"/bin/true", {"x y", "\"q\""}, true, true, 30000});
  EXPECT_TRUE(ran.started);
  // The exit code is optional, so it must be known to be present before it is dereferenced.
  ASSERT_TRUE(ran.exit_code);
  EXPECT_EQ(*ran.exit_code, 0);
  // A bare name is not started, though /bin/true exists; the refused request is still journalled,
  // with a null exit code.
  const oscompat::exec_record missing = oscompat::shell_execute({"true", {}, false, true, 1000});
  EXPECT_FALSE(missing.started);
  oscompat::shell::change_notify(oscompat::shell::SHCNE_ASSOCCHANGED, oscompat::shell::SHCNF_IDLIST);
  oscompat::journal::set_folder("");

  EXPECT_EQ(oscompat::recorded_execs().size(), 3u);
  EXPECT_EQ(testenv::read_file(dir + "/exec.jsonl"),
            "{\"file\":\"" + doc +
                "\",\"args\":[\"ignored\"],\"verb\":\"open\",\"wait\":false,\"started\":true,\"timed_out\":false,"
                "\"exit_code\":null}\n"
                "{\"file\":\"/bin/true\",\"args\":[\"x y\",\"\\\"q\\\"\"],\"verb\":\"runas\",\"wait\":true,"
                "\"started\":true,\"timed_out\":false,\"exit_code\":0}\n"
                "{\"file\":\"true\",\"args\":[],\"verb\":\"open\",\"wait\":true,\"started\":false,\"timed_out\":false,"
                "\"exit_code\":null}\n");
  EXPECT_EQ(testenv::read_file(dir + "/desktopopen.jsonl"), "{\"target\":\"" + doc + "\"}\n");
  // 134217728 is 0x08000000, the number behind SHCNE_ASSOCCHANGED.
  EXPECT_EQ(testenv::read_file(dir + "/shellnotify.jsonl"),
            "{\"event\":134217728,\"flags\":0,\"item1\":\"\",\"item2\":\"\"}\n");
}

// A program started through the descriptor its caller checked is that file, whatever the path
// names by the time it starts; the records name the path.
TEST(ShellExecute, AProgramStartedByItsDescriptorIsTheFileThatWasOpened) {
  const std::string dir = testenv::make_temp_dir("bydescriptor");
  const std::string program = dir + "/tool";
  std::filesystem::copy_file("/bin/true", program);
  const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor keeps the removed file alive, and the copy below is a new file at the same
  // path. Rewriting the old file in place would have changed what the descriptor refers to.
  std::filesystem::remove(program);
  std::filesystem::copy_file("/bin/false", program);
  ::chmod(program.c_str(), 0755);

  oscompat::exec_request request{program, {"x"}, false, true};
  request.descriptor = fd;
  const oscompat::exec_record run = oscompat::shell_execute(request);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exit_code, 0) << "the file opened ran, not the one at the path now";
  EXPECT_EQ(run.file, program);
  // Without a descriptor the path decides, so now the copy of /bin/false runs and returns 1.
  request.descriptor = -1;
  EXPECT_EQ(oscompat::shell_execute(request).exit_code, 1);
  ::close(fd);

  // A descriptor of something that is not a program starts nothing, not even the desktop's opener.
  const int text = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The request still names a runnable program by path, so a result of not started also shows that
  // the path is no fallback for a bad descriptor.
  request.descriptor = text;
  EXPECT_FALSE(oscompat::shell_execute(request).started);
  ::close(text);
}
