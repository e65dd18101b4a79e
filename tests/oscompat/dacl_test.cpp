/*
 * Checks access lists kept for files and folders: reading a list, merging changes into it and
 * writing it back. A list is stored in an extended attribute, or in a side store where the file
 * system has none, and files take over entries from their folder. Writing a list can also change
 * the mode bits, so several tests compare both the entries and the mode. The tests work on fresh
 * temporary directories and mostly go through apply, which does one read, merge and write.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "oscompat/dacl.h"
#include "testenv.h"

using namespace oscompat::dacl;

namespace {

// A failed stat is reported but doesn't stop the test; the mode is then 0 because st starts
// zeroed. The mask drops the file type and keeps the permission and special bits.
unsigned mode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Does one change the long way: read the list, merge into a second list, write that back. The
// first error code is returned and the later steps are left out, so a failed merge writes nothing.
int apply(const std::string& path, int mode, std::uint32_t mask, std::uint8_t inh,
          const std::string& trustee = kCurrentUser) {
  acl cur, next;
  int rc = get_dacl(path, cur);
  if (rc) return rc;
  rc = set_entries(explicit_access{mask, mode, inh, trustee}, cur, next);
  if (rc) return rc;
  return set_dacl(path, next);
}

}  // namespace

TEST(Dacl, MissingObjectAndEmptyList) {
  std::string dir = testenv::make_temp_dir();
  acl list;
  EXPECT_EQ(get_dacl(dir + "/missing", list), kFileNotFound);
  EXPECT_EQ(get_dacl("", list), kInvalidParameter);
  ASSERT_EQ(get_dacl(dir, list), kOk);
  EXPECT_TRUE(list.empty());
}

TEST(Dacl, SetEntriesMergesAndOrders) {
  acl in, out;
  // The flags value 5 is object inherit (1) plus no propagate (4), as the attribute test below
  // spells out.
  ASSERT_EQ(set_entries({0x1E00A9, GRANT_ACCESS, 5, kCurrentUser}, in, out), kOk);
  in = out;
  ASSERT_EQ(set_entries({0x10056, DENY_ACCESS, 5, kCurrentUser}, in, out), kOk);
  ASSERT_EQ(out.size(), 2u);
  // The deny entry was added second but comes first: a list is read from the front, so a deny has
  // to come before the allow entries to take effect.
  EXPECT_EQ(out[0], (ace{ACCESS_DENIED_ACE_TYPE, 5, 0x10056, kCurrentUser}));
  EXPECT_EQ(out[1], (ace{ACCESS_ALLOWED_ACE_TYPE, 5, 0x1E00A9, kCurrentUser}));
  in = out;
  // A grant of the same trustee and inheritance merges into the allow entry.
  ASSERT_EQ(set_entries({0x40, GRANT_ACCESS, 5, "current_user"}, in, out), kOk);
  ASSERT_EQ(out.size(), 2u);
  // The masks are joined bit by bit: 0x1E00A9 | 0x40 = 0x1E00E9. The trustee is in lower case
  // here, so the merge also shows that case doesn't separate two trustees.
  EXPECT_EQ(out[1].mask, 0x1E00E9u);
  // Another trustee's entries survive a revoke.
  in = out;
  ASSERT_EQ(set_entries({0x2, DENY_ACCESS, 0, "someone"}, in, out), kOk);
  in = out;
  ASSERT_EQ(set_entries({0, REVOKE_ACCESS, 5, kCurrentUser}, in, out), kOk);
  // The revoke took both the deny and the allow entry of the current user, though its own mask is
  // 0.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].trustee, "someone");
  // Mask 0 adds nothing; an empty trustee or an unknown mode is refused.
  in = out;
  ASSERT_EQ(set_entries({0, DENY_ACCESS, 5, kCurrentUser}, in, out), kOk);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(set_entries({1, GRANT_ACCESS, 5, ""}, in, out), kInvalidParameter);
  EXPECT_EQ(set_entries({1, 9, 5, kCurrentUser}, in, out), kInvalidParameter);
}

TEST(Dacl, EntriesSurviveInTheAttributeAndFilesInherit) {
  std::string dir = testenv::make_temp_dir();
  std::string sub = dir + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/f.txt", "x"));
  ASSERT_EQ(apply(dir, DENY_ACCESS, 0x16, OBJECT_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE), kOk);
  acl list;
  ASSERT_EQ(get_dacl(dir, list), kOk);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (ace{ACCESS_DENIED_ACE_TYPE, 5, 0x16, kCurrentUser}));
  // A file directly inside inherits; a subfolder does not (object inheritance only).
  ASSERT_EQ(get_dacl(dir + "/f.txt", list), kOk);
  ASSERT_EQ(list.size(), 1u);
  // The inherited entry has lost the inherit flags and carries only the mark that it came from the
  // folder. That mark is what lets set_dacl leave it out below.
  EXPECT_EQ(list[0].flags, INHERITED_ACE);
  EXPECT_EQ(list[0].mask, 0x16u);
  ASSERT_EQ(get_dacl(sub, list), kOk);
  EXPECT_TRUE(list.empty());
  // Writing the file's list back does not store inherited entries as its own.
  ASSERT_EQ(get_dacl(dir + "/f.txt", list), kOk);
  ASSERT_EQ(set_dacl(dir + "/f.txt", list), kOk);
  // A negative result means the attribute isn't there. Had the inherited entry been stored, the
  // file would keep it even after the folder's list changed.
  EXPECT_LT(::getxattr((dir + "/f.txt").c_str(), "user.queltdadaz.dacl", nullptr, 0), 0);
}

TEST(Dacl, SeveralChangesAtOnceAndLongLists) {
  std::string dir = testenv::make_temp_dir();
  // Many trustees: a list longer than one small read.
  acl many;
  for (int i = 0; i < 60; ++i)
    many.push_back(ace{ACCESS_ALLOWED_ACE_TYPE, 5, 0x1f01ff, "DOMAIN\\user number " + std::to_string(i)});
  ASSERT_EQ(set_dacl(dir, many), kOk);
  acl list;
  ASSERT_EQ(get_dacl(dir, list), kOk);
  EXPECT_EQ(list, many);
  // Changes merged in order, as one by one; the other trustees' entries stay.
  const explicit_access changes[] = {{0, REVOKE_ACCESS, 5, kCurrentUser},
                                     {0x16, DENY_ACCESS, 5, kCurrentUser},
                                     {0x1f00e9, GRANT_ACCESS, 5, kCurrentUser}};
  // Starts at a value that success must overwrite, so the check for none can't pass by accident.
  apply_step failed = apply_step::write;
  ASSERT_EQ(apply_entries(dir, changes, 3, &failed), kOk);
  EXPECT_EQ(failed, apply_step::none);
  ASSERT_EQ(get_dacl(dir, list), kOk);
  // The 60 stored entries plus two: the revoke finds nothing to remove, the deny goes to the front
  // and the grant to the end.
  ASSERT_EQ(list.size(), 62u);
  EXPECT_EQ(list.front(), (ace{ACCESS_DENIED_ACE_TYPE, 5, 0x16, kCurrentUser}));
  EXPECT_EQ(list.back(), (ace{ACCESS_ALLOWED_ACE_TYPE, 5, 0x1f00e9, kCurrentUser}));
  // Each failing step is named.
  EXPECT_EQ(apply_entries(dir + "/missing", changes, 3, &failed), kFileNotFound);
  EXPECT_EQ(failed, apply_step::object);
  const explicit_access nobody[] = {{1, GRANT_ACCESS, 5, ""}};
  EXPECT_EQ(apply_entries(dir, nobody, 1, &failed), kInvalidParameter);
  EXPECT_EQ(failed, apply_step::merge);
  // Bytes that don't parse as a list stop the call at the read step. They aren't taken for an
  // empty list, which would let the next write wipe what was stored.
  ASSERT_EQ(::setxattr(dir.c_str(), "user.queltdadaz.dacl", "junk", 4, 0), 0);
  EXPECT_EQ(apply_entries(dir, changes, 3, &failed), kInvalidData);
  EXPECT_EQ(failed, apply_step::read);
}

TEST(Dacl, DenyingEveryChangeTakesTheWriteBitsAndGivesThemBack) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  // Denying only additions keeps the bits (deleting stays allowed).
  ASSERT_EQ(apply(dir, DENY_ACCESS, 0x16, 5), kOk);
  EXPECT_EQ(mode_of(dir), 0750u);
  // 0x10056 is 0x16 with 0x10040 added, and only this fuller mask takes the write bits. From 0750
  // that is the owner's 0200, which leaves 0550.
  ASSERT_EQ(apply(dir, DENY_ACCESS, 0x10056, 5), kOk);
  EXPECT_EQ(mode_of(dir), 0550u);
  // Changing the list again while the bits are off keeps them off and the saved bits intact.
  ASSERT_EQ(apply(dir, GRANT_ACCESS, 0x1E00A9, 5), kOk);
  EXPECT_EQ(mode_of(dir), 0550u);
  ASSERT_EQ(apply(dir, REVOKE_ACCESS, 0, 5), kOk);
  // The old mode comes back exactly, not as write for everybody. This works only because the grant
  // in between didn't save 0550 over the remembered 0750.
  EXPECT_EQ(mode_of(dir), 0750u);
  acl list;
  ASSERT_EQ(get_dacl(dir, list), kOk);
  EXPECT_TRUE(list.empty());
  // Another user's deny entry does not touch our bits.
  ASSERT_EQ(apply(dir, DENY_ACCESS, 0x10056, 5, "someone-else"), kOk);
  EXPECT_EQ(mode_of(dir), 0750u);
}

TEST(Dacl, DeleteAceByIndex) {
  acl list{{ACCESS_ALLOWED_ACE_TYPE, 0, 1, "a"}, {ACCESS_DENIED_ACE_TYPE, 0, 2, "b"}};
  // With two entries the valid indexes are 0 and 1, so an index equal to the size is refused.
  EXPECT_FALSE(delete_ace(list, 2));
  EXPECT_TRUE(delete_ace(list, 1));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].trustee, "a");
}

TEST(Dacl, CurrentUserNames) {
  EXPECT_TRUE(is_current_user("CURRENT_USER"));
  // Everyone includes the current user, so such an entry applies to this process too.
  EXPECT_TRUE(is_current_user("everyone"));
  EXPECT_FALSE(is_current_user("nobody-such-user"));
}

#include "tmpfsmount.h"
#include <unistd.h>

TEST(Dacl, FileSystemWithoutAttributesUsesTheSideStore) {
  std::string dir = testenv::make_temp_dir();
  TESTENV_IN_CHILD(testenv::in_child([&] {
    testenv::tmpfs_mount mnt(dir + "/ram", "ramfs");
    // Mounting may not be possible where the test runs; it is then skipped with the reason, not
    // failed.
    if (!mnt.mounted()) GTEST_SKIP() << mnt.why();
    const std::string folder = mnt.dir() + "/f";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Makes sure the test means something: if attributes worked here, the side store would not be
    // exercised.
    ASSERT_LT(::setxattr(folder.c_str(), "user.probe", "1", 1, 0), 0);  // really no attributes here
    ASSERT_EQ(apply(folder, DENY_ACCESS, 0x10056, 5), kOk);
    acl list;
    ASSERT_EQ(get_dacl(folder, list), kOk);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (ace{ACCESS_DENIED_ACE_TYPE, 5, 0x10056, kCurrentUser}));
    EXPECT_EQ(mode_of(folder), 0555u);
    ASSERT_EQ(apply(folder, REVOKE_ACCESS, 0, 5), kOk);
    ASSERT_EQ(get_dacl(folder, list), kOk);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(mode_of(folder), 0755u);
  }));
}
