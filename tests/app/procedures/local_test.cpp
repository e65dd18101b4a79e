// The procedures that need no platform ("resetevents", "pathprecomposition") and the settings
// words ("threadsnumber", "sudo"), run as the program; the dispatcher's word table and the
// transfer-pool bound in process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QDir>

#include <filesystem>

#include "../../core/logcapture.h"
#include "events/eventmanager.h"
#include "procedurerun.h"
#include "procedures/commandlineprocedures.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "testenv.h"

using namespace proctest;
namespace fs = std::filesystem;

namespace {

// argv as the program gets it: the program's name first.
struct arguments {
  // The pointers are taken after the program's name is inserted, since the insertion moves the
  // strings. They point into `texts`, so a copy of this object would still point at the original's
  // strings. For {"threadsnumber", "4"}, argc is 3 and `pointers` holds four entries, the last one
  // null as argv[argc] must be.
  explicit arguments(std::vector<std::string> args) : texts(std::move(args)) {
    texts.insert(texts.begin(), "QueltDadaz");
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

// Needed after the test has used the store itself: the program run next works on the same database
// files, and a later read here must open them afresh to see what it changed.
void close_store() {
  configurationmanager::dropInstance();
  cachemanager::dropInstance();
}

// A configuration with one task per folder name, each folder made; the tasks as stored.
std::vector<taskconfig> configure_tasks(int n) {
  apptest::config_plan plan;
  // The remote ids 100, 101 and so on merely have to differ, as no platform answers in these
  // tests.
  for (int i = 0; i < n; ++i) plan.tasks.push_back({testenv::make_temp_dir("Sync"), 100 + i});
  apptest::write_configuration(plan);
  // Read back rather than built from the plan, because the store gives out the task ids.
  return apptest::read_configuration().tasks;
}

// The count is taken before the store is closed, and closing it makes the next call see what a
// program run deleted in between.
int event_numbers_of(int task) {
  const int n = cachemanager::getInstance()->getEventNumbers(task).size();
  close_store();
  return n;
}

// access() follows links, so a link to nothing counts as missing here; such a link has to be
// checked with is_symlink instead.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// The return value says whether the normal start goes on. A word that is not matched exactly, such
// as "Conflict" or "conflict fix" in one argument, is left to the normal start (true). A known
// procedure with a wrong argument count ends the program (false). "threadsnumber" is a setting, so
// it gives true even with a wrong count.
TEST(CommandLineProcedures, only_an_exact_word_runs_and_a_wrong_argument_count_runs_nothing_silently) {
  LogCapture log;
  struct row {
    std::vector<std::string> args;
    bool go_on;
  } rows[] = {
      {{}, true},
      {{"Conflict"}, true},
      {{"conflict fix"}, true},
      {{"unknown"}, true},
      {{"conflict", "fix", "1", "2"}, false},
      {{"junkfiles", "a", "b", "c"}, false},
      {{"dltoroot", "a", "b", "c"}, false},
      {{"resetevents", "all", "2"}, false},
      {{"pathprecomposition"}, false},
      {{"pathprecomposition", "a", "b", "c"}, false},
      {{"threadsnumber"}, true},
      {{"threadsnumber", "4", "5"}, true},
  };
  for (const row& r : rows) {
    arguments a(r.args);
    EXPECT_EQ(run_command_line_procedure(a.argc(), a.argv()), r.go_on) << (r.args.empty() ? "" : r.args[0]);
  }
  EXPECT_EQ(log.text().find("[Ini]"), std::string::npos) << "a wrong argument count logs nothing";
  // Holds only while no earlier test of this process leaves an event manager behind, which is why
  // the thread test below drops its own after each row.
  EXPECT_EQ(EventManager::existingInstance(), nullptr) << "no procedure made the event manager";
}

// Numbers outside 1 to 16 are brought to the nearer bound and logged: 40 gives 16, 0 gives 1. "7x"
// counts as 7 by its leading digits. "abc", "-3" and a surplus argument leave the size at 2 with
// no line logged, so a negative number is ignored where 0 is clamped.
TEST(CommandLineProcedures, threadsnumber_sets_both_pool_sizes_within_their_bound) {
  LogCapture log;
  struct row {
    std::vector<std::string> args;
    int size;
    bool clamped;
  } rows[] = {
      {{"threadsnumber", "4"}, 4, false},  {{"threadsnumber", "16"}, 16, false},
      {{"threadsnumber", "40"}, 16, true}, {{"threadsnumber", "0"}, 1, true},
      {{"threadsnumber", "7x"}, 7, false}, {{"threadsnumber", "abc"}, 2, false},
      {{"threadsnumber", "-3"}, 2, false}, {{"threadsnumber", "4", "5"}, 2, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args[1]);
    arguments a(r.args);
    EXPECT_TRUE(run_command_line_procedure(a.argc(), a.argv()));
    EventManager* manager = EventManager::getInstance();
    EXPECT_EQ(manager->presyncThreads(), r.size);
    EXPECT_EQ(manager->syncThreads(), r.size);
    // Without this the next row would find the sizes set by this one: "abc" would see the 7 of
    // "7x" instead of 2.
    EventManager::dropInstance();
    // The log gathers the lines of all rows, but the line names the argument, so a row finds its
    // own. "4" occurs in two rows, neither of which is clamped.
    EXPECT_EQ(count(log.text(), "[APP] threadsnumber : " + r.args[1] + " threads de transfert demandes, " +
                                    std::to_string(r.size) + " retenus (de 1 a 16)"),
              r.clamped ? 1 : 0);
  }
}

TEST(CommandLineProcedures, threadsnumber_and_sudo_go_on_with_the_normal_start) {
  configure_tasks(1);
  const std::string sudo_line = head(level::info) + "[APP] QueltDadaz est lance en mode SuperUser\n";
  struct row {
    std::vector<std::string> args;
    int sudo_lines;  // the application main logs it too
  } rows[] = {{{"threadsnumber", "4"}, 0}, {{"sudo"}, 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.args[0]);
    // The runs share one HOME and so one log file; what stood there before this run is cut off by
    // its length.
    const std::size_t before = apptest::log_text().size();
    // A new object per row, since a program_run accepts a single start.
    apptest::program_run run;
    run.start(r.args);
    // Until the program handles SIGTERM itself, the signal would kill it and stop() would give 143
    // (128 + 15) instead of 0.
    ASSERT_TRUE(run.wait_for_event_loop());
    EXPECT_EQ(run.stop(SIGTERM), 0);
    const std::string log = apptest::log_text().substr(before);
    EXPECT_EQ(count(log, sudo_line), r.sudo_lines) << log;
    EXPECT_EQ(count(log, "[Ini]"), 0) << log;
  }
}

TEST(ResetEventsProcedure, lists_the_tasks_or_deletes_the_event_numbers_of_one_or_all_without_logging_in) {
  const std::vector<taskconfig> tasks = configure_tasks(3);
  ASSERT_EQ(tasks.size(), 3u);
  for (const taskconfig& t : tasks) {
    // Three event numbers for each of the three tasks, so a deletion that touches the wrong task
    // shows in the counts.
    for (qint64 event = 1; event <= 3; ++event) {
      RemoteEventEntity number(1);
      number.eventId = event;
      number.taskId = t.id;
      ASSERT_TRUE(cachemanager::getInstance()->addEventNumber(number, true));
    }
  }
  close_store();
  const std::string ok = message("CV2_EVENT_NUMBERS_DELETER_FOUND_OK");
  const auto found = [&](const taskconfig& t) {
    return line(level::info, "CV2_EVENT_NUMBERS_DELETER_FOUND", t.local_folder, ok);
  };
  const auto task_line = [](const taskconfig& t) {
    return head(level::debug) + std::to_string(t.id) + " : \"" + t.local_folder + "\"\n";
  };
  // The rows run in order on the same store, so `numbers_left` carries over: the second row
  // empties the second task, and its 0 stays in the rows after it. "999" is a well-formed id that
  // no task has, "-1" is refused as an argument; neither deletes anything.
  struct row {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::vector<int> numbers_left;  // per task, afterwards
    int deletions;                  // task lines of the deletions
  };
  const std::vector<row> rows = {
      {{"resetevents"},
       {line(level::debug, "CV2_EVENT_NUMBERS_DELETER_HEADER2"), task_line(tasks[0]), task_line(tasks[1]),
        task_line(tasks[2])},
       {3, 3, 3},
       0},
      {{"resetevents", std::to_string(tasks[1].id)}, {found(tasks[1])}, {3, 0, 3}, 1},
      {{"resetevents", "999"}, {line(level::error, "CV2_EVENT_NUMBERS_DELETER_NOT_FOUND", "999")}, {3, 0, 3}, 0},
      {{"resetevents", "-1"}, {line(level::error, "CV2_PROCEDURE_INVALID_ARGS")}, {3, 0, 3}, 0},
      {{"resetevents", "all"}, {found(tasks[0]), found(tasks[1]), found(tasks[2])}, {0, 0, 0}, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.back());
    const run_result out = run_program(r.args);
    EXPECT_EQ(out.exit_code, 0);
    std::vector<std::string> expected = {line(level::info, "CV2_EVENT_NUMBERS_DELETER_HEADER")};
    expected.insert(expected.end(), r.lines.begin(), r.lines.end());
    expected.push_back(line(level::info, "CV2_PROCEDURE_FOOTER"));
    EXPECT_TRUE(in_order(out.log, expected)) << out.log;
    // Also catches a deletion logged for a task that the row does not name.
    EXPECT_EQ(count(out.log, "[Ini] fona="), r.deletions) << out.log;
    EXPECT_EQ(out.log.find("[API]"), std::string::npos) << "no login";
    EXPECT_FALSE(out.published_port);
    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(event_numbers_of(tasks[i].id), r.numbers_left[i]) << i;
  }
}

namespace {

// Names in both forms: a base letter followed by its combining mark (NFD), and composed (NFC).
const std::string kCafeNfd = "Cafe\xCC\x81.txt", kCafeNfc = "Caf\xC3\xA9.txt";
const std::string kEteNfd = "E\xCC\x81te\xCC\x81", kEteNfc = "\xC3\x89t\xC3\xA9";
const std::string kNoelNfd = "Noe\xCC\x88l.txt", kNoelNfc = "No\xC3\xABl.txt";
const std::string kReNfd = "Re\xCC\x81.txt", kReNfc = "R\xC3\xA9.txt";
const std::string kHiddenNfd = ".He\xCC\x81", kHiddenNfc = ".H\xC3\xA9";
const std::string kZoeNfd = "Zoe\xCC\x81.txt", kZoeNfc = "Zo\xC3\xA9.txt";
// No composed form is given: this file lies behind a link and has to keep its name.
const std::string kAmelieNfd = "Ame\xCC\x81lie.txt";

}  // namespace

TEST(PathPrecompositionProcedure, reports_every_name_not_in_form_c_and_renames_them_only_where_nothing_is) {
  configure_tasks(1);
  const std::string dir = testenv::make_temp_dir("precompose");
  testenv::write_file(dir + "/" + kCafeNfd, "cafe");
  testenv::write_file(dir + "/plain.txt", "plain");
  testenv::write_file(dir + "/D\xC3\xA9j\xC3\xA0.txt", "already composed");
  fs::create_directory(dir + "/" + kEteNfd);
  testenv::write_file(dir + "/" + kEteNfd + "/" + kNoelNfd, "noel");
  // Two separate files, as the names differ in their bytes. Renaming the first onto the second
  // would destroy the second's content, so the rename has to be refused.
  testenv::write_file(dir + "/" + kReNfd, "decomposed twin");
  testenv::write_file(dir + "/" + kReNfc, "composed twin");
  testenv::write_file(dir + "/" + kHiddenNfd, "hidden");
  // The composed name is taken by a link to nothing, which a look before the rename misses.
  testenv::write_file(dir + "/" + kZoeNfd, "zoe");
  // rename() would replace the link itself, so the refusal has to come from the move and not from
  // an earlier check that follows links.
  fs::create_symlink(dir + "/nowhere", dir + "/" + kZoeNfc);
  // Items reached through a link are not examined.
  const std::string outside = testenv::make_temp_dir("outside");
  testenv::write_file(outside + "/" + kAmelieNfd, "amelie");
  fs::create_directory_symlink(outside, dir + "/link");
  // A name that is no UTF-8 text has no form C.
  testenv::write_file(dir + "/caf\xE9.txt", "latin-1");

  const auto found = [&](const std::string& path) {
    return line(level::info, "CV2_PATH_PRECOMPOSITION_ELEMENT_FOUND", dir + "/" + path);
  };
  const auto exists_line = [&](const std::string& path) {
    return line(level::error, "CV2_PATH_PRECOMPOSITION_DESTINATION_EXISTS", dir + "/" + path);
  };
  // Six of the entries made above. The plain and the already composed names, the link, the file
  // behind it and the Latin-1 name must not appear.
  const std::vector<std::string> reported = {found(kCafeNfd), found(kEteNfd),   found(kEteNfd + "/" + kNoelNfd),
                                             found(kReNfd),   found(kHiddenNfd), found(kZoeNfd)};

  // Report only.
  run_result out = run_program({"pathprecomposition", dir});
  EXPECT_EQ(out.exit_code, 0);
  for (const std::string& l : reported) EXPECT_EQ(count(out.log, l), 1) << l << out.log;
  // Counts the message whatever its path, so a seventh element reported by mistake fails here.
  EXPECT_EQ(count(out.log, "L'élément n'est pas normalisé"), 6) << out.log;
  EXPECT_TRUE(exists(dir + "/" + kCafeNfd));
  EXPECT_FALSE(exists(dir + "/" + kCafeNfc));

  // Renamed: the paths were collected first, so the file inside the renamed folder is
  // reported under its old path and cannot move there.
  out = run_program({"pathprecomposition", dir, "rename"});
  EXPECT_EQ(out.exit_code, 0);
  for (const std::string& l : reported) EXPECT_EQ(count(out.log, l), 1) << l << out.log;
  // By its turn the folder already has its composed name, so the collected path of the file inside
  // leads nowhere.
  EXPECT_EQ(count(out.log, line(level::error, "CV2_PATH_PRECOMPOSITION_MOVE_ERROR", dir + "/" + kEteNfd + "/" + kNoelNfd)), 1)
      << out.log;
  EXPECT_EQ(count(out.log, exists_line(kReNfd)), 1) << out.log;
  EXPECT_EQ(count(out.log, exists_line(kZoeNfd)), 1) << out.log;
  EXPECT_EQ(testenv::read_file(dir + "/" + kCafeNfc), "cafe");
  EXPECT_FALSE(exists(dir + "/" + kCafeNfd));
  EXPECT_TRUE(fs::is_directory(dir + "/" + kEteNfc));
  EXPECT_EQ(testenv::read_file(dir + "/" + kHiddenNfc), "hidden");
  // Both twins keep their own content: a refused rename touches neither side.
  EXPECT_EQ(testenv::read_file(dir + "/" + kReNfd), "decomposed twin");
  EXPECT_EQ(testenv::read_file(dir + "/" + kReNfc), "composed twin");
  EXPECT_TRUE(fs::is_symlink(dir + "/" + kZoeNfc));
  EXPECT_EQ(testenv::read_file(dir + "/" + kZoeNfd), "zoe");
  EXPECT_EQ(testenv::read_file(outside + "/" + kAmelieNfd), "amelie");
  EXPECT_EQ(testenv::read_file(dir + "/caf\xE9.txt"), "latin-1");

  // A second run renames the file in its folder's new path.
  out = run_program({"pathprecomposition", dir, "rename"});
  EXPECT_EQ(count(out.log, found(kEteNfc + "/" + kNoelNfd)), 1) << out.log;
  EXPECT_EQ(count(out.log, "CV2_PATH_PRECOMPOSITION_MOVE_ERROR"), 0);
  EXPECT_EQ(count(out.log, "L'élément ne peut être renommé."), 0) << out.log;
  EXPECT_EQ(testenv::read_file(dir + "/" + kEteNfc + "/" + kNoelNfc), "noel");
}

TEST(PathPrecompositionProcedure, an_empty_missing_or_unnamed_folder_gives_its_line_then_the_footer) {
  configure_tasks(1);
  const std::string empty = testenv::make_temp_dir("empty");
  // Never created, so the folder around it stays empty for the first row.
  const std::string missing = empty + "/missing";
  struct row {
    std::string folder;
    std::string expected;
  } rows[] = {
      {empty, line(level::error, "CV2_PATH_PRECOMPOSITION_DIRECTORY_SEEMS_EMPTY", empty)},
      {missing, line(level::error, "CV2_PATH_PRECOMPOSITION_DIRECTORY_SEEMS_EMPTY", missing)},
      {"", line(level::error, "CV2_PROCEDURE_INVALID_ARGS")},
  };
  // An empty folder and a missing one give the same line, while an empty argument is refused as
  // invalid. The exit code is 0 in all three cases, so the log alone tells them apart.
  for (const row& r : rows) {
    SCOPED_TRACE(r.folder);
    const run_result out = run_program({"pathprecomposition", r.folder, "rename"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(in_order(out.log, {line(level::info, "CV2_PATH_PRECOMPOSITION_HEADER"), r.expected,
                                   line(level::info, "CV2_PROCEDURE_FOOTER")}))
        << out.log;
  }
}
