/*
 * Checks the registry calls from single typed values up to whole hives: raw bytes, name matching,
 * listing order, deletion, the 32-bit view, a damaged hive file, parallel writers and the merged
 * classes root. Calls return a status code and hand results back through pointers, so a test
 * usually asserts the setup calls and then expects on the reads. Many tests stay below a key from
 * fresh_key; those about views, damage and classes use fixed names, since the path itself is what
 * they test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "oscompat/registry.h"
#include "testenv.h"

namespace reg = oscompat::registry;
using reg::hive;

namespace {

// Each test works below its own key so the tests don't see each other's values.
std::string fresh_key(const std::string& hint) {
  // The counter makes names unique within one process, even when two tests pass the same hint. The
  // key isn't created here, so a test can also use it as a key known to be missing.
  static int n = 0;
  return "SOFTWARE\\RegTest\\" + hint + std::to_string(n++);
}

// Takes ints so that callers can mix character literals with values such as 0xff without a
// narrowing error; each one is cut to a byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> b) {
  std::vector<std::uint8_t> v;
  for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
  return v;
}

}  // namespace

TEST(Registry, TypedValuesRoundTrip) {
  std::string key = fresh_key("typed");
  ASSERT_EQ(reg::set_dword(hive::current_user, key, "Port", 6061), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_qword(hive::current_user, key, "Big", 0x1122334455667788ull), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_string(hive::current_user, key, "Text", "C:\\dossier été"), reg::ERROR_SUCCESS);
  // set_value doesn't create a missing key by default, so it has to follow the typed setters
  // above, which do.
  ASSERT_EQ(reg::set_value(hive::current_user, key, "Bin", reg::REG_BINARY, bytes({0, 1, 0xff})),
            reg::ERROR_SUCCESS);

  std::uint32_t d = 0;
  std::uint64_t q = 0;
  std::string s;
  EXPECT_EQ(reg::get_dword(hive::current_user, key, "Port", &d), reg::ERROR_SUCCESS);
  EXPECT_EQ(d, 6061u);
  EXPECT_EQ(reg::get_qword(hive::current_user, key, "Big", &q), reg::ERROR_SUCCESS);
  EXPECT_EQ(q, 0x1122334455667788ull);
  EXPECT_EQ(reg::get_string(hive::current_user, key, "Text", &s), reg::ERROR_SUCCESS);
  EXPECT_EQ(s, "C:\\dossier été");

  std::uint32_t type = 0;
  std::vector<std::uint8_t> raw;
  EXPECT_EQ(reg::query_value(hive::current_user, key, "Port", &type, &raw), reg::ERROR_SUCCESS);
  EXPECT_EQ(type, reg::REG_DWORD);
  // A DWORD is stored little-endian: 6061 is 0x17AD, so the bytes are AD 17 00 00.
  EXPECT_EQ(raw, bytes({0xad, 0x17, 0, 0}));
  EXPECT_EQ(reg::query_value(hive::current_user, key, "Bin", &type, &raw), reg::ERROR_SUCCESS);
  EXPECT_EQ(type, reg::REG_BINARY);
  EXPECT_EQ(raw, bytes({0, 1, 0xff}));
  // A getter of the wrong type refuses.
  EXPECT_EQ(reg::get_dword(hive::current_user, key, "Text", &d), reg::ERROR_UNSUPPORTED_TYPE);
}

TEST(Registry, StringIsUtf16WithOneTerminatingNull) {
  std::string key = fresh_key("sz");
  ASSERT_EQ(reg::set_string(hive::current_user, key, "States", "/home/é/😀"), reg::ERROR_SUCCESS);
  std::uint32_t type = 0;
  std::vector<std::uint8_t> raw;
  ASSERT_EQ(reg::query_value(hive::current_user, key, "States", &type, &raw), reg::ERROR_SUCCESS);
  EXPECT_EQ(type, reg::REG_SZ);
  // "/home/" 6 units, é 1, "/" 1, the emoji 2 (a surrogate pair), then the null: 11 units.
  std::vector<std::uint8_t> want = bytes({'/', 0, 'h', 0, 'o', 0, 'm', 0, 'e', 0, '/', 0, 0xe9, 0,
                                          '/', 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0});
  // Units are little-endian as well. The emoji U+1F600 becomes the pair D83D DE00, stored as 3D D8
  // 00 DE, and é is E9 00. With the null, 11 units make 22 bytes.
  EXPECT_EQ(raw, want);
}

TEST(Registry, MissingKeysAndValuesGiveFileNotFound) {
  std::string key = fresh_key("missing");
  std::uint32_t d = 0;
  EXPECT_EQ(reg::open_key(hive::current_user, key), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::get_dword(hive::current_user, key, "Port", &d), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::delete_value(hive::current_user, key, "Port"), reg::ERROR_FILE_NOT_FOUND);
  // This also shows that the open, the read and the value deletion above did not create the key as
  // a side effect.
  EXPECT_EQ(reg::delete_key(hive::current_user, key), reg::ERROR_FILE_NOT_FOUND);
  // Setting a value of a missing key fails unless the key is created on the way.
  EXPECT_EQ(reg::set_value(hive::current_user, key, "x", reg::REG_DWORD, bytes({1, 0, 0, 0})),
            reg::ERROR_FILE_NOT_FOUND);
  // From here the key exists and just the value is missing, which gives the same code as a missing
  // key. A caller can't tell the two cases apart from the code alone.
  ASSERT_EQ(reg::create_key(hive::current_user, key), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::get_dword(hive::current_user, key, "Port", &d), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::delete_value(hive::current_user, key, "Port"), reg::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(reg::set_dword(hive::current_user, key, "Port", 1), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::delete_value(hive::current_user, key, "Port"), reg::ERROR_SUCCESS);
  // Deleting is not idempotent: the second call on the same value reports that it isn't there.
  EXPECT_EQ(reg::delete_value(hive::current_user, key, "Port"), reg::ERROR_FILE_NOT_FOUND);
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
  std::string key = fresh_key("Case");
  bool created = false;
  // The flag starts as false, so this call has to set it to true, and the next one has to set it
  // back to false.
  ASSERT_EQ(reg::create_key(hive::current_user, key + "\\MixedCase", reg::view::native, &created),
            reg::ERROR_SUCCESS);
  EXPECT_TRUE(created);
  // Differs from the first path in case alone, so it opens the existing key instead of adding a
  // second one.
  ASSERT_EQ(reg::create_key(hive::current_user, key + "\\MIXEDCASE", reg::view::native, &created),
            reg::ERROR_SUCCESS);
  EXPECT_FALSE(created);
  ASSERT_EQ(reg::set_dword(hive::current_user, key + "\\mixedcase", "Value", 1), reg::ERROR_SUCCESS);
  // Replaces the data of the value written above. The first spelling, "Value", stays as its name
  // while the data becomes 2.
  ASSERT_EQ(reg::set_dword(hive::current_user, key + "\\MIXEDcase", "VALUE", 2), reg::ERROR_SUCCESS);
  std::vector<reg::value_entry> values;
  ASSERT_EQ(reg::enum_values(hive::current_user, key + "\\mixedCASE", &values), reg::ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Value");
  EXPECT_EQ(values[0].data, bytes({2, 0, 0, 0}));
  std::vector<std::string> subkeys;
  ASSERT_EQ(reg::enum_subkeys(hive::current_user, key, &subkeys), reg::ERROR_SUCCESS);
  // The key keeps the spelling it was created with, whatever case later calls used to reach it.
  EXPECT_EQ(subkeys, std::vector<std::string>{"MixedCase"});
}

TEST(Registry, SubkeysListInCaseInsensitiveOrder) {
  std::string key = fresh_key("order");
  // Six paths give five subkeys, because Beta\Deep goes into the existing beta, and Deep, a level
  // further down, isn't listed. Names are created out of order so that the listing has to sort
  // them.
  for (const char* name : {"beta", "Alpha", "_under", "GAMMA", "alpha2", "Beta\\Deep"}) {
    ASSERT_EQ(reg::create_key(hive::current_user, key + "\\" + name), reg::ERROR_SUCCESS);
  }
  std::vector<std::string> subkeys;
  ASSERT_EQ(reg::enum_subkeys(hive::current_user, key, &subkeys), reg::ERROR_SUCCESS);
  // Upper-case comparison puts "_" after the letters, as the registry does.
  EXPECT_EQ(subkeys, (std::vector<std::string>{"Alpha", "alpha2", "beta", "GAMMA", "_under"}));
}

TEST(Registry, KeyDeletion) {
  std::string key = fresh_key("del");
  ASSERT_EQ(reg::create_key(hive::current_user, key + "\\a\\b"), reg::ERROR_SUCCESS);
  // Shares the prefix "a" with the key deleted below. In a plain byte sort a0 even falls between a
  // and a\b, so deletion has to match whole path components, not leading text.
  ASSERT_EQ(reg::create_key(hive::current_user, key + "\\a0"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_dword(hive::current_user, key + "\\a", "v", 1), reg::ERROR_SUCCESS);
  // A key with subkeys can't be deleted alone.
  EXPECT_EQ(reg::delete_key(hive::current_user, key + "\\a"), reg::ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg::delete_key(hive::current_user, key + "\\a\\b"), reg::ERROR_SUCCESS);
  // The key still holds the value v. Subkeys block a deletion, values don't, and the other case of
  // the name finds the key too.
  EXPECT_EQ(reg::delete_key(hive::current_user, key + "\\A"), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::open_key(hive::current_user, key + "\\a"), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::open_key(hive::current_user, key + "\\a0"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::create_key(hive::current_user, key + "\\t\\u\\v"), reg::ERROR_SUCCESS);
  // Unlike delete_key, this takes the subkeys along and then the named key itself.
  EXPECT_EQ(reg::delete_tree(hive::current_user, key + "\\t"), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::open_key(hive::current_user, key + "\\t\\u"), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::open_key(hive::current_user, key + "\\t"), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::open_key(hive::current_user, key + "\\a0"), reg::ERROR_SUCCESS);
  // An empty path means the hive's root, which can't be deleted.
  EXPECT_EQ(reg::delete_key(hive::current_user, ""), reg::ERROR_ACCESS_DENIED);
}

TEST(Registry, CallerBufferQuery) {
  std::string key = fresh_key("buf");
  ASSERT_EQ(reg::set_string(hive::current_user, key, "Port", "longer"), reg::ERROR_SUCCESS);
  std::uint32_t value = 0, size = 4, type = 0;
  // size is the buffer's capacity going in and the data's length coming out. "longer" needs 7
  // units with its null, so 14 bytes, which don't fit in 4: the call reports 14 and leaves the
  // buffer untouched.
  EXPECT_EQ(reg::query_value(hive::current_user, key, "Port", &type, &value, &size), reg::ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(value, 0u);
  size = 0;
  // With a null buffer the call just asks for the length, so it succeeds even though size is 0.
  EXPECT_EQ(reg::query_value(hive::current_user, key, "Port", &type, nullptr, &size), reg::ERROR_SUCCESS);
  EXPECT_EQ(size, 14u);
  ASSERT_EQ(reg::set_dword(hive::current_user, key, "Port", 7), reg::ERROR_SUCCESS);
  // size still holds 14 from the last call and has to be set back to the real capacity of value
  // before it is passed again.
  size = 4;
  EXPECT_EQ(reg::query_value(hive::current_user, key, "Port", &type, &value, &size), reg::ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(type, reg::REG_DWORD);
}

TEST(Registry, HivesAndViewsAreSeparate) {
  std::string sub = "QueltViewTest";
  // The same path is written twice with different data, once in the native view and once in the
  // 32-bit view, so a read tells by its number which of the two it reached.
  ASSERT_EQ(reg::set_dword(hive::local_machine, "SOFTWARE\\" + sub, "v", 64), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_dword(hive::local_machine, "SOFTWARE\\" + sub, "v", 32, reg::view::wow64_32),
            reg::ERROR_SUCCESS);
  std::uint32_t d = 0;
  // The 32-bit view is a redirection below WOW6432Node, so its value can also be read in the
  // native view by the full path.
  EXPECT_EQ(reg::get_dword(hive::local_machine, "SOFTWARE\\WOW6432Node\\" + sub, "v", &d),
            reg::ERROR_SUCCESS);
  EXPECT_EQ(d, 32u);
  // Lower-case "software" shows that the redirected part of the path is matched without case as
  // well.
  EXPECT_EQ(reg::get_dword(hive::local_machine, "software\\" + sub, "v", &d, reg::view::wow64_64),
            reg::ERROR_SUCCESS);
  EXPECT_EQ(d, 64u);
  EXPECT_EQ(reg::open_key(hive::current_user, "SOFTWARE\\" + sub), reg::ERROR_FILE_NOT_FOUND);
  struct stat st {};
  ASSERT_EQ(stat(reg::hive_file(hive::local_machine).c_str(), &st), 0);
  // The hive file is readable and writable by its owner and closed to group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registry, BadPathsAreRefused) {
  // A leading separator and a doubled one both leave an empty component in the path, which is
  // refused rather than skipped.
  EXPECT_EQ(reg::create_key(hive::current_user, "\\SOFTWARE"), reg::ERROR_BAD_PATHNAME);
  EXPECT_EQ(reg::create_key(hive::current_user, "SOFTWARE\\\\x"), reg::ERROR_BAD_PATHNAME);
  // A trailing separator is ignored.
  EXPECT_EQ(reg::create_key(hive::current_user, "SOFTWARE\\Trail\\"), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::open_key(hive::current_user, "SOFTWARE\\Trail"), reg::ERROR_SUCCESS);
}

TEST(Registry, DamagedHiveIsReportedAndKept) {
  ASSERT_EQ(reg::set_dword(hive::local_machine, "SOFTWARE\\Damage", "v", 1), reg::ERROR_SUCCESS);
  std::string file = reg::hive_file(hive::local_machine);
  // The exact bytes are kept so that the file can be compared and then restored.
  std::string good = testenv::read_file(file);
  ASSERT_TRUE(testenv::write_file(file, good + "garbage line\n"));
  std::uint32_t d = 0;
  // The value asked for lies in the undamaged part, yet the read fails: one bad line makes the
  // whole hive unusable instead of giving partial results.
  EXPECT_EQ(reg::get_dword(hive::local_machine, "SOFTWARE\\Damage", "v", &d), reg::ERROR_BADDB);
  // A write has to be refused too. Saving the hive after a partial load would drop whatever could
  // not be read.
  EXPECT_EQ(reg::set_dword(hive::local_machine, "SOFTWARE\\Damage", "w", 2), reg::ERROR_BADDB);
  EXPECT_EQ(testenv::read_file(file), good + "garbage line\n");
  // Puts the hive back for other tests that use local_machine. The read after it shows that the
  // error isn't remembered once the file is good again.
  ASSERT_TRUE(testenv::write_file(file, good));
  EXPECT_EQ(reg::get_dword(hive::local_machine, "SOFTWARE\\Damage", "v", &d), reg::ERROR_SUCCESS);
}

TEST(Registry, NamesWithSpacesAndOddBytesSurviveTheFile) {
  // The %20 is literal text in the key's name and must not come back as a space. The two escaped
  // bytes are é in UTF-8.
  std::string key = fresh_key("odd name %20 \xc3\xa9");
  // The final true lets set_value create the key, which fresh_key has only named. The empty name
  // is the key's default value.
  ASSERT_EQ(reg::set_value(hive::current_user, key, "", reg::REG_SZ, reg::utf8_to_reg_sz("default"),
                          reg::view::native, true),
            reg::ERROR_SUCCESS);
  // Space, equals sign, percent and newline could each be mistaken for structure in a text file,
  // so the name has to be escaped on writing. The value has a type but no data, which must come
  // back as empty rather than missing.
  ASSERT_EQ(reg::set_value(hive::current_user, key, "a b=c%\n", reg::REG_NONE, {}), reg::ERROR_SUCCESS);
  std::vector<reg::value_entry> values;
  ASSERT_EQ(reg::enum_values(hive::current_user, key, &values), reg::ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "");
  EXPECT_EQ(reg::reg_sz_to_utf8(values[0].data), "default");
  EXPECT_EQ(values[1].name, "a b=c%\n");
  EXPECT_EQ(values[1].type, reg::REG_NONE);
  EXPECT_TRUE(values[1].data.empty());
}

// Several processes writing the same key at once lose nothing.
TEST(Registry, ConcurrentProcessesKeepEveryWrite) {
  // Chosen before the forks, so the children all write to one key. The process number in each
  // value name keeps their values apart.
  std::string key = fresh_key("procs");
  const int kProcs = 3, kWrites = 40;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A failed expectation in a child would not reach the parent's test result, so the child
      // counts its failures and reports them through its exit status.
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        if (reg::set_dword(hive::current_user, key, name, static_cast<std::uint32_t>(i)) != 0) ++failures;
        // Every third value is deleted right after it is written, so the processes mix additions
        // and removals. A writer saving an outdated copy would lose a value or bring a deleted one
        // back.
        if (i % 3 == 0 && reg::delete_value(hive::current_user, key, name) != 0) ++failures;
      }
      // Leaves without exit handlers and without flushing buffers copied from the parent, so the
      // child doesn't run on into the rest of the test program.
      _exit(failures == 0 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the child ended normally, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::vector<reg::value_entry> values;
  ASSERT_EQ(reg::enum_values(hive::current_user, key, &values), reg::ERROR_SUCCESS);
  std::size_t expected = 0;
  for (int p = 0; p < kProcs; ++p) {
    for (int i = 0; i < kWrites; ++i) {
      std::uint32_t d = 0;
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      std::uint32_t rc = reg::get_dword(hive::current_user, key, name, &d);
      if (i % 3 == 0) {
        EXPECT_EQ(rc, reg::ERROR_FILE_NOT_FOUND) << name;
      } else {
        ++expected;
        EXPECT_EQ(rc, reg::ERROR_SUCCESS) << name;
        EXPECT_EQ(d, static_cast<std::uint32_t>(i));
      }
    }
  }
  // Of 40 writes per process, 0, 3 and so on up to 39 are deleted, which is 14, so 26 stay and
  // three processes leave 78. The count also catches values nobody should have left behind.
  EXPECT_EQ(values.size(), expected);
}

// HKEY_CLASSES_ROOT: the user's classes over the machine's, changes to the machine's unless
// the thread registers per user.
TEST(Registry, ClassesRootMergesTheUsersClassesOverTheMachines) {
  // The two prefixes differ in case alone, and names compare without case. What separates the
  // user's classes from the machine's is the hive passed with them.
  const std::string u = "Software\\Classes\\", m = "SOFTWARE\\Classes\\";
  ASSERT_EQ(reg::set_string(hive::local_machine, m + "Merged\\Both", "", "machine"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_string(hive::local_machine, m + "Merged\\MachineOnly", "", "m"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_string(hive::current_user, u + "Merged\\both", "", "user"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_string(hive::current_user, u + "Merged\\UserOnly", "", "u"), reg::ERROR_SUCCESS);

  std::string s;
  EXPECT_EQ(reg::get_string(hive::classes_root, "Merged\\BOTH", "", &s), reg::ERROR_SUCCESS);
  EXPECT_EQ(s, "user");
  EXPECT_EQ(reg::get_string(hive::classes_root, "Merged\\MachineOnly", "", &s), reg::ERROR_SUCCESS);
  EXPECT_EQ(s, "m");
  std::vector<std::string> names;
  ASSERT_EQ(reg::enum_subkeys(hive::classes_root, "Merged", &names), reg::ERROR_SUCCESS);
  // The key both hives have is listed once, in the user's spelling "both", and the merged list is
  // sorted as a whole.
  EXPECT_EQ(names, (std::vector<std::string>{"both", "MachineOnly", "UserOnly"}));
  EXPECT_EQ(reg::open_key(hive::classes_root, "Merged\\Nowhere"), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::enum_subkeys(hive::classes_root, "Nowhere", &names), reg::ERROR_FILE_NOT_FOUND);

  // A change goes to the machine's classes, even for a key the user has too.
  ASSERT_EQ(reg::set_string(hive::classes_root, "Merged\\Both", "v", "x"), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::get_string(hive::local_machine, m + "Merged\\Both", "v", &s), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::get_string(hive::current_user, u + "Merged\\Both", "v", &s), reg::ERROR_FILE_NOT_FOUND);
  // Deletion through classes_root also works on the machine's hive.
  ASSERT_EQ(reg::delete_tree(hive::classes_root, "Merged\\MachineOnly"), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::open_key(hive::local_machine, m + "Merged\\MachineOnly"), reg::ERROR_FILE_NOT_FOUND);

  {
    // The setting lasts as long as this object and applies to the current thread alone.
    reg::classes_root_per_user scope;
    // The user's classes alone: reads and changes.
    EXPECT_EQ(reg::enum_subkeys(hive::classes_root, "Merged", &names), reg::ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"both", "UserOnly"}));
    // The same call changed the machine's classes before the scope; now New ends up in the user's
    // hive.
    ASSERT_EQ(reg::set_string(hive::classes_root, "Merged\\New", "", "n"), reg::ERROR_SUCCESS);
    EXPECT_EQ(reg::get_string(hive::current_user, u + "Merged\\New", "", &s), reg::ERROR_SUCCESS);
    // Another thread still sees the merged view and changes the machine's classes.
    std::thread other([&] {
      EXPECT_EQ(reg::open_key(hive::classes_root, "Merged\\MachineOnly"), reg::ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(reg::set_string(hive::classes_root, "Merged\\FromOther", "", "o"), reg::ERROR_SUCCESS);
    });
    // Joined inside the block, so the per-user setting of this thread is in force while the other
    // one works and must not affect it.
    other.join();
    EXPECT_EQ(reg::open_key(hive::local_machine, m + "Merged\\FromOther"), reg::ERROR_SUCCESS);
  }
  // The scope has ended, so changes go to the machine's classes again.
  ASSERT_EQ(reg::set_string(hive::classes_root, "Merged\\After", "", "a"), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::open_key(hive::local_machine, m + "Merged\\After"), reg::ERROR_SUCCESS);
  // The program's own key under the user's classes is a class key like any other.
  ASSERT_EQ(reg::set_dword(hive::current_user, "SOFTWARE\\Classes\\QueltDadaz", "Port", 6060), reg::ERROR_SUCCESS);
  std::uint32_t port = 0;
  EXPECT_EQ(reg::get_dword(hive::classes_root, "QueltDadaz", "Port", &port), reg::ERROR_SUCCESS);
  EXPECT_EQ(port, 6060u);
}

TEST(Registry, TheClassesThirtyTwoBitViewKeepsOnlyClassKeysApart) {
  const auto v32 = reg::view::wow64_32;
  const std::string id = "{0A1B2C3D-0000-4000-8000-000000000032}";
  // A class in the 32-bit view, of the machine and of the user: below WOW6432Node in its hive.
  ASSERT_EQ(reg::set_string(hive::classes_root, "CLSID\\" + id, "", "m32", v32), reg::ERROR_SUCCESS);
  std::string s;
  EXPECT_EQ(reg::get_string(hive::local_machine, "SOFTWARE\\Classes\\WOW6432Node\\CLSID\\" + id, "", &s),
            reg::ERROR_SUCCESS);
  EXPECT_EQ(s, "m32");
  // Neither the native view nor the explicit 64-bit view may see a class registered for 32 bits.
  EXPECT_EQ(reg::open_key(hive::classes_root, "CLSID\\" + id), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::open_key(hive::classes_root, "CLSID\\" + id, reg::view::wow64_64), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::open_key(hive::classes_root, "CLSID\\" + id, v32), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_string(hive::current_user, "Software\\Classes\\Interface\\" + id, "", "u32", v32),
            reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::open_key(hive::current_user, "Software\\Classes\\WOW6432Node\\Interface\\" + id),
            reg::ERROR_SUCCESS);
  // The user's classes are merged in the 32-bit view as well: this value exists in the user's hive
  // alone and is found through classes_root.
  EXPECT_EQ(reg::get_string(hive::classes_root, "Interface\\" + id, "", &s, v32), reg::ERROR_SUCCESS);
  EXPECT_EQ(s, "u32");
  std::vector<std::string> names;
  ASSERT_EQ(reg::enum_subkeys(hive::classes_root, "CLSID", &names, v32), reg::ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{id});

  // Other class keys are one key in both views; the rest of SOFTWARE still moves.
  ASSERT_EQ(reg::set_string(hive::classes_root, "Directory\\Shared", "", "both", v32), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::get_string(hive::classes_root, "Directory\\Shared", "", &s), reg::ERROR_SUCCESS);
  EXPECT_EQ(s, "both");
  ASSERT_EQ(reg::set_dword(hive::local_machine, "SOFTWARE\\Vendor32", "v", 1, v32), reg::ERROR_SUCCESS);
  // Outside Classes the whole key is redirected, here with WOW6432Node directly below SOFTWARE.
  EXPECT_EQ(reg::open_key(hive::local_machine, "SOFTWARE\\WOW6432Node\\Vendor32"), reg::ERROR_SUCCESS);
}
