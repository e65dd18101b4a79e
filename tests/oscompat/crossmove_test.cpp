#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oscompat/crossmove.h"
#include "testenv.h"

using namespace oscompat;

namespace {

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The copies that moves across file systems leave when their process dies go at the next
// start, at any depth; a copy of a running process, names that merely look alike, and links
// (never followed) stay.
TEST(CrossMove, LeftoversOfProcessesNoLongerRunningAreRemoved) {
  const std::string root = testenv::make_temp_dir("task");
  const std::string elsewhere = testenv::make_temp_dir("elsewhere");
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string left = ".qd-move-" + std::to_string(dead) + "-";
  const std::string mine = ".qd-move-" + std::to_string(::getpid()) + "-";
  // A running process other than this one: the parent of the test, or init.
  const std::string running = ".qd-move-" + std::to_string(::getppid() > 1 ? ::getppid() : 1) + "-";
  ASSERT_EQ(::mkdir((root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/a/b").c_str(), 0755), 0);
  for (const std::string& p : {root + "/" + left + "top.bin", root + "/a/b/" + left + "deep.bin",
                               root + "/" + mine + "stale.bin", root + "/" + running + "busy.bin",
                               root + "/.qd-move-x-name", root + "/.qd-move-12", root + "/keep.txt",
                               elsewhere + "/" + left + "outside.bin"})
    ASSERT_TRUE(testenv::write_file(p, "bytes")) << p;
  ASSERT_EQ(::mkdir((root + "/" + left + "Dir").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(root + "/" + left + "Dir/part", "part"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), (root + "/link").c_str()), 0);
  for (const std::string& p : {root + "/" + left + "top.bin", root + "/a/b/" + left + "deep.bin",
                               root + "/" + mine + "stale.bin", root + "/" + running + "busy.bin",
                               elsewhere + "/" + left + "outside.bin", root + "/" + left + "Dir"})
    ASSERT_TRUE(crossmove::mark_as_copy(p)) << p;
  // Named like copies but never made by a move (synchronised from elsewhere), or marked as the
  // copy of another name (a copy renamed into place): no copies.
  ASSERT_TRUE(testenv::write_file(root + "/" + left + "synced.txt", "synced"));
  ASSERT_EQ(::mkdir((root + "/" + left + "SyncedDir").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(root + "/" + left + "renamed.txt", "in place"));
  ASSERT_TRUE(crossmove::mark_as_copy(root + "/" + left + "renamed.txt"));
  ASSERT_EQ(::rename((root + "/" + left + "renamed.txt").c_str(), (root + "/" + left + "moved.txt").c_str()), 0);

  std::vector<std::string> removed = crossmove::remove_leftovers(root);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = {root + "/" + left + "top.bin", root + "/a/b/" + left + "deep.bin",
                                       root + "/" + mine + "stale.bin", root + "/" + left + "Dir"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const std::string& p : expected) EXPECT_FALSE(present(p)) << p;
  for (const std::string& p : {root + "/" + running + "busy.bin", root + "/.qd-move-x-name", root + "/.qd-move-12",
                               root + "/keep.txt", elsewhere + "/" + left + "outside.bin", root + "/" + left + "synced.txt",
                               root + "/" + left + "SyncedDir", root + "/" + left + "moved.txt"})
    EXPECT_TRUE(present(p)) << p;

  EXPECT_TRUE(crossmove::is_own_temporary(mine + "stale.bin"));
  EXPECT_FALSE(crossmove::is_own_temporary(left + "top.bin"));
  EXPECT_FALSE(crossmove::is_own_temporary("stale.bin"));
}
