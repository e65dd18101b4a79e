#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "oscompat/filelocks.h"
#include "testenv.h"

// Another open's flock or record lock counts; the probe itself leaves no lock behind.
TEST(FileLocks, a_lock_of_another_open_is_seen_and_the_probe_takes_none) {
  const std::string path = testenv::make_temp_dir() + "/doc.odt";
  ASSERT_TRUE(testenv::write_file(path, "x"));
  EXPECT_FALSE(oscompat::file_lock_held(path));
  EXPECT_FALSE(oscompat::file_lock_held(path + ".missing"));

  const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  EXPECT_TRUE(oscompat::file_lock_held(path));
  ASSERT_EQ(::flock(holder, LOCK_UN), 0);
  EXPECT_FALSE(oscompat::file_lock_held(path));

  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &record), 0);
  EXPECT_TRUE(oscompat::file_lock_held(path));
  record.l_type = F_UNLCK;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &record), 0);
  EXPECT_FALSE(oscompat::file_lock_held(path));

  // The probe released what it took: an exclusive flock is still to be had.
  EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ::close(holder);
}
