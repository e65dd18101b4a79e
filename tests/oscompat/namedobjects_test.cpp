/*
 * Checks named mutexes and named shared memory that processes find by name. Handles are opened on
 * a name in one process, in several threads or in a forked child, and the tests watch what the
 * others see. An object lives as long as someone holds it open: the last close, or the death of
 * its process, makes the name free again. Children report through their exit code, since a gtest
 * failure in them would not reach the parent. Names are made before the fork so that both sides
 * use the same one.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "oscompat/namedmutex.h"
#include "oscompat/sharedmemory.h"
#include "testenv.h"

using oscompat::named_mutex;
using oscompat::shared_memory;

namespace {

// The process id keeps parallel test runs apart and the counter keeps names within one run apart.
// The counter isn't guarded, so call this from the main thread only.
std::string unique_name(const std::string& hint) {
  static int n = 0;
  return "Test_" + hint + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
}

// Turns the child's end into one number: its exit code, 100 plus the signal if it was killed
// (signal 9 gives 109), or -1 if waiting failed. The steps in the children exit with different
// small codes, so the number tells which one failed.
int wait_child(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(NamedMutex, ExistsWhileAHandleIsOpen) {
  std::string name = unique_name("exists");
  named_mutex probe;
  EXPECT_EQ(probe.open(name), named_mutex::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(named_mutex::exists(name));
  {
    named_mutex a;
    // Set to the opposite of what is expected, so the check shows that create really wrote it.
    bool existed = true;
    ASSERT_EQ(a.create(name, false, &existed), named_mutex::ERROR_SUCCESS);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(named_mutex::exists(name));
    named_mutex b;
    ASSERT_EQ(b.create(name, false, &existed), named_mutex::ERROR_SUCCESS);
    EXPECT_TRUE(existed);
    named_mutex c;
    EXPECT_EQ(c.open(name), named_mutex::ERROR_SUCCESS);
  }
  // The three handles closed at the end of the block, and the name went with the last one.
  EXPECT_FALSE(named_mutex::exists(name));
  EXPECT_EQ(probe.open(name), named_mutex::ERROR_FILE_NOT_FOUND);
}

TEST(NamedMutex, NamesWithSeparatorsWork) {
  // Backslash and slash can't be used as they stand in the name of a file or a shared memory
  // object, yet callers may pass both.
  std::string name = "Global\\" + unique_name("sep") + "/x";
  named_mutex a;
  ASSERT_EQ(a.create(name, true), named_mutex::ERROR_SUCCESS);
  EXPECT_TRUE(named_mutex::exists(name));
  EXPECT_FALSE(named_mutex::exists("Global\\other"));
}

TEST(NamedMutex, InitialOwnerHoldsItUntilRelease) {
  std::string name = unique_name("owner");
  named_mutex a;
  ASSERT_EQ(a.create(name, true), named_mutex::ERROR_SUCCESS);
  named_mutex b;
  ASSERT_EQ(b.open(name), named_mutex::ERROR_SUCCESS);
  // Both handles are used by the same thread, and b still has to wait: ownership taken through a
  // isn't shared with another handle.
  EXPECT_EQ(b.wait(0), named_mutex::WAIT_TIMEOUT);
  EXPECT_EQ(b.wait(30), named_mutex::WAIT_TIMEOUT);
  // An existing mutex is only opened, even when ownership is asked for.
  named_mutex c;
  bool existed = false;
  ASSERT_EQ(c.create(name, true, &existed), named_mutex::ERROR_SUCCESS);
  EXPECT_TRUE(existed);
  EXPECT_EQ(c.wait(0), named_mutex::WAIT_TIMEOUT);

  ASSERT_TRUE(a.release());
  EXPECT_EQ(b.wait(5000), named_mutex::WAIT_OBJECT_0);
  EXPECT_EQ(a.wait(0), named_mutex::WAIT_TIMEOUT);
  ASSERT_TRUE(b.release());
}

// One handle is used from two threads here. The owner may wait again without blocking, but each
// wait needs its own release: two waits, so the count goes 2, 1, 0 and a third release fails.
TEST(NamedMutex, OwnershipIsPerThreadAndRecursive) {
  std::string name = unique_name("thread");
  named_mutex m;
  ASSERT_EQ(m.create(name, false), named_mutex::ERROR_SUCCESS);
  ASSERT_EQ(m.wait(), named_mutex::WAIT_OBJECT_0);
  ASSERT_EQ(m.wait(), named_mutex::WAIT_OBJECT_0);
  std::uint32_t err = 0;
  std::uint32_t other_wait = 0;
  bool other_release = true;
  std::thread t([&] {
    other_release = m.release(&err);
    other_wait = m.wait(20);
  });
  t.join();
  EXPECT_FALSE(other_release);
  EXPECT_EQ(err, named_mutex::ERROR_NOT_OWNER);
  EXPECT_EQ(other_wait, named_mutex::WAIT_TIMEOUT);

  ASSERT_TRUE(m.release());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    if (m.wait(20000) == named_mutex::WAIT_OBJECT_0) {
      got = true;
      // Has to be released in this thread, as the main thread would be refused as not the owner.
      m.release();
    }
  });
  // Still owned once: the waiter can't have it yet.
  ASSERT_TRUE(m.release());
  // Joining before the last check makes sure the waiter has given the mutex back, so the failing
  // release below is due to the main thread not owning it.
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(m.release());
}

TEST(NamedMutex, OwnerProcessDeathLeavesItAbandoned) {
  std::string name = unique_name("abandon");
  // Stays open across the child's death. Without it the name would go with the child and there
  // would be no mutex left to report as abandoned.
  named_mutex keeper;
  ASSERT_EQ(keeper.create(name, false), named_mutex::ERROR_SUCCESS);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    named_mutex m;
    if (m.open(name) != 0) _exit(2);
    if (m.wait(10000) != named_mutex::WAIT_OBJECT_0) _exit(3);
    // _exit runs no destructors, so nothing releases the mutex on the way out.
    _exit(0);  // dies owning it
  }
  ASSERT_EQ(wait_child(pid), 0);
  // An abandoned wait still hands over ownership, which is why a release has to follow.
  EXPECT_EQ(keeper.wait(5000), named_mutex::WAIT_ABANDONED);
  ASSERT_TRUE(keeper.release());
  // A proper release clears the abandonment.
  EXPECT_EQ(keeper.wait(5000), named_mutex::WAIT_OBJECT_0);
  ASSERT_TRUE(keeper.release());
}

TEST(NamedMutex, ReleaseWakesAWaiterInAnotherProcess) {
  std::string name = unique_name("xproc");
  named_mutex owner;
  ASSERT_EQ(owner.create(name, true), named_mutex::ERROR_SUCCESS);
  // The child writes this file after it has seen the mutex taken. The parent releases only then,
  // so the child can't find it free from the start and pass without having met the owner.
  std::string flag = testenv::make_temp_dir("flag") + "/waiting";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    named_mutex m;
    if (m.open(name) != 0) _exit(2);
    if (m.wait(0) != named_mutex::WAIT_TIMEOUT) _exit(3);
    testenv::write_file(flag, "1");
    std::uint32_t rc = m.wait(30000);
    _exit(rc == named_mutex::WAIT_OBJECT_0 ? 0 : 4);
  }
  ASSERT_TRUE(testenv::wait_until([&] { return !testenv::read_file(flag).empty(); }));
  ASSERT_TRUE(owner.release());
  EXPECT_EQ(wait_child(pid), 0);
}

TEST(NamedMutex, SignalSafeReleaseWorksFromAnotherThread) {
  std::string name = unique_name("signal");
  named_mutex owner;
  ASSERT_EQ(owner.create(name, true), named_mutex::ERROR_SUCCESS);
  named_mutex watcher;
  ASSERT_EQ(watcher.open(name), named_mutex::ERROR_SUCCESS);
  // The thread doesn't own the mutex, and a plain release would fail with ERROR_NOT_OWNER. This
  // call skips that check because a signal may arrive on a thread other than the owner.
  std::thread t([&] { owner.release_from_signal_handler(); });
  t.join();
  EXPECT_EQ(watcher.wait(5000), named_mutex::WAIT_OBJECT_0);
  watcher.release();
}

TEST(SharedMemory, CreateOpenAndShare) {
  std::string name = unique_name("shm");
  shared_memory probe;
  EXPECT_EQ(probe.open(name), shared_memory::ERROR_FILE_NOT_FOUND);
  shared_memory a;
  bool existed = true;
  ASSERT_EQ(a.create(name, 16, &existed), shared_memory::ERROR_SUCCESS);
  EXPECT_FALSE(existed);
  EXPECT_EQ(a.size(), 16u);
  unsigned char zero[16] = {}, got[16];
  ASSERT_TRUE(a.read(got, 16));
  EXPECT_EQ(std::memcmp(got, zero, 16), 0);

  shared_memory b;
  ASSERT_EQ(b.create(name, 64, &existed), shared_memory::ERROR_SUCCESS);
  EXPECT_TRUE(existed);
  EXPECT_EQ(b.size(), 16u);  // an existing mapping keeps its size
  // Fifteen characters and the terminator fill the 16 bytes exactly.
  const char msg[] = "0123456789abcde";
  ASSERT_TRUE(a.write(msg, 16));
  ASSERT_TRUE(b.read(got, 16));
  EXPECT_EQ(std::memcmp(got, msg, 16), 0);
  // 16 bytes from offset 1 would end at 17 in a mapping of 16. The write is refused as a whole, as
  // the parent's later compare confirms.
  EXPECT_FALSE(b.write(msg, 16, 1));  // past the end

  // Another process sees and changes the same bytes.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    shared_memory c;
    if (c.open(name) != 0) _exit(2);
    char buf[16];
    if (!c.read(buf, 16) || std::memcmp(buf, msg, 16) != 0) _exit(3);
    if (!c.write("ZZ", 2, 4)) _exit(4);
    _exit(0);
  }
  ASSERT_EQ(wait_child(pid), 0);
  ASSERT_TRUE(a.read(got, 16));
  // The child wrote two bytes at offset 4, so "45" became "ZZ" and the rest is as before.
  EXPECT_EQ(std::memcmp(got, "0123ZZ6789abcde", 16), 0);

  a.close();
  b.close();
  EXPECT_EQ(probe.open(name), shared_memory::ERROR_FILE_NOT_FOUND);
  // Asks the system directly: open could refuse a leftover object that still takes up memory under
  // its name.
  int fd = shm_open(shared_memory::posix_name(name).c_str(), O_RDONLY, 0);
  EXPECT_LT(fd, 0);
  if (fd >= 0) close(fd);
}

TEST(SharedMemory, LeftoversOfADeadProcessAreNotReused) {
  std::string name = unique_name("stale");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    shared_memory m;
    if (m.create(name, 16) != 0) _exit(2);
    if (!m.write("stale-stale-stal", 16)) _exit(3);
    // Leaves the object and its bytes behind under the name, as a crash would.
    _exit(0);  // never closes
  }
  ASSERT_EQ(wait_child(pid), 0);
  shared_memory probe;
  EXPECT_EQ(probe.open(name), shared_memory::ERROR_FILE_NOT_FOUND);
  shared_memory fresh;
  bool existed = true;
  ASSERT_EQ(fresh.create(name, 16, &existed), shared_memory::ERROR_SUCCESS);
  // The old object must be neither joined nor reused: a new user would take the stale bytes for
  // live data, so it starts out as new and zeroed.
  EXPECT_FALSE(existed);
  unsigned char zero[16] = {}, got[16];
  ASSERT_TRUE(fresh.read(got, 16));
  EXPECT_EQ(std::memcmp(got, zero, 16), 0);
}

TEST(SharedMemory, NameCanBeRemovedFromASignalHandler) {
  std::string name = unique_name("unlink");
  shared_memory a;
  ASSERT_EQ(a.create(name, 16), shared_memory::ERROR_SUCCESS);
  ASSERT_TRUE(a.write("keep", 4));
  a.unlink_name_from_signal_handler();
  int fd = shm_open(shared_memory::posix_name(name).c_str(), O_RDONLY, 0);
  EXPECT_LT(fd, 0);
  if (fd >= 0) close(fd);
  char got[4];
  // Unlinking takes away only the name; the memory lasts until the last mapping is gone.
  ASSERT_TRUE(a.read(got, 4));  // the handle keeps its memory
  EXPECT_EQ(std::memcmp(got, "keep", 4), 0);
}

TEST(SharedMemory, ForeignModeIsRefused) {
  std::string name = unique_name("mode");
  shared_memory a;
  ASSERT_EQ(a.create(name, 16), shared_memory::ERROR_SUCCESS);
  int fd = shm_open(shared_memory::posix_name(name).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // Opens the object to other users. The next open refuses it on its mode alone, though the same
  // user owns it, because others could have changed the contents.
  ASSERT_EQ(fchmod(fd, 0666), 0);
  close(fd);
  shared_memory b;
  EXPECT_EQ(b.open(name), shared_memory::ERROR_ACCESS_DENIED);
}
