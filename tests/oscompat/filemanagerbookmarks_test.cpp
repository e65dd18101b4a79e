// The navigation-pane stand-in: the file manager's bookmarks file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "oscompat/filemanagerbookmarks.h"
#include "testenv.h"

namespace {

class FileManagerBookmarks : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(oscompat::file_manager_bookmarks_path().c_str()); }
  static std::string file() { return testenv::read_file(oscompat::file_manager_bookmarks_path()); }
};

TEST_F(FileManagerBookmarks, AFolderIsAddedOnceAfterTheLinesThere) {
  // Without the file (and its folder), the first line makes both.
  ASSERT_TRUE(oscompat::add_file_manager_bookmark("/home/ada/Quelt"));
  EXPECT_EQ(file(), "file:///home/ada/Quelt\n");

  // Other lines, labelled or not and without a final newline, stay as they were.
  const std::string kept = "file:///home/ada/Documents\nfile:///srv/music Music\nsftp://host/share";
  ASSERT_TRUE(testenv::write_file(oscompat::file_manager_bookmarks_path(), kept));
  ASSERT_TRUE(oscompat::add_file_manager_bookmark("/home/ada/Quelt/"));
  EXPECT_EQ(file(), kept + "\nfile:///home/ada/Quelt\n");
  // Already there, also with a label of the user's: nothing changes.
  ASSERT_TRUE(testenv::write_file(oscompat::file_manager_bookmarks_path(), kept + "\nfile:///home/ada/Quelt Sync\n"));
  ASSERT_TRUE(oscompat::add_file_manager_bookmark("/home/ada/Quelt"));
  EXPECT_EQ(file(), kept + "\nfile:///home/ada/Quelt Sync\n");
}

TEST_F(FileManagerBookmarks, NamesArePercentEncoded) {
  EXPECT_EQ(oscompat::file_uri("/home/ada/My Files/été#1%"), "file:///home/ada/My%20Files/%C3%A9t%C3%A9%231%25");
  ASSERT_TRUE(oscompat::add_file_manager_bookmark("/home/ada/My Files"));
  EXPECT_EQ(file(), "file:///home/ada/My%20Files\n");
  // A relative path names no folder.
  EXPECT_FALSE(oscompat::add_file_manager_bookmark("Quelt"));
  EXPECT_FALSE(oscompat::add_file_manager_bookmark(""));
}

TEST_F(FileManagerBookmarks, AnUnwritablePlaceFailsAndLeavesTheFile) {
  // The folder of the file is a file: nothing can be written there.
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const std::string blocked = testenv::make_temp_dir("cfg");
  setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
  ASSERT_TRUE(testenv::write_file(blocked + "/gtk-3.0", "not a folder"));
  EXPECT_FALSE(oscompat::add_file_manager_bookmark("/home/ada/Quelt"));
  EXPECT_EQ(testenv::read_file(blocked + "/gtk-3.0"), "not a folder");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

}  // namespace
