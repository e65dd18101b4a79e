#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "../common/childrun.h"
#include "../common/testenv.h"
#include "fs/lockstates.h"
#include "fs/rawfile.h"
#include "locks/lockregistry.h"
#include "oscompat/sharedopen.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

std::string make_file(const std::string& dir, const std::string& name, mode_t mode = 0640) {
  const std::string path = dir + "/" + name;
  testenv::write_file(path, "content");
  ::chmod(path.c_str(), mode);
  return path;
}

// What a separate process may do with the file: bit 0 open for reading, bit 1 open for
// writing, bit 2 take a shared flock.
int what_another_process_can_do(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int can = 0;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      can |= 1;
      if (::flock(fd, LOCK_SH | LOCK_NB) == 0) can |= 4;
      ::close(fd);
    }
    fd = ::open(path.c_str(), O_WRONLY);
    if (fd >= 0) {
      can |= 2;
      ::close(fd);
    }
    ::_exit(can);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct LockRegistry : ::testing::Test {
  void SetUp() override { dir = testenv::make_temp_dir("locks"); }
  void TearDown() override { lockregistry::drop_instance(); }
  std::string dir;
};

}  // namespace

TEST_F(LockRegistry, states_owners_and_refused_second_records) {
  lockregistry* reg = lockregistry::get_instance();
  const std::string mine = make_file(dir, "mine.txt");
  const std::string theirs = make_file(dir, "theirs.txt");

  EXPECT_TRUE(reg->add_lock(mine, Own, "", false));
  EXPECT_TRUE(reg->add_lock(theirs, OtherUser, "Grace", true));
  // A second record of any kind is refused and leaves the first as it was.
  EXPECT_FALSE(reg->add_lock(mine, OtherUser, "Someone", false));

  std::string owner = "untouched";
  EXPECT_EQ(reg->get_lock_owner(mine, owner), 2);
  EXPECT_EQ(owner, "untouched");
  EXPECT_EQ(reg->get_lock_owner(theirs, owner), 3);
  EXPECT_EQ(owner, "Grace");
  EXPECT_EQ(reg->get_lock_state(dir + "/other.txt"), 1);
  // "\" is an ordinary character of a Linux name: it never stands for "/".
  EXPECT_EQ(reg->get_lock_state(dir + "\\mine.txt"), 1);

  // Missing file: kept without a handle unless the caller needs one.
  EXPECT_FALSE(reg->add_lock(dir + "/gone.txt", OtherUser, "Grace", true));
  EXPECT_EQ(reg->get_lock_state(dir + "/gone.txt"), 1);
  EXPECT_TRUE(reg->add_lock(dir + "/gone.txt", OtherUser, "Grace", false));
  EXPECT_EQ(reg->get_lock_state(dir + "/gone.txt"), 3);

  EXPECT_TRUE(reg->remove_lock(theirs));
  EXPECT_FALSE(reg->remove_lock(theirs));
  EXPECT_EQ(mode_of(theirs), 0640u);

  // What the lower libraries are handed reaches the registry while it exists, and no lock after.
  EXPECT_THROW(lock_states::use(nullptr), std::invalid_argument);
  lock_states::use(&lockregistry::lock_states());
  EXPECT_EQ(lock_states::state(mine), 2);
  EXPECT_TRUE(lock_states::remove_lock(mine));
  EXPECT_EQ(lock_states::state(mine), 1);
  lockregistry::drop_instance();
  EXPECT_EQ(lock_states::state(dir + "/gone.txt"), 1);
  EXPECT_TRUE(lock_states::remove_lock(dir + "/gone.txt"));
  EXPECT_EQ(lockregistry::existing(), nullptr) << "an answer made no registry";
}

TEST_F(LockRegistry, kept_handle_lowers_the_mode_and_gives_it_back_around_the_engines_own_access) {
  lockregistry* reg = lockregistry::get_instance();
  const std::string shut = make_file(dir, "shut.txt", 0640);
  const std::string readable = make_file(dir, "readable.txt", 0604);
  const std::string own = make_file(dir, "own.txt", 0640);

  ASSERT_TRUE(reg->add_lock(shut, OtherUser, "Grace", true));
  reg->set_share_mode(0);
  ASSERT_TRUE(reg->add_lock(readable, OtherUser, "Grace", true));
  ASSERT_TRUE(reg->add_lock(own, Own, "", true));
  EXPECT_EQ(mode_of(shut), 0000u);
  EXPECT_EQ(mode_of(readable), 0444u);
  EXPECT_EQ(mode_of(own), 0640u);

  // The program's own opens meet the share mode.
  rawfile f;
  EXPECT_FALSE(f.open(shut, 0, 4, 0));
  EXPECT_EQ(errno, oscompat::kSharingViolation);
  EXPECT_TRUE(f.open(readable, 0, 4, 0));
  f.close();

  // A download closes the kept handle first, and reopens it once the file is in place.
  EXPECT_TRUE(reg->toggle_handle(shut, true));
  EXPECT_EQ(mode_of(shut), 0640u);
  EXPECT_TRUE(f.open(shut, 2, 4, 0));
  f.close();
  lock_states::use(&lockregistry::lock_states());
  lock_states::toggle_handle(shut, false);
  EXPECT_EQ(mode_of(shut), 0444u);  // reopened with the share flag of now: reading shared
  EXPECT_FALSE(reg->toggle_handle(own, true));
  EXPECT_FALSE(reg->toggle_handle(dir + "/none.txt", true));

  reg->toggle_handles_under(dir, true);
  EXPECT_EQ(mode_of(shut), 0640u);
  EXPECT_EQ(mode_of(readable), 0604u);
  reg->toggle_handles_under(dir, false);
  EXPECT_EQ(mode_of(readable), 0444u);

  reg->release_all();
  EXPECT_EQ(mode_of(shut), 0640u);
  EXPECT_EQ(mode_of(readable), 0604u);
  EXPECT_EQ(reg->get_lock_state(shut), 1);
  EXPECT_TRUE(reg->add_lock(shut, Own, "", true));  // usable after the release
  EXPECT_FALSE(::access(lockregistry::journal_path().c_str(), F_OK) == 0);
}

