/*
 * Runs rawfile against real files, each test in its own temporary directory. open takes a path and
 * three numeric codes, for access, sharing and disposition; read, write and seek then work on one
 * shared file position. A result arrives on several channels at once: the return value, the failed
 * and eof() flags, and a byte count, so the tests check them together. Counts are often preset to
 * odd values to show whether a call wrote them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/rawfile.h"
#include "oscompat/sharedopen.h"
#include "testenv.h"

namespace {
// Any stat failure counts as absent, not only a missing file.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

TEST(RawFile, EmptyFileReadsAsEndOfFile) {
  const std::string path = testenv::make_temp_dir() + "/empty";
  ASSERT_TRUE(testenv::write_file(path, ""));
  rawfile f;
  ASSERT_TRUE(f.open(path, 0, 4, 0));
  char buf[16];
  // Starts at 99 so that the 0 expected below can only come from read itself.
  std::uint64_t count = 99;
  EXPECT_FALSE(f.read(buf, sizeof buf, &count));
  EXPECT_TRUE(f.eof());
  EXPECT_FALSE(f.failed);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(f.close());
}

TEST(RawFile, ReadLoopToTheExactEnd) {
  const std::string path = testenv::make_temp_dir() + "/eight";
  ASSERT_TRUE(testenv::write_file(path, "abcdefgh"));
  rawfile f;
  ASSERT_TRUE(f.open(path, 0, 4, 0));
  char buf[4];
  std::uint64_t count = 0;
  EXPECT_TRUE(f.read(buf, 4, &count));
  EXPECT_EQ(std::string(buf, count), "abcd");
  // Asking for 0 bytes in the middle of the file also reads as end of file.
  EXPECT_FALSE(f.read(buf, 0, &count));
  EXPECT_TRUE(f.eof());
  EXPECT_TRUE(f.read(buf, 4, &count));
  EXPECT_EQ(std::string(buf, count), "efgh");
  // A read that stops exactly at the last byte is a plain success. Only the next one, which gets
  // no bytes, raises eof, so a read loop ends with eof set and failed clear.
  EXPECT_FALSE(f.eof());
  EXPECT_FALSE(f.read(buf, 4, &count));
  EXPECT_TRUE(f.eof());
  EXPECT_FALSE(f.failed);
  f.close();
}

TEST(RawFile, OnlyTheLow32BitsOfTheSizeCount) {
  const std::string path = testenv::make_temp_dir() + "/f";
  ASSERT_TRUE(testenv::write_file(path, "abcdef"));
  rawfile f;
  ASSERT_TRUE(f.open(path, 0, 4, 0));
  char buf[8];
  std::uint64_t count = 0;
  // 2^32 + 3 keeps only its low 32 bits, 3. The file holds 6 bytes, so a size used whole would
  // give a count of 6.
  EXPECT_TRUE(f.read(buf, (1ull << 32) | 3u, &count));
  EXPECT_EQ(count, 3u);
  f.close();
}

TEST(RawFile, InvalidCodesFailWithoutTouchingTheDisk) {
  const std::string path = testenv::make_temp_dir() + "/never";
  // Each row breaks one code and keeps the other two valid. Four rows carry disposition 1, open
  // always, which would create the file if the codes were checked after opening.
  const int bad[][3] = {{3, 0, 1}, {-1, 0, 1}, {1, 6, 1}, {1, -1, 1}, {1, 0, 4}, {1, 0, -1}};
  for (const auto& b : bad) {
    rawfile f;
    EXPECT_FALSE(f.open(path, b[0], b[1], b[2]));
    EXPECT_TRUE(f.failed);
    EXPECT_FALSE(f.is_open());
  }
  EXPECT_FALSE(exists(path));
}

TEST(RawFile, NullBufferFailsWithFlagsClear) {
  const std::string path = testenv::make_temp_dir() + "/f";
  rawfile f;
  EXPECT_FALSE(f.open(path, 0, 4, 0));  // missing file
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(errno, ENOENT);
  std::uint64_t count = 7;
  // The failed open left failed set, so this also shows that a null buffer clears the flags while
  // leaving count at 7.
  EXPECT_FALSE(f.read(nullptr, 4, &count));
  EXPECT_FALSE(f.failed);
  EXPECT_FALSE(f.eof());
  EXPECT_EQ(count, 7u);
  EXPECT_FALSE(f.write(nullptr, 4, &count));
  EXPECT_FALSE(f.failed);
  // Without an open file: count 0 and failed.
  char buf[4];
  EXPECT_FALSE(f.read(buf, 4, &count));
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(count, 0u);
}

TEST(RawFile, DispositionsAndSeek) {
  const std::string dir = testenv::make_temp_dir();
  const std::string path = dir + "/d";
  rawfile f;
  EXPECT_FALSE(f.open(path, 1, 5, 0));  // open existing: missing
  ASSERT_TRUE(f.open(path, 2, 5, 2));   // create new
  EXPECT_FALSE(f.failed);
  EXPECT_TRUE(f.write("hello", 5));
  // The write left the position at 5, where a read would meet the end of the file. The second
  // argument picks the base: 0 the start, 1 the current position, 2 the end.
  ASSERT_TRUE(f.seek(0, 0));
  char buf[8];
  std::uint64_t count = 0;
  ASSERT_TRUE(f.read(buf, 8, &count));
  EXPECT_EQ(std::string(buf, count), "hello");
  // Offset 5 - 2 = 3 leaves "lo".
  ASSERT_TRUE(f.seek(-2, 2));
  ASSERT_TRUE(f.read(buf, 8, &count));
  EXPECT_EQ(std::string(buf, count), "lo");
  // 5 - 4 = 1, then one step on from there gives offset 2, the first 'l' of "hello".
  ASSERT_TRUE(f.seek(-4, 2));
  ASSERT_TRUE(f.seek(1, 1));
  ASSERT_TRUE(f.read(buf, 1, &count));
  EXPECT_EQ(buf[0], 'l');
  EXPECT_FALSE(f.seek(0, 3));
  EXPECT_TRUE(f.failed);
  EXPECT_FALSE(f.seek(-100, 0));
  EXPECT_TRUE(f.failed);
  ASSERT_TRUE(f.seek(0, 0));
  EXPECT_FALSE(f.failed);  // a success clears the flags again
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.close());

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(f.open(path, 1, 5, 2));  // create new: exists
  ASSERT_TRUE(f.open(path, 1, 5, 1));   // open always keeps the content
  f.close();
  EXPECT_EQ(testenv::read_file(path), "hello");
  ASSERT_TRUE(f.open(path, 1, 5, 3));  // create always empties it
  f.close();
  EXPECT_EQ(testenv::read_file(path), "");
  EXPECT_FALSE(f.open(dir, 0, 4, 0));  // a folder is not a file
  EXPECT_TRUE(f.failed);
}

TEST(RawFile, LogFileSharingLetsReadersIn) {
  const std::string path = testenv::make_temp_dir() + "/log.txt";
  rawfile log;
  ASSERT_TRUE(log.open(path, 1, 0, 1));
  ASSERT_TRUE(log.write("line\n", 5));

  rawfile reader;  // the hashing mode: read, share everything
  // Sharing is judged both ways: the log allows readers, and this reader must in turn allow the
  // log's writing.
  ASSERT_TRUE(reader.open(path, 0, 4, 0));
  char buf[8];
  std::uint64_t count = 0;
  ASSERT_TRUE(reader.read(buf, 8, &count));
  EXPECT_EQ(std::string(buf, count), "line\n");
  reader.close();

  rawfile other;
  EXPECT_FALSE(other.open(path, 1, 4, 1));  // a second writer: the log shares reading only
  EXPECT_EQ(errno, oscompat::kSharingViolation);
  EXPECT_FALSE(other.open(path, 0, 5, 0));  // whole-file read shares nothing, but the log writes
  // The sharing check has to come before the truncation, or a refused open would already have
  // wiped the log.
  EXPECT_FALSE(other.open(path, 1, 5, 3));  // a refused create-always open empties nothing
  EXPECT_EQ(testenv::read_file(path), "line\n");
  log.close();
  ASSERT_TRUE(other.open(path, 1, 5, 3));
  other.close();
  EXPECT_EQ(testenv::read_file(path), "");
}

TEST(RawFile, DestroyingOrResettingAnOpenRecordReleasesTheFile) {
  const std::string path = testenv::make_temp_dir() + "/f";
  {
    // Sharing code 5 shares nothing, so a handle left open by any step here would make the next
    // open fail.
    rawfile f;
    ASSERT_TRUE(f.open(path, 1, 5, 1));
  }
  rawfile g;
  ASSERT_TRUE(g.open(path, 1, 5, 1));
  g.init();
  EXPECT_FALSE(g.is_open());
  ASSERT_TRUE(g.open(path, 1, 5, 1));
  // The old handle has to go before the new one is requested, otherwise the record would be
  // refused by its own exclusive hold.
  ASSERT_TRUE(g.open(path, 1, 5, 1));  // reopening the same record replaces its handle
  rawfile moved(std::move(g));
  EXPECT_FALSE(g.is_open());
  EXPECT_TRUE(moved.close());
  rawfile h;
  EXPECT_TRUE(h.open(path, 1, 5, 1));
  h.close();
}

// A write cut short by the file-size limit (as by a full disk) fails with the count written.
TEST(RawFile, ShortWriteIsAFailure) {
  const std::string path = testenv::make_temp_dir() + "/short";
  // The size limit applies to a whole process, so a child takes it. The child leaves through
  // _exit, which skips the exit handlers inherited from the test program, and its code, 10 to 13,
  // tells which check failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With a limit of 7 bytes, 7 of the 10 are written and the rest is refused. SIGXFSZ must be
    // ignored first, since by default it kills the process instead of letting write report an
    // error.
    struct rlimit lim {7, 7};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    rawfile f;
    if (!f.open(path, 1, 5, 3)) ::_exit(10);
    std::uint64_t count = 0;
    const bool ok = f.write("0123456789", 10, &count);
    if (ok) ::_exit(11);
    if (!f.failed) ::_exit(12);
    if (count != 7) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testenv::read_file(path), "0123456");
}
