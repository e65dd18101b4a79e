/*
 * Saves shell links and loads them back, and checks that missing files, files of another format
 * and unreachable folders are refused.
 */
#include <gtest/gtest.h>

#include "oscompat/shelllink.h"
#include "testenv.h"

using namespace oscompat;

TEST(ShellLink, RoundTripKeepsEveryField) {
  std::string dir = testenv::make_temp_dir();
  // The line feed and the backslash in the description must come back unchanged.
  shelllink::link in{"/data/Sync folder", "line one\nline\\two", "/opt/icon.png", 3};
  ASSERT_TRUE(shelllink::save(dir + "/a.lnk", in));
  shelllink::link out;
  ASSERT_TRUE(shelllink::load(dir + "/a.lnk", out));
  EXPECT_EQ(out.target, in.target);
  EXPECT_EQ(out.description, in.description);
  EXPECT_EQ(out.icon_file, in.icon_file);
  EXPECT_EQ(out.icon_index, 3);
}

TEST(ShellLink, MissingOrForeignFilesDoNotLoad) {
  std::string dir = testenv::make_temp_dir();
  shelllink::link out;
  EXPECT_FALSE(shelllink::load(dir + "/missing.lnk", out));
  ASSERT_TRUE(testenv::write_file(dir + "/other.lnk", "not a link\n"));
  EXPECT_FALSE(shelllink::load(dir + "/other.lnk", out));
  // Saving does not create the folders leading to the file.
  EXPECT_FALSE(shelllink::save(dir + "/no/such/folder/x.lnk", shelllink::link{}));
}
