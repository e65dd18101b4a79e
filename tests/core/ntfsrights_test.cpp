/*
 * Checks how three right flags become access list entries and mode bits on a folder, how they are
 * read back, how they are removed, and how guard objects lift them for a while. The usual path is
 * that set_rights writes to a temporary folder, then entries() shows the raw list and read() the
 * flags derived from it. The guards depend on a feature setting that lives outside the fixture, so
 * the fixture sets it before each test and hands it back afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "childrun.h"
#include "fs/fileinfo.h"
#include "filelayerdoubles.h"
#include "fs/ntfsrights.h"
#include "logcapture.h"
#include "oscompat/dacl.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "testenv.h"

using oscompat::dacl::ace;
using oscompat::dacl::acl;

namespace {

constexpr std::uint8_t kAllow = oscompat::dacl::ACCESS_ALLOWED_ACE_TYPE;
constexpr std::uint8_t kDeny = oscompat::dacl::ACCESS_DENIED_ACE_TYPE;

// A failed read marks the test as failed but does not stop it, so a comparison that follows may
// fail as well.
acl entries(const std::string& path) {
  acl list;
  EXPECT_EQ(oscompat::dacl::get_dacl(path, list), 0);
  return list;
}

struct flags {
  bool w, m, d;
  bool operator==(const flags& o) const { return w == o.w && m == o.m && d == o.d; }
};
// Lets a failed comparison print the flags as (w,m,d). It has to stay in the namespace of the
// struct, or the test library would not find it.
std::ostream& operator<<(std::ostream& os, const flags& f) {
  return os << "(" << f.w << "," << f.m << "," << f.d << ")";
}

// The flags start as true, so a flag that get_rights left alone would show up as granted. Its
// exception is passed on to the caller, which the tests on missing paths and unreadable lists rely
// on.
flags read(const std::string& path) {
  flags f{true, true, true};
  fenwa::ntfs::get_rights(path, f.w, f.m, f.d);
  return f;
}

unsigned mode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

class Rights : public ::testing::Test {
 protected:
  // With no value given, guards still work although mirroring does not count as on;
  // GuardFollowsTheMirroringConditions shows the three settings side by side.
  void SetUp() override { set_config(std::nullopt); }
  void TearDown() override {
    filelayer_test::hand_features();
    filelayer_test::handed_queries().reset();
  }
  static void set_config(std::optional<bool> rights) {
    filelayer_test::hand_features(rights);
  }
};

}  // namespace

TEST_F(Rights, WrittenEntriesAndReadBackFollowTheTables) {
  struct row {
    flags set;
    acl written;
    flags read_back;
  };
  const std::string u = "CURRENT_USER";
  // In the two restricted rows the deny and allow masks share no bit and together cover 0x1F00FF.
  // Granting the third flag moves 0x10040 from one to the other: 0x10056 becomes 0x16, and
  // 0x1E00A9 becomes 0x1F00E9. Once either of the first two flags is set, one full grant is
  // written, so the flags read back are all true and what was asked for cannot be recovered.
  const row rows[] = {
      {{false, false, false}, {{kDeny, 5, 0x10056, u}, {kAllow, 5, 0x1E00A9, u}}, {false, false, false}},
      {{false, false, true}, {{kDeny, 5, 0x16, u}, {kAllow, 5, 0x1F00E9, u}}, {false, false, true}},
      {{true, false, false}, {{kAllow, 5, 0x1F01FF, u}}, {true, true, true}},
      {{false, true, false}, {{kAllow, 5, 0x1F01FF, u}}, {true, true, true}},
      {{true, true, false}, {{kAllow, 5, 0x1F01FF, u}}, {true, true, true}},
      {{true, true, true}, {{kAllow, 5, 0x1F01FF, u}}, {true, true, true}},
  };
  std::string dir = testenv::make_temp_dir();
  for (const row& r : rows) {
    // Each write replaces the previous one's entries.
    fenwa::ntfs::set_rights(dir, r.set.w, r.set.m, r.set.d);
    EXPECT_EQ(entries(dir), r.written) << r.set;
    EXPECT_EQ(read(dir), r.read_back) << r.set;
  }
}

// As a user without privileges, for whom the write bits really decide.
TEST_F(Rights, ReadOnlyFolderLosesItsWriteBitsUntilCleaned) {
  applogger::destroy_instance();  // the child starts its own writer thread
  TESTENV_IN_CHILD(testenv::as_unprivileged([&](const std::string& dir) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    fenwa::ntfs::set_rights(dir, false, false, false);
    EXPECT_EQ(mode_of(dir), 0555u);
    EXPECT_FALSE(testenv::write_file(dir + "/refused", "x"));
    // A folder's write bits govern both creating and deleting entries. Granting only the third
    // flag therefore brings 0555 back to 0755, and the file can be created although the write flag
    // is false.
    fenwa::ntfs::set_rights(dir, false, false, true);
    EXPECT_EQ(mode_of(dir), 0755u);
    EXPECT_TRUE(testenv::write_file(dir + "/allowed", "x"));
    fenwa::ntfs::set_rights(dir, false, false, false);
    fenwa::ntfs::clean_folder_rights(dir);
    EXPECT_EQ(mode_of(dir), 0755u);
    EXPECT_TRUE(testenv::write_file(dir + "/allowed again", "x"));
    // The grant entry stays.
    EXPECT_EQ(entries(dir), (acl{{kAllow, 5, 0x1E00A9, "CURRENT_USER"}}));
  }));
}

TEST_F(Rights, AnyDenyEntryCountsWhenReading) {
  std::string dir = testenv::make_temp_dir();
  // Neither the other user's name nor the inheritance value 0 keeps an entry from counting. Mask
  // 0x2 takes away the first two flags and leaves the third; 0x10000 does the reverse.
  ASSERT_EQ(oscompat::dacl::set_dacl(dir, {{kDeny, 0, 0x2, "someone-else"}}), 0);
  EXPECT_EQ(read(dir), (flags{false, false, true}));
  ASSERT_EQ(oscompat::dacl::set_dacl(dir, {{kDeny, 0, 0x10000, "someone-else"}}), 0);
  EXPECT_EQ(read(dir), (flags{true, true, false}));
  // A file directly inside a read-only folder reads the inherited entries.
  ASSERT_TRUE(testenv::write_file(dir + "/f.txt", "x"));
  fenwa::ntfs::set_rights(dir, false, false, false);
  EXPECT_EQ(read(dir + "/f.txt"), (flags{false, false, false}));
  fenwa::ntfs::clean_folder_rights(dir);
}

TEST_F(Rights, MissingPaths) {
  std::string dir = testenv::make_temp_dir();
  // Written out instead of using EXPECT_THROW because the message is compared too.
  try {
    read(dir + "/missing");
    FAIL() << "no exception";
  } catch (const fenwa::ntfs::right_check_exception& e) {
    EXPECT_STREQ(e.what(), "Error while trying to check rights");
  }
  // Unlike reading, setting rights on a missing path does not throw; a later test checks that it
  // logs a message instead.
  EXPECT_NO_THROW(fenwa::ntfs::set_rights(dir + "/missing", false, false, false));
  EXPECT_STREQ(fenwa::ntfs::rights_change_exception().what(), "Error while trying to change rights");
  // set_acl_entry reports failure through its return value: 87 for a null path, 2 for a folder
  // that does not exist.
  EXPECT_EQ(fenwa::ntfs::set_acl_entry(nullptr, fenwa::ntfs::SE_FILE_OBJECT, "CURRENT_USER", 1, 1, 1, 5), 87);
  const std::u16string missing = u"/no/such/folder/anywhere";
  EXPECT_EQ(fenwa::ntfs::set_acl_entry(missing.c_str(), 1, "CURRENT_USER", 1, 1, 1, 5), 2);
}

TEST_F(Rights, AListThatCannotBeReadIsNeitherReplacedNorTakenForEmpty) {
  LogCapture log;
  const std::string dir = testenv::make_temp_dir() + "/shared";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string junk = "not an access list";
  // Puts bytes that are no access list where the list is stored. Some file systems refuse such
  // attributes, and then there is nothing to test.
  if (::setxattr(dir.c_str(), "user.queltdadaz.dacl", junk.data(), junk.size(), 0) != 0)
    GTEST_SKIP() << "no extended attributes here";
  EXPECT_THROW(fenwa::ntfs::set_rights(dir, false, false, false), fenwa::ntfs::rights_change_exception);
  EXPECT_THROW(read(dir), fenwa::ntfs::right_check_exception);
  // Zero-filled and longer than the 18 bytes of junk, because getxattr adds no terminator and the
  // buffer is read as a C string below.
  char kept[64] = {};
  EXPECT_EQ(::getxattr(dir.c_str(), "user.queltdadaz.dacl", kept, sizeof kept),
            static_cast<ssize_t>(junk.size()));
  EXPECT_EQ(std::string(kept), junk);
  // The failed call must not have taken the write bits off either.
  EXPECT_EQ(mode_of(dir), 0700u);
  fenwa::ntfs::set_rights(dir + "/missing", true, true, false);
  // The removal of the user's entries and the entry after it each report the failed read.
  EXPECT_EQ(log.count(get_message("CV2_FSR_CALL_FAILED", dir, "GetNamedSecurityInfo", "13")), 2);
  EXPECT_EQ(log.count(get_message("CV2_FSR_OBJECT_NOT_FOUND", dir + "/missing")), 1);
}

TEST_F(Rights, CleaningRemovesOnlyTheProgramsOwnDenyEntries) {
  std::string dir = testenv::make_temp_dir();
  const std::string u = "CURRENT_USER";
  const acl before{{kDeny, 0, 0x2, "someone-else"},
                   {kDeny, 5, 0x10056, u},
                   {kAllow, 5, 0x1E00A9, u},
                   {kDeny, 5, 0x16, u},
                   {kAllow, 0, 0x1F01FF, "someone-else"},
                   {kDeny, 0, 0x10056, u}};  // not the program's inheritance: not ours
  ASSERT_EQ(oscompat::dacl::set_dacl(dir, before), 0);
  fenwa::ntfs::clean_folder_rights(dir);
  // Only entries 1 and 3 go: deny entries for the current user with inheritance 5 and one of the
  // two masks that set_rights writes. Entry 5 has the same user and mask as entry 1 but
  // inheritance 0, so it stays, and so does the grant in entry 2.
  EXPECT_EQ(entries(dir), (acl{before[0], before[2], before[4], before[5]}));
  ASSERT_EQ(oscompat::dacl::set_dacl(dir, {}), 0);
}

TEST_F(Rights, CleaningATreeVisitsEverySubfolderButNoLinks) {
  std::string dir = testenv::make_temp_dir();
  std::string outside = testenv::make_temp_dir();
  // All folders are made before the first is restricted, since a restricted parent could refuse a
  // new subfolder.
  for (const char* sub : {"/a", "/a/b", "/a/b/.c", "/d"}) ASSERT_EQ(::mkdir((dir + sub).c_str(), 0755), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/a/link").c_str()), 0);
  for (const char* sub : {"", "/a", "/a/b", "/a/b/.c", "/d"}) fenwa::ntfs::set_rights(dir + sub, false, false, false);
  // The link's target is restricted as well, so following the link would show as rights regained
  // there.
  fenwa::ntfs::set_rights(outside, false, false, false);
  fenwa::ntfs::clean_rights(dir);
  for (const char* sub : {"", "/a", "/a/b", "/a/b/.c", "/d"})
    EXPECT_EQ(read(dir + sub), (flags{true, true, true})) << sub;
  EXPECT_EQ(read(outside), (flags{false, false, false}));
  fenwa::ntfs::clean_folder_rights(outside);
}

TEST_F(Rights, GuardLiftsAndRestores) {
  std::string dir = testenv::make_temp_dir();
  fenwa::ntfs::set_rights(dir, false, false, false);
  const acl restricted = entries(dir);
  {
    rightsguard guard(dir, true, true, true);
    EXPECT_TRUE(guard.is_active());
    EXPECT_EQ(read(dir), (flags{true, true, true}));
    {
      // A second guard on the same folder shares the lift: its end restores nothing.
      rightsguard inner(dir, true, true, true);
      EXPECT_TRUE(inner.is_active());
    }
    EXPECT_EQ(read(dir), (flags{true, true, true}));
  }
  // Compares the whole list, so the masks, inheritance values and order must come back, not just
  // the same flags.
  EXPECT_EQ(entries(dir), restricted);
  fenwa::ntfs::clean_folder_rights(dir);

  // Nothing to lift on a folder with every right, on a file, or on a missing path.
  std::string open_dir = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(open_dir + "/f", "x"));
  {
    rightsguard all(open_dir, true, true, true);
    rightsguard file(open_dir + "/f", true, true, true);
    rightsguard missing(open_dir + "/missing", true, true, true);
    EXPECT_FALSE(all.is_active());
    EXPECT_FALSE(file.is_active());
    EXPECT_FALSE(missing.is_active());
  }
  // A guard with nothing to lift must not write entries, neither when it starts nor when it ends.
  EXPECT_TRUE(entries(open_dir).empty());
}

TEST_F(Rights, GuardFollowsTheMirroringConditions) {
  std::string dir = testenv::make_temp_dir();
  fenwa::ntfs::set_rights(dir, false, false, false);
  set_config(false);
  EXPECT_FALSE(rights_mirroring_on());
  EXPECT_FALSE(rights_mirroring_allowed());
  {
    rightsguard guard(dir, true, true, true);
    EXPECT_FALSE(guard.is_active());
    EXPECT_EQ(read(dir), (flags{false, false, false}));
  }
  set_config(true);
  EXPECT_TRUE(rights_mirroring_on());
  {
    rightsguard guard(dir, true, true, true);
    EXPECT_TRUE(guard.is_active());
  }
  EXPECT_EQ(read(dir), (flags{false, false, false}));
  // Without a value, mirroring is not on but still allowed; with false it is neither, and the
  // guard above left the folder restricted.
  set_config(std::nullopt);
  EXPECT_FALSE(rights_mirroring_on());
  EXPECT_TRUE(rights_mirroring_allowed());
  fenwa::ntfs::clean_folder_rights(dir);
}

TEST_F(Rights, DistantRightsComeFromThePlatform) {
  std::string dir = testenv::make_temp_dir();
  std::int64_t asked_id = 0;
  int asked_depth = -1;
  std::list<std::string> asked_fields;
  // The handler refers to locals of this test, so it must not be called after the test has ended;
  // TearDown drops it.
  filelayer_test::handed_queries().on_folder_fields(
      [&](genericcontainer<std::string>& out, std::int64_t id, int depth, const std::list<std::string>& fields) {
        asked_id = id;
        asked_depth = depth;
        asked_fields = fields;
        out.set<bool>("can_write", false);
        out.set<bool>("can_delete", true);
      });
  FolderInfoCustom folder;
  folder.id = 4711;
  apply_distant_rights(dir, &folder);
  EXPECT_EQ(asked_id, 4711);
  EXPECT_EQ(asked_depth, 1);
  EXPECT_EQ(asked_fields, (std::list<std::string>{"can_write", "can_delete"}));
  // Only two fields are asked for. With can_write false and can_delete true, the result is the
  // second row of the table in the first test.
  EXPECT_EQ(read(dir), (flags{false, false, true}));

  // Cleared so that a query for the missing folder would be noticed: the id has to stay 0.
  asked_id = 0;
  apply_distant_rights(dir + "/missing", &folder);
  EXPECT_EQ(asked_id, 0);

  // This handler answers without filling in any field. That must raise an error and not be read as
  // some default right.
  filelayer_test::handed_queries().on_folder_fields(
      [](genericcontainer<std::string>&, std::int64_t, int, const std::list<std::string>&) {});
  EXPECT_ANY_THROW(apply_distant_rights(dir, &folder));
  fenwa::ntfs::clean_folder_rights(dir);
}

#include <condition_variable>
#include <mutex>
#include <thread>

// The steps force one order: the first guard lifts (1), the second joins (2), the first ends (3),
// and only then are the rights read. The guard that did the lifting is gone by then, so restoring
// has to wait for the last guard alive.
TEST_F(Rights, GuardsOnTwoThreadsShareOneLift) {
  std::string dir = testenv::make_temp_dir();
  fenwa::ntfs::set_rights(dir, false, false, false);
  std::mutex m;
  std::condition_variable cv;
  int step = 0;
  auto wait_for = [&](int s) {
    std::unique_lock<std::mutex> lock(m);
    // The predicate uses >= so that a step reached before the wait began still counts. The time
    // limit keeps a lost step from hanging the test run.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return step >= s; });
  };
  auto advance = [&](int s) {
    std::lock_guard<std::mutex> lock(m);
    step = s;
    cv.notify_all();
  };
  // Starts with no rights, so the check after the joins can pass only if the second thread really
  // read the folder. The joins also make it possible to look at it without the lock.
  flags while_other_runs{false, false, false};
  std::thread first([&] {
    {
      rightsguard guard(dir, true, true, true);
      advance(1);
      wait_for(2);
    }  // ends while the second thread's guard is still alive
    advance(3);
  });
  std::thread second([&] {
    wait_for(1);
    rightsguard guard(dir, true, true, true);
    advance(2);
    wait_for(3);
    while_other_runs = read(dir);
  });
  first.join();
  second.join();
  EXPECT_EQ(while_other_runs, (flags{true, true, true}));
  EXPECT_EQ(read(dir), (flags{false, false, false}));
  fenwa::ntfs::clean_folder_rights(dir);
}