TEST_F(LockRegistry, moving_and_removing_a_folder_carries_its_records) {
  lockregistry* reg = lockregistry::get_instance();
  ASSERT_EQ(::mkdir((dir + "/A").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/AB").c_str(), 0755), 0);
  const std::string x = make_file(dir + "/A", "x.txt");
  const std::string y = make_file(dir + "/AB", "y.txt");
  ASSERT_TRUE(reg->add_lock(x, OtherUser, "Grace", true));
  ASSERT_TRUE(reg->add_lock(dir + "/A/own.txt", Own, "", false));
  ASSERT_TRUE(reg->add_lock(y, OtherUser, "Grace", true));

  // The folder moves on disk first; the kept handle is reopened at the new place.
  reg->toggle_handles_under(dir + "/A", true);
  ASSERT_EQ(::rename((dir + "/A").c_str(), (dir + "/B").c_str()), 0);
  reg->move_locks_under(dir + "/A", dir + "/B/");
  EXPECT_EQ(reg->get_lock_state(dir + "/A/x.txt"), 1);
  EXPECT_EQ(reg->get_lock_state(dir + "/B/x.txt"), 3);
  EXPECT_EQ(reg->get_lock_state(dir + "/B/own.txt"), 2);
  EXPECT_EQ(mode_of(dir + "/B/x.txt"), 0000u);
  EXPECT_EQ(reg->get_lock_state(y), 3);  // "AB" is not inside "A"

  reg->remove_locks_under(dir + "/B");
  EXPECT_EQ(reg->get_lock_state(dir + "/B/x.txt"), 1);
  EXPECT_EQ(reg->get_lock_state(dir + "/B/own.txt"), 1);
  EXPECT_EQ(mode_of(dir + "/B/x.txt"), 0640u);
  EXPECT_EQ(reg->get_lock_state(y), 3);
}

TEST(LockRegistryProcesses, another_process_cannot_write_a_file_locked_by_another_user) {
  TESTENV_IN_CHILD(testenv::as_unprivileged([](const std::string& dir) {
    lockregistry* reg = lockregistry::get_instance();
    const std::string shut = make_file(dir, "shut.txt", 0644);
    const std::string readable = make_file(dir, "readable.txt", 0644);
    ASSERT_EQ(what_another_process_can_do(shut), 1 | 2 | 4);

    ASSERT_TRUE(reg->add_lock(shut, OtherUser, "Grace", true));
    EXPECT_EQ(what_another_process_can_do(shut), 0);
    reg->set_share_mode(0);  // the platform's lock_read feature is off: reading stays allowed
    ASSERT_TRUE(reg->add_lock(readable, OtherUser, "Grace", true));
    EXPECT_EQ(what_another_process_can_do(readable), 1 | 4);

    ASSERT_TRUE(reg->remove_lock(shut));
    ASSERT_TRUE(reg->remove_lock(readable));
    EXPECT_EQ(what_another_process_can_do(shut), 1 | 2 | 4);
    EXPECT_EQ(what_another_process_can_do(readable), 1 | 2 | 4);
    lockregistry::drop_instance();
  }));
}

TEST(LockRegistryProcesses, the_start_after_a_crash_gives_the_lowered_modes_back) {
  const std::string dir = testenv::make_temp_dir("crash");
  const std::string shut = make_file(dir, "shut.txt", 0640);
  const std::string changed = make_file(dir, "changed.txt", 0640);
  // A run that ends without releasing its locks.
  TESTENV_IN_CHILD(testenv::in_child([&] {
    lockregistry* reg = lockregistry::get_instance();
    ASSERT_TRUE(reg->add_lock(changed, OtherUser, "Grace", true));
    ASSERT_TRUE(reg->add_lock(shut, OtherUser, "Grace", true));  // the last one too
    ::_exit(0);
  }));
  ASSERT_EQ(mode_of(shut), 0000u);
  ::chmod(changed.c_str(), 0600);  // changed by hand since: left as it is
  lockregistry::get_instance();
  EXPECT_EQ(mode_of(shut), 0640u);
  EXPECT_EQ(mode_of(changed), 0600u);
  lockregistry::drop_instance();
}
