/*
 * Checks logging from two sides. The fixture tests go through the process-wide logger, whose
 * writer thread empties a queue, so they poll with wait_until for a marker line or call
 * destroy_instance before judging the result. All but one of the writer tests drive a writer
 * object by hand with push and flush, which makes file sizes and the moment of rotation exact.
 * Lines leave the queue in the order they were pushed, so seeing the last one in the file proves
 * that the earlier ones have been handled.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/rawfile.h"
#include "runtime/applogger.h"
#include "runtime/msgdispatch.h"
#include "testenv.h"
#include "tmpfsmount.h"

namespace {

const unsigned long long kLimit = asynclogwriter::kRotateAbove;

// Empty lines are kept, and a last piece without a line feed counts as a line: "a\nb" gives two
// entries, "a\n" one, an empty text none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool contains(const std::string& path, const std::string& needle) {
  return testenv::read_file(path).find(needle) != std::string::npos;
}

// Returns -1 when stat fails, which the rotation tests use to tell a missing archive from an empty
// one.
long long size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A log file of the given size whose content is a hole (cheap at 50 MiB).
void make_sized(const std::string& path, unsigned long long size) {
  ASSERT_TRUE(testenv::write_file(path, ""));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Captures the date, the level word and the message. The word may be empty, because a level
// outside the known range prints as [].
const QRegularExpression kLine(
    "^\\[(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d)\\] \\[([A-Z]*)\\] *: (.*)$");

// The logger and the bus outlive a single test, so both ends of a test destroy the logger and then
// take what is left under gui_msgs, throwing it away. A leftover message would be counted by a
// later test that checks that queue.
class AppLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    applogger::destroy_instance();
    msgdispatch::instance()->take("gui_msgs");
    dir = testenv::make_temp_dir("log");
    path = dir + "/log.txt";
  }
  void TearDown() override {
    applogger::destroy_instance();
    msgdispatch::instance()->take("gui_msgs");
  }
  std::string dir, path;
};

}  // namespace

// The space after the bracket fills up to the longest level word, so the colon stays in one
// column: [ALL] gets three spaces, [INFO] two, [DEBUG] one. Levels outside 0 to 6 give empty
// brackets without fill. Of the kinds tried here, 3 alone adds the [GUI] mark.
TEST(LogLineFormat, LevelWordsAndFill) {
  const std::string d = "05/03/2024 14:07:09";
  const struct {
    int level, kind;
    const char* line;
  } cases[] = {
      {0, 0, "[05/03/2024 14:07:09] [ALL]   : x"},   {1, 0, "[05/03/2024 14:07:09] [DEBUG] : x"},
      {2, 0, "[05/03/2024 14:07:09] [INFO]  : x"},   {3, 0, "[05/03/2024 14:07:09] [WARN]  : x"},
      {4, 0, "[05/03/2024 14:07:09] [ERROR] : x"},   {5, 0, "[05/03/2024 14:07:09] [FATAL] : x"},
      {6, 0, "[05/03/2024 14:07:09] [NONE]  : x"},   {7, 0, "[05/03/2024 14:07:09] [] : x"},
      {-1, 0, "[05/03/2024 14:07:09] [] : x"},       {3, 3, "[05/03/2024 14:07:09] [WARN]  : [GUI] x"},
      {2, 4, "[05/03/2024 14:07:09] [INFO]  : x"},   {2, 1, "[05/03/2024 14:07:09] [INFO]  : x"},
  };
  for (const auto& c : cases) EXPECT_EQ(applogger::format_line(d, "x", c.level, c.kind), c.line);
  EXPECT_EQ(applogger::format_line(d, "a\nb", 2, 0), "[05/03/2024 14:07:09] [INFO]  : a\nb");
}

TEST_F(AppLogger, LinesFromSeveralThreadsReachTheFileInOrder) {
  // Logged times have whole seconds: a line written at 10:00:00.9 reads 10:00:00 and would seem
  // older than an exact start time. The second of slack absorbs that.
  const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
  applogger::instance()->set_file(path);
  const int kThreads = 4, kEach = 250, kTotal = kThreads * kEach;
  std::mutex order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Numbering and logging together, so the push order is the number order.
        std::lock_guard<std::mutex> lock(order);
        applogger::instance()->log("[T] seq=" + std::to_string(next++), 2, 0);
      }
    });
  for (auto& t : threads) t.join();
  // Waits for at least the total; the size check below then asks for exactly that many, so a
  // doubled line fails the test instead of prolonging the wait.
  ASSERT_TRUE(testenv::wait_until([&] { return lines_of(testenv::read_file(path)).size() >= size_t(kTotal); }));
  const QDateTime end = QDateTime::currentDateTime().addSecs(1);

  const auto lines = lines_of(testenv::read_file(path));
  ASSERT_EQ(lines.size(), size_t(kTotal));
  for (int i = 0; i < kTotal; ++i) {
    const auto m = kLine.match(QString::fromStdString(lines[i]));
    ASSERT_TRUE(m.hasMatch()) << lines[i];
    EXPECT_EQ(m.captured(2), "INFO");
    EXPECT_EQ(m.captured(3).toStdString(), "[T] seq=" + std::to_string(i));
    EXPECT_EQ(lines[i].substr(21, 10), " [INFO]  :");
    const QDateTime when = QDateTime::fromString(m.captured(1), "dd/MM/yyyy HH:mm:ss");
    ASSERT_TRUE(when.isValid()) << lines[i];
    EXPECT_TRUE(when >= start && when <= end) << lines[i];
  }
}

// A line is kept when its level is at least the minimum, which starts at 1. The test relies on the
// filter acting when log is called: "all-kept" must survive even if set_level(3) runs before the
// thread has written it.
TEST_F(AppLogger, MinimumLevelDecidesWhatIsWritten) {
  applogger* log = applogger::instance();
  log->set_file(path);
  log->log("all-dropped", 0, 0);
  log->log("debug-kept", 1, 0);
  log->set_level(0);
  log->log("all-kept", 0, 0);
  log->set_level(3);
  log->log("info-dropped", 2, 0);
  log->log("warn-kept", 3, 0);
  log->log("end", 5, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return contains(path, "end"); }));
  std::vector<std::string> tails;
  // Offset 22 skips the date, its brackets and one space, leaving text that does not depend on the
  // clock.
  for (const auto& l : lines_of(testenv::read_file(path))) tails.push_back(l.substr(22));
  EXPECT_EQ(tails, (std::vector<std::string>{"[DEBUG] : debug-kept", "[ALL]   : all-kept", "[WARN]  : warn-kept",
                                             "[FATAL] : end"}));
}

// Kind 3 goes to the file and the bus, kind 4 to the bus alone, so four calls leave three lines
// and two messages. The kind 4 call has level 0, below the starting minimum of 1, and is posted
// all the same.
TEST_F(AppLogger, GuiKindsArePostedOnTheBus) {
  applogger* log = applogger::instance();
  log->set_file(path);
  log->log("state text", 3, 3);
  log->log("hidden error", 0, 4);
  log->log("file only", 2, 0);
  log->log("end", 2, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return contains(path, "end"); }));

  const auto lines = lines_of(testenv::read_file(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(21), " [WARN]  : [GUI] state text");
  EXPECT_EQ(lines[1].substr(21), " [INFO]  : file only");

  auto posted = msgdispatch::instance()->take("gui_msgs");
  ASSERT_EQ(posted.size(), 2u);
  const auto& first = posted.front();
  EXPECT_EQ(first->get<std::string>("message"), "state text");
  EXPECT_EQ(first->get<guilogging::guilogging>("type"), guilogging::STATE_TEXT);
  EXPECT_EQ(first->get<std::string>("date"), lines[0].substr(1, 19));
  const auto& second = posted.back();
  EXPECT_EQ(second->get<std::string>("message"), "hidden error");
  EXPECT_EQ(second->get<guilogging::guilogging>("type"), guilogging::ERROR_TEXT);
  // This message has no line in the file to compare with, so its date is set into a made-up line
  // to check its shape.
  EXPECT_TRUE(kLine.match(QString::fromStdString("[" + second->get<std::string>("date") + "] [ALL] : x")).hasMatch());
}

TEST_F(AppLogger, DestroyWritesEveryQueuedLine) {
  applogger::instance()->set_file(path);
  const int kCount = 3000;
  for (int i = 0; i < kCount; ++i) applogger::instance()->log("queued " + std::to_string(i), 2, 0);
  // Returns after the queue has been written out, so the file can be read without waiting.
  applogger::destroy_instance();
  const auto lines = lines_of(testenv::read_file(path));
  ASSERT_EQ(lines.size(), size_t(kCount));
  // An INFO line has 32 characters before its message: 21 for the date, 10 for the level part with
  // its colon, and a space.
  EXPECT_EQ(lines.back().substr(32), "queued " + std::to_string(kCount - 1));

  // A later call makes a new logger in console mode: the old file gets nothing more.
  testing::internal::CaptureStdout();
  log_info("after destroy");
  applogger::destroy_instance();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("] [INFO]  : after destroy\n"), std::string::npos) << out;
  EXPECT_FALSE(contains(path, "after destroy"));
}

TEST_F(AppLogger, LinesBeforeSetFileGoToTheConsole) {
  testing::internal::CaptureStdout();
  applogger::instance()->log("before the file", 2, 0);
  applogger::instance()->set_file(path);
  applogger::instance()->log("in the file", 2, 0);
  // The result is kept and asserted later, because an ASSERT failing here would leave the test
  // with stdout still captured.
  const bool arrived = testenv::wait_until([&] { return contains(path, "in the file"); });
  applogger::destroy_instance();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(arrived);
  EXPECT_NE(out.find("] [INFO]  : before the file\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("in the file"), std::string::npos);
  EXPECT_FALSE(contains(path, "before the file"));
}

// Feeds the wrappers literals, std::string and QString. Text reaches the file as UTF-8, so the
// accented letter becomes the bytes c3 a9. The wrappers post nothing on the bus.
TEST_F(AppLogger, WrappersUseTheirLevels) {
  applogger::instance()->set_file(path);
  log_debug(QStringLiteral("d \u00e9"));
  log_info("i1");
  log_info(std::string("i2"));
  log_info(QStringLiteral("i3"));
  log_warning("w1");
  log_warning(QStringLiteral("w2"));
  log_error("e1");
  log_error(std::string("e2"));
  log_error(QStringLiteral("e3"));
  log_fatal("f1");
  ASSERT_TRUE(testenv::wait_until([&] { return contains(path, "f1"); }));
  std::vector<std::string> tails;
  for (const auto& l : lines_of(testenv::read_file(path))) tails.push_back(l.substr(22));
  EXPECT_EQ(tails, (std::vector<std::string>{"[DEBUG] : d \xc3\xa9", "[INFO]  : i1", "[INFO]  : i2", "[INFO]  : i3",
                                             "[WARN]  : w1", "[WARN]  : w2", "[ERROR] : e1", "[ERROR] : e2",
                                             "[ERROR] : e3", "[FATAL] : f1"}));
  EXPECT_TRUE(msgdispatch::instance()->take("gui_msgs").empty());
}

TEST_F(AppLogger, BannerHasNoPrefix) {
  applogger::instance()->set_file(path);
  applogger::instance()->banner("QueltDadaz 0.1.0 Linux host");
  applogger::instance()->log("end", 2, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return contains(path, "end"); }));
  const std::string hashes(100, '#');
  const std::string text = testenv::read_file(path);
  // The length is a line feed, 100 hashes with theirs, 27 characters of text with theirs, the
  // hashes again and a closing line feed.
  EXPECT_EQ(text.substr(0, 1 + 101 + 28 + 101 + 1), "\n" + hashes + "\nQueltDadaz 0.1.0 Linux host\n" + hashes + "\n\n");
}

// While the logger holds its file, a reader gets in, but an open with the numbers that the full
// file system test uses to write its filler is refused. The refused attempt must not empty the log
// either.
TEST_F(AppLogger, TheOpenLogCanBeReadButNotTakenOver) {
  applogger::instance()->set_file(path);
  applogger::instance()->log("readable", 2, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return contains(path, "readable"); }));
  rawfile reader;
  ASSERT_TRUE(reader.open(path, 0, 4, 0));
  char buf[256];
  std::uint64_t count = 0;
  ASSERT_TRUE(reader.read(buf, sizeof buf, &count));
  EXPECT_NE(std::string(buf, count).find("readable"), std::string::npos);
  reader.close();
  rawfile writer;
  EXPECT_FALSE(writer.open(path, 1, 5, 3));
  EXPECT_TRUE(contains(path, "readable"));
}

TEST_F(AppLogger, ConcurrentFirstUseMakesOneLogger) {
  std::atomic<int> ready{0};
  applogger* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Each thread reports in and waits for the other three, so the calls to instance() compete
      // to create the logger that SetUp had destroyed.
      ++ready;
      while (ready.load() < 4) std::this_thread::yield();
      seen[i] = applogger::instance();
    });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// ---- the writer alone: flushes run on the test thread, so each rotation check is exact ----

TEST(LogWriter, RotationHappensAboveTheLimitAndNotAt) {
  const std::string dir = testenv::make_temp_dir("rot");
  const std::string path = dir + "/log.txt";
  const std::string line(33, 'x');  // 34 bytes with its line feed
  make_sized(path, kLimit - 34);
  asynclogwriter w;
  ASSERT_TRUE(w.open_file(path));
  EXPECT_EQ(w.mode(), 2);
  w.push(line);
  w.flush();
  EXPECT_EQ(size_of(path), static_cast<long long>(kLimit));  // exactly the limit: kept
  EXPECT_EQ(size_of(dir + "/log_archive_1.txt"), -1);
  w.push(line);
  w.flush();
  EXPECT_EQ(size_of(dir + "/log_archive_1.txt"), static_cast<long long>(kLimit + 34));
  // Rotation belongs to the same flush: the batch is written first, then the file becomes archive
  // 1 and an empty one takes its place.
  EXPECT_EQ(size_of(path), 0);
  w.push("next");
  w.flush();
  EXPECT_EQ(testenv::read_file(path), "next\n");
}

// Opening a file that is too large does not rotate it. The old content and the new line move to
// the archive together: limit + 1, plus 2 bytes for "z" and its line feed.
TEST(LogWriter, AFileAboveTheLimitRotatesAtTheNextFlushThatWrites) {
  const std::string dir = testenv::make_temp_dir("rot");
  const std::string path = dir + "/log.txt";
  make_sized(path, kLimit + 1);
  asynclogwriter w;
  ASSERT_TRUE(w.open_file(path));
  w.flush();  // nothing queued: nothing happens
  EXPECT_EQ(size_of(dir + "/log_archive_1.txt"), -1);
  w.push("z");
  w.flush();
  EXPECT_EQ(size_of(dir + "/log_archive_1.txt"), static_cast<long long>(kLimit + 3));
  EXPECT_EQ(size_of(path), 0);
}

// Each archive moves up one place and the old content of archive 4 is gone: a3 ends in 4, a2 in 3,
// a1 in 2, the log in 1.
TEST(LogWriter, RotationShiftsTheFourArchives) {
  const std::string dir = testenv::make_temp_dir("rot");
  const std::string path = dir + "/log.txt";
  for (int n = 1; n <= 4; ++n) ASSERT_TRUE(testenv::write_file(dir + "/log_archive_" + std::to_string(n) + ".txt", "a" + std::to_string(n)));
  make_sized(path, kLimit + 1);
  asynclogwriter w;
  ASSERT_TRUE(w.open_file(path));
  w.push("over");
  w.flush();
  EXPECT_EQ(testenv::read_file(dir + "/log_archive_4.txt"), "a3");
  EXPECT_EQ(testenv::read_file(dir + "/log_archive_3.txt"), "a2");
  EXPECT_EQ(testenv::read_file(dir + "/log_archive_2.txt"), "a1");
  EXPECT_EQ(size_of(dir + "/log_archive_1.txt"), static_cast<long long>(kLimit + 1 + 5));
  EXPECT_EQ(size_of(dir + "/log_archive_5.txt"), -1);
  w.push("fresh");
  w.flush();
  EXPECT_EQ(testenv::read_file(path), "fresh\n");
}

TEST(LogWriter, RotationFailuresAreReportedAndWritingGoesOn) {
  const std::string dir = testenv::make_temp_dir("rot");
  const std::string path = dir + "/log.txt";
  // A non-empty folder in place of archive 4 can be neither deleted nor replaced.
  ASSERT_EQ(::mkdir((dir + "/log_archive_4.txt").c_str(), 0700), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/log_archive_4.txt/keep", "k"));
  ASSERT_TRUE(testenv::write_file(dir + "/log_archive_3.txt", "a3"));
  make_sized(path, kLimit + 1);
  asynclogwriter w;
  ASSERT_TRUE(w.open_file(path));
  w.push("over");
  testing::internal::CaptureStdout();
  w.flush();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR could not delete '" + dir + "/log_archive_4.txt'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR could not rename '" + dir + "/log_archive_3.txt' to '" + dir + "/log_archive_4.txt'\n"),
            std::string::npos)
      << out;
  // The stuck step does not stop the rest: place 1 is free here, so the log still moves into it.
  EXPECT_GT(size_of(dir + "/log_archive_1.txt"), static_cast<long long>(kLimit));
  w.push("still writing");
  w.flush();
  EXPECT_EQ(testenv::read_file(path), "still writing\n");
}

TEST(LogWriter, LinesThatCannotBeWrittenAreLostAndWritingGoesOn) {
  // The small file system is mounted in a child process, which has a mount table of its own.
  const std::string dir = testenv::make_temp_dir("full");
  applogger::destroy_instance();  // the child starts its own writer thread
  TESTENV_IN_CHILD(testenv::in_child([&] {
    testenv::tmpfs_mount fs(dir + "/fs");
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    const std::string path = fs.dir() + "/log.txt";
    asynclogwriter w;
    ASSERT_TRUE(w.open_file(path));
    // Fill the file system: no byte of the next batch fits.
    {
      // Large chunks fill the space quickly and single bytes use up the remainder. Without the
      // second loop, nearly 64 KiB could stay free and some of the lost lines would fit.
      rawfile filler;
      ASSERT_TRUE(filler.open(fs.dir() + "/filler", 1, 5, 3));
      const std::string chunk(1 << 16, 'f');
      while (filler.write(chunk.data(), chunk.size())) {
      }
      const std::string byte(1, 'f');
      while (filler.write(byte.data(), 1)) {
      }
      // Must be closed before the unlink below, because the space of a deleted file is given back
      // only once nothing has it open.
      filler.close();
    }
    for (int i = 0; i < 200; ++i) w.push("lost line " + std::to_string(i));
    w.flush();
    EXPECT_EQ(size_of(path), 0);
    ASSERT_EQ(::unlink((fs.dir() + "/filler").c_str()), 0);
    // The failed batch is not kept for another try, so the file ends up with just this line.
    w.push("after");
    w.flush();
    EXPECT_EQ(testenv::read_file(path), "after\n");
  }));
}

// Mode 0 discards what is pushed, 1 is the console and 2 a file. What a failed open_file leaves
// depends on the mode before it: from the console the writer stays at 1, from an open file it
// falls to 0 and forgets the path. A later open that succeeds brings it back.
TEST(LogWriter, ModesAndOpenFailures) {
  const std::string dir = testenv::make_temp_dir("mode");
  asynclogwriter w;
  EXPECT_EQ(w.mode(), 0);
  w.push("dropped in mode 0");
  w.use_console();
  EXPECT_EQ(w.mode(), 1);
  testing::internal::CaptureStdout();
  w.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_FALSE(w.open_file(dir + "/missing/log.txt"));
  EXPECT_EQ(w.mode(), 1);  // still on the console
  ASSERT_TRUE(w.open_file(dir + "/log.txt"));
  EXPECT_EQ(w.path(), dir + "/log.txt");
  EXPECT_FALSE(w.open_file(dir + "/missing/log.txt"));
  EXPECT_EQ(w.mode(), 0);  // a file was open before: silent now
  EXPECT_EQ(w.path(), "");

  // The file is only ever appended to.
  ASSERT_TRUE(testenv::write_file(dir + "/kept.txt", "old\n"));
  ASSERT_TRUE(w.open_file(dir + "/kept.txt"));
  w.push("new");
  w.flush();
  EXPECT_EQ(testenv::read_file(dir + "/kept.txt"), "old\nnew\n");
}

TEST(LogWriter, TheThreadWritesQueuedLinesAndStopsCleanly) {
  const std::string dir = testenv::make_temp_dir("thr");
  asynclogwriter w;
  ASSERT_TRUE(w.open_file(dir + "/log.txt"));
  w.start();
  w.push("one");
  ASSERT_TRUE(testenv::wait_until([&] { return contains(dir + "/log.txt", "one\n"); }));
  // Pushed without waiting: stop_and_join has to write what is still queued before it resets mode
  // and path.
  w.push("two");
  w.stop_and_join();
  EXPECT_EQ(testenv::read_file(dir + "/log.txt"), "one\ntwo\n");
  EXPECT_EQ(w.mode(), 0);
  EXPECT_EQ(w.path(), "");
}

TEST_F(AppLogger, TheWriterThreadRotatesALogAboveTheLimit) {
  make_sized(path, kLimit + 1);
  applogger::instance()->set_file(path);
  applogger::instance()->log("pushes it over", 2, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return size_of(dir + "/log_archive_1.txt") > static_cast<long long>(kLimit); }));
  // Logged only once the archive is there; earlier, this line could join the first batch and be
  // rotated away with it.
  applogger::instance()->log("into the new file", 2, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return contains(path, "into the new file"); }));
  EXPECT_LT(size_of(path), 200);
}
