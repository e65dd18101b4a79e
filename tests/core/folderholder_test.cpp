/*
 * Checks that a held folder stays where it is while files inside it can still be moved and
 * deleted. Both tests go through the one shared folderholder instance, so what they hold is
 * released again before they end, and a fresh temporary directory keeps their paths apart.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fs/fileoperations.h"
#include "fs/folderholder.h"
#include "testenv.h"

TEST(FolderHolder, HoldTwiceAndRelease) {
  std::string dir = testenv::make_temp_dir();
  const std::string sync = dir + "/Sync";
  ASSERT_EQ(::mkdir(sync.c_str(), 0700), 0);
  auto& holder = folderholder::instance();
  EXPECT_FALSE(holder.release(sync));
  ASSERT_TRUE(holder.hold(sync));
  EXPECT_FALSE(holder.hold(sync));
  // Keys compare byte for byte: a trailing separator or another letter case is another key.
  EXPECT_TRUE(holder.hold(sync + "/"));
  EXPECT_TRUE(holder.release(sync + "/"));
  EXPECT_FALSE(holder.hold(dir + "/missing"));
  // The hold that just failed must leave no entry behind, so there is nothing to release.
  EXPECT_FALSE(holder.release(dir + "/missing"));
  ASSERT_TRUE(holder.release(sync));
  EXPECT_FALSE(holder.release(sync));
}

TEST(FolderHolder, HeldFolderCannotMoveButItsContentCan) {
  std::string dir = testenv::make_temp_dir();
  const std::string sync = dir + "/Sync";
  ASSERT_EQ(::mkdir(sync.c_str(), 0700), 0);
  auto& holder = folderholder::instance();
  ASSERT_TRUE(holder.hold(sync));
  unsigned kind = 0;
  EXPECT_FALSE(genericfilesystem::move(sync, dir + "/Moved", kind));
  EXPECT_EQ(kind, genericfilesystem::move_sharing_violation);
  ASSERT_TRUE(testenv::write_file(sync + "/a.txt", "x"));
  EXPECT_TRUE(genericfilesystem::move(sync + "/a.txt", sync + "/b.txt", kind));
  EXPECT_TRUE(delete_fle_or_folder(sync + "/b.txt", false, false));
  // Both flag combinations are refused during the hold. Writing c.txt afterwards shows that the
  // folder survived, and its text is read back once the released folder has moved.
  EXPECT_FALSE(delete_fle_or_folder(sync, true, true));
  EXPECT_FALSE(delete_fle_or_folder(sync, false, false));
  ASSERT_TRUE(testenv::write_file(sync + "/c.txt", "still here"));
  ASSERT_TRUE(holder.release(sync));
  EXPECT_TRUE(genericfilesystem::move(sync, dir + "/Moved", kind));
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(testenv::read_file(dir + "/Moved/c.txt"), "still here");
  EXPECT_TRUE(delete_fle_or_folder(dir + "/Moved", false, false));
}
