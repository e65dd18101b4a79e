/*
 * Checks which names and relative paths may be joined to a root folder: some are refused by their
 * text alone, others because a symbolic link on the way leads out of the root. The single
 * functions come first. A walk object, which can answer from folders it has already looked at, is
 * then held to the same answers. The tests that touch the disk build their own temporary trees, so
 * each expected answer follows from the folders and links made there.
 */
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
  // A backslash, a space or leading dots are ordinary here; what is refused is the empty name, "."
  // and "..", and a name holding "/" or a zero byte. The last row gives its length because a plain
  // literal would end at the zero byte and test the valid name "a".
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
  // The successful joins above wrote to the output, so it is set again to show that a refusal
  // leaves it untouched.
  out = "unchanged";
  EXPECT_FALSE(join_name(root, "..", out));
  EXPECT_FALSE(join_name(root, "x/y", out));
  EXPECT_FALSE(join_name("", "x", out));
  EXPECT_EQ(out, "unchanged");

  ASSERT_TRUE(join_relative(root, "d1/d2/f", out));
  EXPECT_EQ(out, root + "/d1/d2/f");
  // "a/../b" would still end inside the root if resolved, yet it is refused: the parts are judged
  // one by one as names. An empty part, as in "a//b" or "a/", counts as a bad name too.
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
  // Nothing called "new" exists outside, so this refusal has to come from the folder part.
  EXPECT_FALSE(join_relative(root, "escape/new", out));
  EXPECT_TRUE(join_relative(root, "alias/new", out));
  // The link itself is an item inside the root.
  EXPECT_TRUE(join_name(root, "escape", out));
  EXPECT_FALSE(stays_inside(root, root));
  // With root "/tmp/r" this is "/tmp/rx/y", a sibling that a bare prefix comparison would accept.
  EXPECT_FALSE(stays_inside(root, root + "x/y"));
  EXPECT_TRUE(stays_inside(root, root + "/not/yet/there"));
}

TEST(NameValidator, AWalkDecidesAsTheSingleChecks) {
  const std::string root = testenv::make_temp_dir();
  const std::string outside = testenv::make_temp_dir();
  ASSERT_EQ(::mkdir((root + "/inner").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root + "/inner/deep").c_str(), 0700), 0);
  ASSERT_TRUE(testenv::write_file(root + "/inner/file", "x"));
  ASSERT_TRUE(testenv::write_file(outside + "/secret", "x"));
  ASSERT_EQ(::mkdir((outside + "/back").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/escape").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/inner").c_str(), (root + "/alias").c_str()), 0);
  ASSERT_EQ(::symlink(root.c_str(), (root + "/inner/self").c_str()), 0);  // back to the root
  // With this link "escape/back/in/x" leaves the root and comes back into it.
  ASSERT_EQ(::symlink((root + "/inner").c_str(), (outside + "/back/in").c_str()), 0);
  const char* rels[] = {"a",           "inner/new",        "inner/file",     "inner/deep/x",
                        "escape/secret", "escape/new",     "escape/back/in/x", "alias/new",
                        "alias/file",  "inner/self/x",     "inner/self/inner", "missing/x",
                        "missing/y/z", "inner/deep/y/z",   "escape",         "inner/self"};
  namevalidator::walk w(root);
  // Asked twice: the second time the folders come from what the walk remembers.
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* rel : rels) {
      std::string single, walked;
      const bool expected = join_relative(root, rel, single);
      EXPECT_EQ(w.join_relative(rel, walked), expected) << rel << " pass " << pass;
      if (expected) {
        EXPECT_EQ(walked, single) << rel;
      }
    }
  }
  // Names joined to a folder of the walk; the checks of the name itself come first.
  std::string out;
  EXPECT_TRUE(w.join_name(root + "/inner", "n", out));
  EXPECT_EQ(out, root + "/inner/n");
  EXPECT_FALSE(w.join_name(root + "/escape", "n", out));
  EXPECT_FALSE(w.join_name(root + "/inner", "..", out));
  EXPECT_FALSE(w.join_name(root + "/inner", std::string("a\0b", 3), out));
  EXPECT_FALSE(w.join_relative("inner/../../x", out));
  EXPECT_FALSE(w.stays_inside(root));
  // A folder made after the walk first asked about it is looked at when it exists.
  EXPECT_TRUE(w.join_relative("later/x", out));
  // The walk has just accepted this path while "later" did not exist. Had it remembered that
  // answer, the link made now would let the path out.
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/later").c_str()), 0);
  EXPECT_FALSE(w.join_relative("later/x", out));
}
