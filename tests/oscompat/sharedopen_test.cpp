/*
 * Checks that opens of one file obey the Windows sharing rules, both within a process and between
 * processes. The tests open a file with access and share codes, try a second open or ask
 * share_allows, and expect kSharingViolation in errno where the two disagree. For the case between
 * processes, open_in_child starts this same program again with only SharedOpenChild.OpenOnce
 * selected. The path and share code travel in environment variables, and the answer comes back in
 * a ".result" file beside the tested one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "oscompat/sharedopen.h"
#include "testenv.h"

extern char** environ;

using namespace oscompat;

TEST(SharedOpen, WindowsSharingRulesInOneProcess) {
  const std::string path = testenv::make_temp_dir() + "/f";
  ASSERT_TRUE(testenv::write_file(path, "x"));
  const unsigned all = kShareRead | kShareWrite | kShareDelete;
  // a1 and s1 are the first open's access and sharing, a2 and s2 the second's. Both directions
  // must fit: a2 within s1, and a1 within s2. In the last row reading fits the second's kShareRead
  // and writing fits the first's kShareWrite, so it succeeds although neither shares its own kind
  // of access.
  const struct {
    unsigned a1, s1, a2, s2;
    bool ok;
  } cases[] = {
      {kAccessRead, kShareRead, kAccessRead, all, true},
      {kAccessRead, kShareRead, kAccessWrite, all, false},
      {kAccessWrite, kShareRead, kAccessRead, all, true},
      {kAccessWrite, kShareRead, kAccessRead, kShareRead, false},  // the second must share writing
      {kAccessRead, 0, kAccessRead, all, false},
      {kAccessRead | kAccessWrite, all, kAccessRead | kAccessWrite, all, true},
      {kAccessRead, kShareWrite, kAccessWrite, kShareRead, true},
  };
  for (const auto& c : cases) {
    const int fd1 = open_shared(path, c.a1, c.s1, disposition::open_existing);
    ASSERT_GE(fd1, 0);
    const int fd2 = open_shared(path, c.a2, c.s2, disposition::open_existing);
    EXPECT_EQ(fd2 >= 0, c.ok) << c.a1 << "/" << c.s1 << " then " << c.a2 << "/" << c.s2;
    if (fd2 >= 0)
      close_shared(fd2);
    else
      EXPECT_EQ(errno, kSharingViolation);
    // The first open must end before the next row, which uses the same path, or its share codes
    // would still count there.
    close_shared(fd1);
  }
}

TEST(SharedOpen, DeleteIsAllowedOnlyWhenEveryOpenSharesIt) {
  const std::string path = testenv::make_temp_dir() + "/f";
  ASSERT_TRUE(testenv::write_file(path, "x"));
  EXPECT_TRUE(share_allows(path, kAccessDelete));
  const int fd = open_shared(path, kAccessRead, kShareRead | kShareWrite, disposition::open_existing);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(share_allows(path, kAccessDelete));
  EXPECT_TRUE(share_allows(path, kAccessRead));
  close_shared(fd);
  EXPECT_TRUE(share_allows(path, kAccessDelete));
  // A path that does not exist has no open to object, so the answer is yes.
  EXPECT_TRUE(share_allows(path + ".missing", kAccessDelete));
}

// Run in a child process started by the next test: one open with the given codes, the
// outcome written beside the file.
TEST(SharedOpenChild, OpenOnce) {
  // In an ordinary run the variable is not set and this test skips itself.
  const char* path = std::getenv("QUELT_SHARE_CHILD_PATH");
  if (!path) GTEST_SKIP() << "only run as a child";
  const unsigned share = static_cast<unsigned>(std::atoi(std::getenv("QUELT_SHARE_CHILD_SHARE")));
  const int fd = open_shared(path, kAccessRead, share, disposition::open_existing);
  const std::string result = fd >= 0 ? "ok" : (errno == kSharingViolation ? "busy" : "error");
  if (fd >= 0) close_shared(fd);
  ASSERT_TRUE(testenv::write_file(std::string(path) + ".result", result));
}

namespace {
// Returns "ok", "busy" or "error" as the child wrote it, or "spawn failed" when no child could be
// started.
std::string open_in_child(const std::string& path, unsigned share) {
  const std::string exe = "/proc/self/exe";
  std::vector<std::string> args = {exe, "--gtest_filter=SharedOpenChild.OpenOnce"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // The variables go only into the child's copy of the environment, so OpenOnce still skips itself
  // in this process.
  env.push_back("QUELT_SHARE_CHILD_PATH=" + path);
  env.push_back("QUELT_SHARE_CHILD_SHARE=" + std::to_string(share));
  // These hold pointers into args and env, which must not change until the spawn is done.
  // posix_spawn finds the end of each list by its null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::unlink((path + ".result").c_str());
  // Keeps the child's own test report out of this program's standard output.
  posix_spawn_file_actions_t quiet;
  ::posix_spawn_file_actions_init(&quiet);
  ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return "spawn failed";
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after the child has ended. The old result was unlinked before the start, so a child
  // that dies early cannot pass off an earlier answer as its own.
  return testenv::read_file(path + ".result");
}
}  // namespace

TEST(SharedOpen, AnOpenThatSharesNothingKeepsOtherProcessesOut) {
  const std::string path = testenv::make_temp_dir() + "/f";
  ASSERT_TRUE(testenv::write_file(path, "x"));
  const unsigned all = kShareRead | kShareWrite | kShareDelete;

  // The holder writes and shares reading. A child that reads and shares everything fits; one that
  // shares nothing objects to the holder's writing and gets "busy".
  const int shared = open_shared(path, kAccessWrite, kShareRead, disposition::open_existing);
  ASSERT_GE(shared, 0);
  EXPECT_EQ(open_in_child(path, all), "ok");
  EXPECT_EQ(open_in_child(path, 0), "busy");
  close_shared(shared);

  // With share code 0 even a reader that shares everything is kept out, until the close below lets
  // a child open the file with 0 itself.
  const int exclusive = open_shared(path, kAccessRead, 0, disposition::open_existing);
  ASSERT_GE(exclusive, 0);
  EXPECT_EQ(open_in_child(path, all), "busy");
  close_shared(exclusive);
  EXPECT_EQ(open_in_child(path, 0), "ok");
}
