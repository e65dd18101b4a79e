/*
 * Checks the logging library from two sides. Some tests call its formatting and path functions
 * directly and compare the returned strings. The others start the diag child as a separate
 * process, let its arguments script the records, and then read the log file it left and match it
 * against the patterns of diagsupport.h. Each diag_base has a temporary folder of its own, so runs
 * share a log only when they go through the same object. The exit status is asserted before the
 * log is read, since the content means little after a failed run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "diaglib/diaglog.h"
#include "diagsupport.h"

using namespace diagtest;
namespace fs = std::filesystem;

namespace {

// Keeps only the permission bits. A path that cannot be read gives -1, which equals no real mode,
// so a missing file fails the comparison.
int mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The order matters: the status means something only for a finished run, and WEXITSTATUS only for
// a normal exit. A child ended by a signal therefore counts as failed.
bool exited_ok(const testenv::run_result& r) {
  return r.finished && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// Sets or removes environment variables for one scope.
struct scoped_env {
  // One entry per set(), oldest first. nullopt records that the variable was absent, which differs
  // from present but empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // A nullopt value removes the variable. The old value is copied before setenv runs, because the
  // pointer getenv returned may not survive the change.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~scoped_env() {
    // Undone newest first, so a name set twice gets its first value back: going from "1" to "2" to
    // "3" saves "1" then "2", and the walk restores "2", then "1".
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
};

}  // namespace

TEST(DiagLog, RecordsAreFormattedFromTheirTemplate) {
  // Tags are five characters wide inside the brackets. Levels outside 0 to 3, on either side, take
  // the question marks. No line end is added: a record ends with one only if its template does.
  struct {
    int level;
    const char* line_template;
    std::string text;
    std::string expected;
  } cases[] = {
      {0, "<LVL>|<TXT>", "a", "[DEBUG]|a"},
      {1, "<LVL>|<TXT>", "a", "[INFO ]|a"},
      {2, "<LVL>|<TXT>", "a", "[WARN ]|a"},
      {3, "<LVL>|<TXT>", "a", "[ERROR]|a"},
      {7, "<LVL>|<TXT>", "a", "[?????]|a"},
      {-1, "<LVL>|<TXT>", "a", "[?????]|a"},
      {2, "<LVL><LVL> <TXT>", "b", "[WARN ][WARN ] b"},
      // The text goes in last and verbatim: its tokens and "$" sequences stay.
      {1, "<LVL> <TXT>", "<TIME> <LVL> <TXT> $& $$ $1", "[INFO ] <TIME> <LVL> <TXT> $& $$ $1"},
  };
  for (const auto& c : cases) {
    LogLine line(c.level, c.line_template);
    line << c.text;
    EXPECT_EQ(line.format(), c.expected) << c.level << " " << c.line_template;
  }
  LogLine numbers(1, "<TXT>");
  numbers << "n=" << 42 << " x=" << 1.5;
  EXPECT_EQ(numbers.format(), "n=42 x=1.5");
  // Without a template the default one applies, which brings the time, the tag and the line end.
  // The empty text leaves the space before the newline, so the pattern needs it.
  const std::string stamped = LogLine(2).format();
  EXPECT_TRUE(std::regex_match(stamped, std::regex("\\[" + kTime + "\\] \\[WARN \\] \n"))) << stamped;
}

TEST(DiagLog, WideTextIsWrittenAsUtf8) {
  LogLine line(1, "<TXT>");
  // 0xD800 and 0xDC00 are surrogates without their partner, and each must become one U+FFFD. The
  // emoji is a valid pair in the UTF-16 literal and must come out as a single four-byte sequence.
  line << L"caf\u00e9 " << std::wstring(1, static_cast<wchar_t>(0xD800)) << u" \U0001F600 "
       << std::u16string(1, static_cast<char16_t>(0xDC00)) << L'!' << u'\u20ac';
  EXPECT_EQ(line.format(), "caf\xC3\xA9 " + kFffd + " \xF0\x9F\x98\x80 " + kFffd + "!\xE2\x82\xAC");
}

TEST(DiagLog, BaseFolderFollowsTheEnvironment) {
  struct {
    // Listed in order of preference. An empty value counts as unset, as the second case shows.
    std::optional<std::string> local, data, home;
    std::string expected;
  } cases[] = {
      {"/x/local", "/x/data", "/x/home", "/x/local"},
      {"", "/x/data", "/x/home", "/x/data"},
      {std::nullopt, "/x/data", "/x/home", "/x/data"},
      {std::nullopt, "relative/data", "/x/home", "/x/home/.local/share"},  // XDG ignores relative values
      {std::nullopt, std::nullopt, "/x/home", "/x/home/.local/share"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the process's own environment is back before the next case and
    // after the last.
    scoped_env env;
    env.set("LOCALAPPDATA", c.local);
    env.set("XDG_DATA_HOME", c.data);
    env.set("HOME", c.home);
    EXPECT_EQ(localAppDataFolder(), c.expected);
    // The provider asks again at each call.
    EXPECT_EQ(basePathProvider("QueltDadaz/Logs/x.log")(), c.expected + "/QueltDadaz/Logs/x.log");
  }
  // The separator is added only when the base does not already end with one.
  EXPECT_EQ(joinBasePath("/b/", "QueltDadaz/Logs/x.log"), "/b/QueltDadaz/Logs/x.log");
  EXPECT_EQ(joinBasePath(".", "QueltDadaz/Logs/x.log"), "./QueltDadaz/Logs/x.log");
}

// Each run opens the log with an empty line and a framed banner; a later run appends.
TEST(DiagLog, EachRunAppendsItsBannerAndRecords) {
  diag_base d;
  ASSERT_TRUE(exited_ok(d.run({"log", "1", "premier"})));
  const std::string first = d.log();
  // regex_match must consume the whole text, so a stray or repeated line fails here as surely as a
  // missing one.
  EXPECT_TRUE(std::regex_match(first, std::regex(banner_pattern() + line_pattern("INFO ", "premier")))) << first;
  // The level 0 record "cache" is left out of the pattern below on purpose: the full match then
  // proves that it was not written, even between records that were.
  ASSERT_TRUE(exited_ok(d.run({"log", "2", "second", "log", "0", "cache", "log", "7", "<TIME> <LVL> $& fin"})));
  const std::string both = d.log();
  // The first run's bytes must still open the file. Stopping here also keeps substr below from
  // being given a position past the end.
  ASSERT_EQ(both.compare(0, first.size(), first), 0) << both;
  EXPECT_TRUE(std::regex_match(both.substr(first.size()),
                               std::regex(banner_pattern() + line_pattern("WARN ", "second") +
                                          line_pattern("\\?\\?\\?\\?\\?", quoted("<TIME> <LVL> $& fin")))))
      << both;
  // Private to the user.
  EXPECT_EQ(mode_of(d.log_path()), 0600);
  EXPECT_EQ(mode_of(d.logs()), 0700);
  EXPECT_EQ(mode_of(d.base + "/QueltDadaz"), 0700);
}

TEST(DiagLog, LevelZeroAloneLeavesNoFile) {
  diag_base d;
  ASSERT_TRUE(exited_ok(d.run({"log", "0", "rien"})));
  // Even the top folder is absent, so a level 0 record neither creates folders nor writes a
  // banner.
  EXPECT_FALSE(fs::exists(d.base + "/QueltDadaz"));
}

TEST(DiagLog, WithoutLocalAppDataTheLogGoesToTheXdgDataFolder) {
  const std::string root = testenv::make_temp_dir("xdg");
  const std::string data = root + "/data", home = root + "/home", cwd = root + "/cwd";
  fs::create_directories(data);
  // Only the home folder itself exists; the child has to create .local/share and what lies below
  // it.
  fs::create_directories(home);
  fs::create_directories(cwd);
  struct {
    std::optional<std::string> data;
    std::string expected;
  } cases[] = {
      {data, data + "/QueltDadaz/Logs/diagChild.log"},
      {std::nullopt, home + "/.local/share/QueltDadaz/Logs/diagChild.log"},
  };
  for (const auto& c : cases) {
    // The child is run directly because diag_base::run would supply a LOCALAPPDATA by default.
    testenv::spawn_options o;
    o.env["LOCALAPPDATA"] = std::nullopt;
    o.env["XDG_DATA_HOME"] = c.data;
    o.env["HOME"] = home;
    o.cwd = cwd;
    ASSERT_TRUE(exited_ok(testenv::run(kChild, {"log", "1", "ici"}, o)));
    EXPECT_NE(testenv::read_file(c.expected).find("] [INFO ] ici\n"), std::string::npos) << c.expected;
    // An empty working folder shows that no log was written relative to it.
    EXPECT_TRUE(fs::is_empty(cwd));
  }
}

// A log over its maximum is cut back to the whole lines that begin after the cut offset, then
// the new run's banner, the marker and the record follow.
TEST(DiagLog, OversizedLogIsCutBackToWholeLines) {
  std::string big;
  for (int i = 0; i < 49999; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "ligne %013d\n", i);  // 20 bytes
    big += line;
  }
  // 49999 lines of 20 bytes make 999980; these 21 bytes bring the total to 1000001, one over the
  // maximum used below.
  big += "derniere ligne 21 oc\n";
  ASSERT_EQ(big.size(), 1000000u + 1);
  // The cut offset is the size less the reduce value, and a line that begins exactly there is
  // dropped too. With 15 bytes, reduce 7 gives offset 8, inside "bbbb", and reduce 10 gives offset
  // 5, its first byte: both keep only "cccc". With 12 bytes and reduce 6 the offset is 6, and the
  // kept "cc" gains the line end it lacked.
  struct {
    const char* name;
    std::string content;
    const char* max;
    const char* reduce;
    std::optional<std::string> kept;  // nullopt: left whole
  } cases[] = {
      // cut at 500001, inside the line that begins at 500000
      {"default sizes", big, "1000000", "500000", big.substr(500020)},
      {"exactly the maximum", big.substr(0, 1000000), "1000000", "500000", std::nullopt},
      {"reduction off", "aaaa\nbbbb\ncccc\n", "1", "0", std::nullopt},
      {"offset inside a line", "aaaa\nbbbb\ncccc\n", "14", "7", std::string("cccc\n")},
      {"offset on a line's first byte", "aaaa\nbbbb\ncccc\n", "14", "10", std::string("cccc\n")},
      {"last line without its end", "aaaa\nbbbb\ncc", "11", "6", std::string("cc\n")},
  };
  for (const auto& c : cases) {
    diag_base d;
    fs::create_directories(d.logs());
    // The log is there before the child starts, so the child meets its size on opening it.
    ASSERT_TRUE(testenv::write_file(d.log_path(), c.content));
    ASSERT_TRUE(exited_ok(d.run({"--max", c.max, "--reduce", c.reduce, "log", "1", "apres"}))) << c.name;
    const std::string log = d.log();
    const std::string before = c.kept ? *c.kept : c.content;
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << c.name;
    const std::string marker = c.kept ? "=== reduction fichier ===\n" : "";
    EXPECT_TRUE(std::regex_match(log.substr(before.size()),
                                 std::regex(banner_pattern() + marker + line_pattern("INFO ", "apres"))))
        << c.name << ": " << log.substr(before.size());
    EXPECT_FALSE(fs::exists(d.logs() + "/diagChild.tmplog")) << c.name;
    // A log left whole keeps the mode this test's own write gave it, so only a reduced one is
    // checked.
    if (c.kept) {
      EXPECT_EQ(mode_of(d.log_path()), 0600) << c.name;  // the reduced file is made anew
    }
  }
}

// A folder that cannot be made loses the record, without harm; the next record tries again.
TEST(DiagLog, UnusableFolderLosesTheRecordAndTheNextOneRetries) {
  diag_base d;
  const std::string blocker = d.base + "/QueltDadaz";
  ASSERT_TRUE(testenv::write_file(blocker, "not a folder"));
  // All three steps happen in one process: a second run would show a fresh start, not a retry by
  // the same logger.
  ASSERT_TRUE(exited_ok(d.run({"log", "1", "perdu", "remove", blocker, "log", "1", "retrouve"})));
  const std::string log = d.log();
  // The banner is expected once, directly before "retrouve": the failed attempt leaves no trace.
  EXPECT_TRUE(std::regex_match(log, std::regex(banner_pattern() + line_pattern("INFO ", "retrouve")))) << log;
}

TEST(DiagLog, RecordBeforeConfigureIsDropped) {
  diag_base d;
  ASSERT_TRUE(exited_ok(d.run({"--late-configure", "log", "1", "trop tot"})));
  const std::string log = d.log();
  // Only the "configured" record follows the banner; "trop tot" was logged too early and is not
  // written later.
  EXPECT_TRUE(std::regex_match(log, std::regex(banner_pattern() + line_pattern("INFO ", "configured")))) << log;
}

TEST(DiagLog, ThreadsWriteWholeLines) {
  diag_base d;
  ASSERT_TRUE(exited_ok(d.run({"lines", "2000", "8", "T"})));
  const auto lines = split_lines(d.log());
  const std::regex one("\\[" + kTime + "\\] \\[INFO \\] T t(\\d) n(\\d+)");
  // A set drops duplicates, so 16000 entries (8 threads of 2000 lines) mean that no pair is
  // missing, while the line count below rules out repeats.
  std::set<std::pair<int, int>> seen;
  // The banner takes four lines: the empty one, a frame, the title and a frame.
  for (std::size_t i = 4; i < lines.size(); ++i) {  // after the banner
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, one)) << lines[i];
    seen.emplace(std::stoi(m[1]), std::stoi(m[2]));
  }
  EXPECT_EQ(seen.size(), 16000u);
  EXPECT_EQ(lines.size(), 4u + 16000u);
}

// Processes that open the log while another writes it reduce it under the writer's feet; the
// writer's lines that the reductions keep run on without a gap to its last.
TEST(DiagLog, NoLineIsLostWhileAnotherProcessReduces) {
  diag_base d;
  const std::string stop = testenv::make_temp_dir("stop") + "/stop";
  const std::vector<std::string> sizes = {"--max", "20000", "--reduce", "10000"};
  // Writer and reducers get the same limits, so they agree on when the log is too large.
  std::vector<std::string> writer_args = sizes;
  writer_args.insert(writer_args.end(), {"until", stop, "W"});
  testenv::spawn_options o;
  o.env["LOCALAPPDATA"] = d.base;
  // Spawned, not run, because the writer must stay alive while the reducers work; its base folder
  // is therefore set by hand.
  const pid_t writer = testenv::spawn(kChild, writer_args, o);
  ASSERT_GT(writer, 0);
  for (int i = 0; i < 6; ++i) {
    // Waiting until the log passes 20000 bytes gives each new process an oversized log to reduce
    // when it opens it.
    ASSERT_TRUE(testenv::wait_until([&] { return fs::exists(d.log_path()) && fs::file_size(d.log_path()) > 20000; }));
    std::vector<std::string> args = sizes;
    args.insert(args.end(), {"log", "1", "R" + std::to_string(i)});
    ASSERT_TRUE(exited_ok(d.run(args)));
  }
  ASSERT_TRUE(testenv::write_file(stop, ""));
  int status = 0;
  ASSERT_TRUE(testenv::wait_exit(writer, status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Read only after the writer has exited, when its count is final.
  const long written = std::stol(testenv::read_file(stop + ".done"));

  const std::string log = d.log();
  const auto lines = split_lines(log);
  const std::regex writer_line("\\[" + kTime + "\\] \\[INFO \\] W n(\\d+)");
  // -1 until the first surviving writer line. Reductions may remove the oldest lines, so the
  // sequence can start at any number: if it starts at 812, the next must be 813.
  long expected = -1;
  for (const auto& line : lines) {
    std::smatch m;
    // Banners, markers and the reducers' records lie between the writer's lines and do not break
    // the sequence.
    if (!std::regex_match(line, m, writer_line)) continue;
    const long n = std::stol(m[1]);
    if (expected >= 0) {
      ASSERT_EQ(n, expected) << "a writer's line is missing";
    }
    expected = n + 1;
  }
  // Numbers start at 0, so one past the last must equal the writer's count. This catches lines
  // lost at the end, and a log with no writer line at all, where expected is still -1.
  EXPECT_EQ(expected, written);
  // The last reducer's record and its marker are there.
  EXPECT_NE(log.find("] [INFO ] R5\n"), std::string::npos);
  EXPECT_NE(log.find("=== reduction fichier ===\n"), std::string::npos);
}
