#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fs/namevalidator.h"
#include "testenv.h"

using namespace namevalidator;

TEST(NameValidator, RefusedNames) {
  struct row {
    std::string name;
    bool ok;
  };
  const row rows[] = {
      {"report.docx", true}, {"a b", true},   {"back\\slash", true}, {".hidden", true},
      {"...", true},         {"", false},     {".", false},          {"..", false},
      {"a/b", false},        {"/", false},    {"../x", false},       {std::string("a\0b", 3), false},
  };
  for (const row& r : rows) EXPECT_EQ(is_valid_name(r.name), r.ok) << r.name;
}

TEST(NameValidator, JoinStaysInsideTheRoot) {
  std::string root = testenv::make_temp_dir();
  std::string out = "unchanged";
  ASSERT_TRUE(join_name(root, "a.txt", out));
  EXPECT_EQ(out, root + "/a.txt");
  ASSERT_TRUE(join_name(root + "/", "b", out));
  EXPECT_EQ(out, root + "/b");
  out = "unchanged";
  EXPECT_FALSE(join_name(root, "..", out));
  EXPECT_FALSE(join_name(root, "x/y", out));
  EXPECT_FALSE(join_name("", "x", out));
  EXPECT_EQ(out, "unchanged");

  ASSERT_TRUE(join_relative(root, "d1/d2/f", out));
  EXPECT_EQ(out, root + "/d1/d2/f");
  for (const char* bad : {"", "/abs", "a//b", "a/../b", "a/./b", "a/", "../a"})
    EXPECT_FALSE(join_relative(root, bad, out)) << bad;
}

TEST(NameValidator, LinksLeadingOutsideAreRefused) {
  std::string root = testenv::make_temp_dir();
  std::string outside = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(outside + "/secret", "x"));
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/escape").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/inner").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((root + "/inner").c_str(), (root + "/alias").c_str()), 0);
  std::string out;
  EXPECT_FALSE(join_relative(root, "escape/secret", out));
  EXPECT_FALSE(join_relative(root, "escape/new", out));
  EXPECT_TRUE(join_relative(root, "alias/new", out));
  // The link itself is an item inside the root.
  EXPECT_TRUE(join_name(root, "escape", out));
  EXPECT_FALSE(stays_inside(root, root));
  EXPECT_FALSE(stays_inside(root, root + "x/y"));
  EXPECT_TRUE(stays_inside(root, root + "/not/yet/there"));
}
