/*
 * Moves files and folders to the Trash, puts them back and checks where they land on disk. The
 * restore helper uses nothing but the ".trashinfo" record and the Trash layout, so a successful
 * restore shows that the record is complete by itself. Items are tried in the home Trash, in a
 * tmpfs mount's own Trash folder, and on a mount whose Trash folder cannot be made. The rest
 * covers path encoding, permanent removal of a tree and the telling of network file systems from
 * local ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "oscompat/mounts.h"
#include "oscompat/trash.h"
#include "testenv.h"
#include "tmpfsmount.h"

using namespace oscompat;

namespace {

// Uses lstat, so a symbolic link counts by itself, even when its target is gone.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Returns the text after "key=" on the first line that starts so, still percent-encoded, or an
// empty string when there is none. Comparing the "=" as well keeps "Path" from matching a longer
// key.
std::string info_value(const std::string& info, const std::string& key) {
  std::istringstream in(testenv::read_file(info));
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return {};
}

// Puts an item back the way a Trash browser does: from its ".trashinfo" record alone.
bool restore(const std::string& info) {
  // For "/m/.Trash-7/info/a.txt.trashinfo" this gives the Trash "/m/.Trash-7" and, below, the name
  // "a.txt".
  const std::string trash = info.substr(0, info.rfind("/info/"));
  std::string name = info.substr(info.rfind('/') + 1);
  name.resize(name.size() - std::string(".trashinfo").size());
  std::string original = trash::decode_path(info_value(info, "Path"));
  if (original.empty()) return false;
  if (original[0] != '/') {  // relative to the top of the Trash's mount
    // Cutting the last component turns "/m/.Trash-7" into "/m", but the shared form "/m/.Trash/7"
    // only into "/m/.Trash". The next line then drops those seven characters too.
    std::string top = trash.substr(0, trash.rfind('/'));
    if (top.size() >= 7 && top.compare(top.size() - 7, 7, "/.Trash") == 0) top.resize(top.size() - 7);
    original = top + "/" + original;
  }
  // The record goes only after the item is back, so a failed rename leaves the item still
  // restorable.
  if (::rename((trash + "/files/" + name).c_str(), original.c_str()) != 0) return false;
  return ::unlink(info.c_str()) == 0;
}

}  // namespace

TEST(Trash, PathEncoding) {
  // The two UTF-8 bytes of é are encoded one by one and the percent sign itself becomes %25, while
  // slashes stay as they are.
  EXPECT_EQ(trash::encode_path("/a b/é%.txt"), "/a%20b/%C3%A9%25.txt");
  EXPECT_EQ(trash::decode_path("/a%20b/%C3%A9%25.txt"), "/a b/é%.txt");
}

TEST(Trash, HomeTrashKeepsFilesAndFoldersRestorably) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(dir + "/report 1.txt", "content"));
  ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/folder/inner.txt", "inner"));

  std::string info;
  ASSERT_EQ(trash::move_to_trash(dir + "/report 1.txt", &info), trash::kOk);
  EXPECT_FALSE(exists(dir + "/report 1.txt"));
  const std::string home = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
  EXPECT_EQ(info, home + "/info/report 1.txt.trashinfo");
  EXPECT_EQ(testenv::read_file(home + "/files/report 1.txt"), "content");
  // rfind with position 0 can match only at the start, which makes this a test of the prefix.
  EXPECT_EQ(testenv::read_file(info).rfind("[Trash Info]\nPath=", 0), 0u);
  EXPECT_EQ(trash::decode_path(info_value(info, "Path")), dir + "/report 1.txt");
  // Only the length is checked: a date and time written as YYYY-MM-DDThh:mm:ss has 19 characters.
  EXPECT_EQ(info_value(info, "DeletionDate").size(), 19u);

  // A second item of the same name gets its own name in the Trash.
  ASSERT_TRUE(testenv::write_file(dir + "/report 1.txt", "second"));
  std::string info2;
  ASSERT_EQ(trash::move_to_trash(dir + "/report 1.txt", &info2), trash::kOk);
  EXPECT_NE(info2, info);
  EXPECT_EQ(trash::decode_path(info_value(info2, "Path")), dir + "/report 1.txt");

  std::string info3;
  ASSERT_EQ(trash::move_to_trash(dir + "/folder", &info3), trash::kOk);
  EXPECT_FALSE(exists(dir + "/folder"));

  ASSERT_TRUE(restore(info3));
  EXPECT_EQ(testenv::read_file(dir + "/folder/inner.txt"), "inner");
  // The newer of the two namesakes is restored, so the text must be "second"; the first one stays
  // in the Trash.
  ASSERT_TRUE(restore(info2));
  EXPECT_EQ(testenv::read_file(dir + "/report 1.txt"), "second");

  EXPECT_EQ(trash::move_to_trash(dir + "/missing"), trash::kFileNotFound);
}

TEST(Trash, OtherMountUsesItsOwnTrashFolder) {
  std::string dir = testenv::make_temp_dir();
  TESTENV_IN_CHILD(testenv::in_child([&] {
    testenv::tmpfs_mount mnt(dir + "/mnt");
    if (!mnt.mounted()) GTEST_SKIP() << mnt.why();
    EXPECT_EQ(mounts::mount_of(mnt.dir() + "/x").mount_point, mnt.dir());
    EXPECT_EQ(mounts::mount_of(mnt.dir() + "/x").fs_type, "tmpfs");
    EXPECT_FALSE(mounts::is_remote(mnt.dir()));
    ASSERT_EQ(::mkdir((mnt.dir() + "/docs").c_str(), 0755), 0);
    ASSERT_TRUE(testenv::write_file(mnt.dir() + "/docs/a.txt", "on tmpfs"));

    std::string info;
    ASSERT_EQ(trash::move_to_trash(mnt.dir() + "/docs/a.txt", &info), trash::kOk);
    const std::string own = mnt.dir() + "/.Trash-" + std::to_string(::geteuid());
    EXPECT_EQ(info, own + "/info/a.txt.trashinfo");
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // In a mount's own Trash the path is kept relative to the top of the mount, which is what
    // restore's second branch handles.
    EXPECT_EQ(info_value(info, "Path"), "docs/a.txt");
    EXPECT_EQ(testenv::read_file(own + "/files/a.txt"), "on tmpfs");
    ASSERT_TRUE(restore(info));
    EXPECT_EQ(testenv::read_file(mnt.dir() + "/docs/a.txt"), "on tmpfs");

    // A shared ".Trash" with the sticky bit is used through a per-user folder.
    ASSERT_EQ(::mkdir((mnt.dir() + "/.Trash").c_str(), 01777), 0);
    // mkdir's mode is reduced by the umask, so the exact mode is set again here.
    ASSERT_EQ(::chmod((mnt.dir() + "/.Trash").c_str(), 01777), 0);
    // The user's ".Trash-" folder from the first move still exists, yet the shared ".Trash" is now
    // preferred.
    ASSERT_EQ(trash::move_to_trash(mnt.dir() + "/docs/a.txt", &info), trash::kOk);
    EXPECT_EQ(info, mnt.dir() + "/.Trash/" + std::to_string(::geteuid()) + "/info/a.txt.trashinfo");
    ASSERT_TRUE(restore(info));
  }));
}

TEST(Trash, RemoveTreeDeletesForGood) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_EQ(::mkdir((dir + "/t").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/t/u").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/t/u/f", "x"));
  ASSERT_TRUE(testenv::write_file(dir + "/outside", "keep"));
  // The link points out of the tree: removal must delete the link and leave its target, which is
  // read back below.
  ASSERT_EQ(::symlink((dir + "/outside").c_str(), (dir + "/t/link").c_str()), 0);
  EXPECT_EQ(trash::remove_tree(dir + "/t"), trash::kOk);
  EXPECT_FALSE(exists(dir + "/t"));
  EXPECT_EQ(testenv::read_file(dir + "/outside"), "keep");
  EXPECT_EQ(trash::remove_tree(dir + "/t"), trash::kFileNotFound);
}

TEST(Mounts, NetworkTypes) {
  // "fuse" alone does not count as a network type, while "fuse.sshfs" does.
  for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"}) EXPECT_TRUE(mounts::is_network_fs_type(t)) << t;
  for (const char* t : {"ext4", "tmpfs", "btrfs", "fuse", "overlay"}) EXPECT_FALSE(mounts::is_network_fs_type(t)) << t;
  EXPECT_FALSE(mounts::is_remote(testenv::make_temp_dir()));
}

TEST(Trash, MountWithoutUsableTrashFallsBackToTheHomeTrash) {
  std::string dir = testenv::make_temp_dir();
  TESTENV_IN_CHILD(testenv::in_child([&] {
    testenv::tmpfs_mount mnt(dir + "/mnt");
    if (!mnt.mounted()) GTEST_SKIP() << mnt.why();
    // A plain file takes the name the user's Trash folder would need, so that folder cannot be
    // created on this mount.
    ASSERT_TRUE(testenv::write_file(mnt.dir() + "/.Trash-" + std::to_string(::geteuid()), "in the way"));
    // The home Trash lies on another file system, where a rename cannot reach, so the folder has
    // to be copied. Its uncommon mode 0750 shows whether permissions are carried over.
    ASSERT_EQ(::mkdir((mnt.dir() + "/d").c_str(), 0750), 0);
    ASSERT_TRUE(testenv::write_file(mnt.dir() + "/d/f", "kept"));
    std::string info;
    ASSERT_EQ(trash::move_to_trash(mnt.dir() + "/d", &info), trash::kOk);
    EXPECT_FALSE(exists(mnt.dir() + "/d"));
    const std::string home = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
    EXPECT_EQ(info.rfind(home + "/info/", 0), 0u);
    EXPECT_EQ(trash::decode_path(info_value(info, "Path")), mnt.dir() + "/d");
    // Takes off the 10 characters of ".trashinfo", so "d.trashinfo" gives "d". The name is taken
    // from the record because the Trash may have chosen a different one.
    const std::string name = info.substr(info.rfind('/') + 1, info.size() - info.rfind('/') - 1 - 10);
    EXPECT_EQ(testenv::read_file(home + "/files/" + name + "/f"), "kept");
    struct stat st {};
    ASSERT_EQ(::stat((home + "/files/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
  }));
}
