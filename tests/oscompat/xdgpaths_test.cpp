/*
 * Checks where the XDG folders resolve and how private directories are made, working on real
 * environment variables and real files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "oscompat/xdgpaths.h"
#include "testenv.h"

TEST(XdgPaths, FoldersFollowTheEnvironment) {
  EXPECT_EQ(oscompat::app_data_dir(), std::string(std::getenv("XDG_DATA_HOME")) + "/QueltDadaz");
  EXPECT_EQ(oscompat::app_temp_dir(), std::string(std::getenv("XDG_CACHE_HOME")) + "/QueltDadaz/tmp");
  EXPECT_EQ(oscompat::app_config_dir(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/QueltDadaz");
}

TEST(XdgPaths, RelativeXdgValueIsIgnored) {
  // Copied before setenv, since the pointer from getenv may not outlive the change; the old value
  // is put back for later tests.
  std::string saved = std::getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", "relative/path", 1);
  EXPECT_EQ(oscompat::xdg_data_home(), std::string(std::getenv("HOME")) + "/.local/share");
  setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(XdgPaths, EnsurePrivateDirCreatesParentsWithMode0700) {
  std::string base = testenv::make_temp_dir();
  std::string deep = base + "/a/b/c";
  ASSERT_TRUE(oscompat::ensure_private_dir(deep));
  struct stat st {};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  testenv::write_file(base + "/file", "x");
  // An existing regular file does not pass for a directory.
  EXPECT_FALSE(oscompat::ensure_private_dir(base + "/file"));
}

TEST(XdgPaths, RuntimeDirIsPrivate) {
  std::string dir = oscompat::runtime_dir();
  ASSERT_FALSE(dir.empty());
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Masks the group and other bits; the owner's are left open.
  EXPECT_EQ(st.st_mode & 077, 0u);
}
