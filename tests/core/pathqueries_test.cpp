#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/pathqueries.h"
#include "oscompat/filetimes.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "testenv.h"

namespace gfs = genericfilesystem;
namespace bpt = boost::posix_time;

namespace {

// root/
//   a.txt (10 bytes)  empty.bin (0)  sub/  sub/b.dat (5)  sub/deep/  sub/deep/c (7)
//   emptydir/  .hidden/  .hidden/x  loop1 -> loop2 -> loop1  link -> a.txt
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testenv::make_temp_dir("tree");
    mk("a.txt", "0123456789");
    mk("empty.bin", "");
    ::mkdir((root + "/sub").c_str(), 0700);
    mk("sub/b.dat", "12345");
    ::mkdir((root + "/sub/deep").c_str(), 0700);
    mk("sub/deep/c", "1234567");
    ::mkdir((root + "/emptydir").c_str(), 0700);
    ::mkdir((root + "/.hidden").c_str(), 0700);
    mk(".hidden/x", "x");
    ASSERT_EQ(::symlink("loop2", (root + "/loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", (root + "/loop2").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", (root + "/link").c_str()), 0);
  }
  void mk(const std::string& rel, const std::string& bytes) { ASSERT_TRUE(testenv::write_file(root + "/" + rel, bytes)); }
  std::string p(const std::string& rel) const { return root + "/" + rel; }
  std::string root;
};

// Runs `fn` with the logger writing to a fresh file and returns what was written.
template <class Fn>
std::string logged(Fn fn) {
  const std::string file = testenv::make_temp_dir("log") + "/log.txt";
  applogger::instance()->set_file(file);
  fn();
  applogger::destroy_instance();
  return testenv::read_file(file);
}

}  // namespace

TEST_F(Tree, FailuresAreLoggedAsTheTablesSay) {
  translations::destroy_instance();
  translations::instance()->load_for_locale("fr_FR");
  const std::string missing = p("missing");
  const std::string log = logged([&] {
    gfs::exists(missing);           // no log
    gfs::is_regular_file(missing);  // no log
    gfs::is_directory(missing);
    gfs::file_size(p("sub"));
    std::uint64_t out = 0;
    gfs::free_space(missing + "/x", out);
  });
  EXPECT_NE(log.find("[ERROR] : [Mis] itna=\"" + missing + "\" Erreur lors de l'accès au path (Error, path does not exist)."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Mis] itna=\"" + p("sub") + "\" Erreur lors de l'accès au path ("), std::string::npos) << log;
  EXPECT_NE(log.find("[FATAL] : [DBG] Impossible de recuperer le nombre de bytes disponibles"), std::string::npos) << log;
  // Three lines: the missing folder, the folder's size, the free space.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST_F(Tree, ExistenceAndKindWithTheirErrorFlags) {
  struct Case {
    std::string path;
    bool exists, exists_err, dir, dir_err, reg, reg_err;
  } cases[] = {
      {p("a.txt"), true, false, false, false, true, false},
      {p("sub"), true, false, true, false, false, false},
      {p("link"), true, false, false, false, true, false},
      {p("missing"), false, true, false, true, false, false},     // a missing path is not a regular file: no flag
      {p("a.txt/under"), false, true, false, true, false, false},  // below a file: missing too
      {p("loop1"), false, true, false, true, false, true},         // an error of the file system
  };
  for (const auto& c : cases) {
    bool err = !c.exists_err;
    EXPECT_EQ(gfs::exists(c.path, &err), c.exists) << c.path;
    EXPECT_EQ(err, c.exists_err) << c.path;
    err = !c.dir_err;
    EXPECT_EQ(gfs::is_directory(c.path, &err), c.dir) << c.path;
    EXPECT_EQ(err, c.dir_err) << c.path;
    err = !c.reg_err;
    EXPECT_EQ(gfs::is_regular_file(c.path, &err), c.reg) << c.path;
    EXPECT_EQ(err, c.reg_err) << c.path;
    // The other shape and no flag at all give the same answers.
    EXPECT_EQ(gfs::exists(boost::filesystem::path(c.path)), c.exists);
    EXPECT_EQ(gfs::is_directory(boost::filesystem::path(c.path)), c.dir);
  }
  bool err = true;
  EXPECT_TRUE(is_file_qt(p("a.txt"), &err));
  EXPECT_FALSE(err);
  EXPECT_FALSE(is_file_qt(p("sub")));
  EXPECT_FALSE(is_file_qt(p("missing")));
}

TEST_F(Tree, ExactCase) {
  bool err = true;
  EXPECT_TRUE(gfs::exists_exact_case(p("a.txt"), &err));
  EXPECT_FALSE(err);
  EXPECT_FALSE(gfs::exists_exact_case(p("A.txt"), &err));
  EXPECT_TRUE(err);  // it does not exist here at all
  EXPECT_TRUE(gfs::exists_exact_case(boost::filesystem::path(p("sub/deep"))));
  EXPECT_FALSE(gfs::exists_exact_case(p("sub/"), &err));  // no name to compare
}

TEST_F(Tree, EmptinessAndSizes) {
  bool err = true;
  EXPECT_TRUE(gfs::is_empty(p("emptydir"), &err));
  EXPECT_FALSE(err);
  EXPECT_TRUE(gfs::is_empty(p("empty.bin")));
  EXPECT_FALSE(gfs::is_empty(p("sub")));
  EXPECT_FALSE(gfs::is_empty(p("a.txt")));
  EXPECT_FALSE(gfs::is_empty(p("missing"), &err));
  EXPECT_TRUE(err);

  EXPECT_EQ(gfs::file_size(p("a.txt"), &err), 10u);
  EXPECT_FALSE(err);
  EXPECT_EQ(gfs::file_size(p("sub"), &err), 0u);  // a folder is an error
  EXPECT_TRUE(err);
  EXPECT_EQ(gfs::file_size(p("missing"), &err), 0u);
  EXPECT_TRUE(err);

  EXPECT_EQ(gfs::folder_size(p("sub"), &err), 12u);
  EXPECT_FALSE(err);
  EXPECT_EQ(gfs::folder_size(p("sub/deep")), 7u);
  EXPECT_EQ(gfs::folder_size(p("emptydir")), 0u);
  EXPECT_EQ(gfs::folder_size(p("missing"), &err), 0u);
  EXPECT_TRUE(err);

  // One subfolder holding one 10-byte file gives 10.
  const std::string one = testenv::make_temp_dir("one");
  ::mkdir((one + "/s").c_str(), 0700);
  ASSERT_TRUE(testenv::write_file(one + "/s/f", "0123456789"));
  EXPECT_EQ(gfs::folder_size(one), 10u);

  // Links add nothing and are not followed (the loop would never end otherwise).
  EXPECT_EQ(gfs::folder_size(root, &err), 10u + 0u + 12u + 1u);
  EXPECT_FALSE(err);
}

TEST_F(Tree, FreeSpace) {
  std::uint64_t out = 0;
  EXPECT_TRUE(gfs::free_space(root, out));
  EXPECT_GT(out, 0u);
  std::uint64_t untouched = 42;
  EXPECT_FALSE(gfs::free_space(p("missing/x"), untouched));
  EXPECT_EQ(untouched, 42u);
}

TEST_F(Tree, Dates) {
  struct timespec times[2];
  times[0].tv_sec = 1700000000;
  times[0].tv_nsec = 0;
  times[1].tv_sec = 1709647629;  // 2024-03-05 14:07:09 UTC
  times[1].tv_nsec = 987654321;
  ASSERT_EQ(::utimensat(AT_FDCWD, p("a.txt").c_str(), times, 0), 0);
  const bpt::ptime expected(boost::gregorian::date(2024, 3, 5), bpt::time_duration(14, 7, 9));
  EXPECT_EQ(gfs::last_write_time(p("a.txt")), expected);  // whole seconds
  EXPECT_TRUE(gfs::last_write_time(p("missing")).is_not_a_date_time());

  // A creation time that the program set is read back with its microseconds.
  const bpt::ptime set(boost::gregorian::date(2001, 2, 3), bpt::time_duration(4, 5, 6) + bpt::microseconds(789));
  ASSERT_TRUE(oscompat::set_creation_filetime(p("a.txt"), ptime_to_filetime(set)));
  EXPECT_EQ(gfs::creation_time(p("a.txt")), set);
  ASSERT_TRUE(oscompat::set_creation_filetime(p("sub"), ptime_to_filetime(set)));
  EXPECT_EQ(gfs::creation_time(boost::filesystem::path(p("sub"))), set);
  EXPECT_TRUE(gfs::creation_time(p("missing")).is_not_a_date_time());

  // Otherwise the file system's birth time, when it keeps one.
  std::int64_t ticks = 0;
  if (oscompat::get_creation_filetime(p("empty.bin"), ticks)) {
    const bpt::ptime born = gfs::creation_time(p("empty.bin"));
    ASSERT_FALSE(born.is_not_a_date_time());
    const bpt::ptime now = bpt::microsec_clock::universal_time();
    EXPECT_LT(born, now + bpt::seconds(5));
    EXPECT_GT(born, now - bpt::hours(1));
  }
}

TEST_F(Tree, Hidden) {
  EXPECT_TRUE(gfs::is_hidden(p(".hidden/x"), root));
  EXPECT_TRUE(gfs::is_hidden(p(".hidden"), root));
  EXPECT_FALSE(gfs::is_hidden(p("sub/deep/c"), root));
  EXPECT_FALSE(gfs::is_hidden(p("missing"), root));
  // The top folder is examined only when it is the path itself.
  EXPECT_FALSE(gfs::is_hidden(p(".hidden/x"), p(".hidden")));
  EXPECT_TRUE(gfs::is_hidden(p(".hidden"), p(".hidden")));
  // With an empty top the walk goes up to the root.
  EXPECT_TRUE(gfs::is_hidden(p(".hidden/x"), ""));
  EXPECT_FALSE(gfs::is_hidden("", root));
  EXPECT_FALSE(gfs::is_hidden("/", ""));
}

TEST_F(Tree, HiddenForOtherShapesOfPathsAndTops) {
  EXPECT_TRUE(gfs::is_hidden(p(".hidden/x"), root + "/"));
  EXPECT_FALSE(gfs::is_hidden(p(".hidden/x"), p(".hidden/")));
  EXPECT_TRUE(gfs::is_hidden(p(".hidden//x"), root));
  EXPECT_TRUE(gfs::is_hidden(p(".hidden/x/"), root));
  EXPECT_FALSE(gfs::is_hidden(p(".hidden/x"), p("sub")));  // not below the top
  // A hidden name that names nothing on the disk is not hidden.
  EXPECT_FALSE(gfs::is_hidden(p(".gone/x"), root));
  EXPECT_FALSE(gfs::is_hidden(p("sub/.gone"), p("sub/.gone")));
}

TEST_F(Tree, Listing) {
  std::vector<std::string> out{"kept"};
  gfs::list_folder(p("sub"), out, false);
  std::vector<std::string> got(out.begin() + 1, out.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(out[0], "kept");
  EXPECT_EQ(got, (std::vector<std::string>{p("sub/b.dat"), p("sub/deep")}));

  std::vector<std::string> all;
  gfs::list_folder(root, all, true);
  auto pos = [&](const std::string& s) { return std::find(all.begin(), all.end(), s) - all.begin(); };
  for (const char* rel : {"a.txt", "empty.bin", "sub", "sub/b.dat", "sub/deep", "sub/deep/c", "emptydir", ".hidden",
                          ".hidden/x", "loop1", "loop2", "link"}) {
    EXPECT_LT(pos(p(rel)), static_cast<long>(all.size())) << rel;
  }
  EXPECT_EQ(all.size(), 12u);
  EXPECT_LT(pos(p("sub")), pos(p("sub/deep")));  // a folder comes before its content
  EXPECT_LT(pos(p("sub/deep")), pos(p("sub/deep/c")));

  std::vector<std::string> none;
  gfs::list_folder(p("missing"), none, true);
  gfs::list_folder(p("a.txt"), none, true);
  EXPECT_TRUE(none.empty());
}

TEST(PathArithmetic, ParentNameExtension) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt", ".txt"},
      {"/a/b/", "/a/b", ".", ""},
      {"/a/archive.tar.gz", "/a", "archive.tar.gz", ".gz"},
      {"/a/.profile", "/a", ".profile", ".profile"},  // Boost's rule: the last dot
      {"/a/noext", "/a", "noext", ""},
      {"/", "", "/", ""},
      {"rel/x.y", "rel", "x.y", ".y"},
      {"/a/b\\c.d", "/a", "b\\c.d", ".d"},  // "\" is part of a name here
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gfs::parent_path(c.path), c.parent) << c.path;
    EXPECT_EQ(gfs::filename(c.path), c.name) << c.path;
    EXPECT_EQ(gfs::extension(c.path), c.ext) << c.path;
    EXPECT_EQ(gfs::parent_path(boost::filesystem::path(c.path)), c.parent) << c.path;
    EXPECT_EQ(gfs::filename(boost::filesystem::path(c.path)), c.name) << c.path;
    EXPECT_EQ(gfs::extension(boost::filesystem::path(c.path)), c.ext) << c.path;
  }
}

TEST(PathArithmetic, FormsLeaveLocalPathsAlone) {
  for (const char* path : {"/a/b/", "a\\b/c", "/x/./y/../z", "C:\\sync\\a"}) {
    EXPECT_EQ(gfs::normalise(path), path);
    EXPECT_EQ(gfs::to_native(path), path);
    EXPECT_EQ(long_path_prefix(path), path);
  }
}

TEST(PathArithmetic, RelativePath) {
  EXPECT_EQ(gfs::relative_path("/sync/", "/sync/a/b.txt"), "a/b.txt");
  EXPECT_EQ(gfs::relative_path("/sync", "/sync/a/b.txt"), "a/b.txt");
  EXPECT_EQ(gfs::relative_path("/sync", "/sync/./a/./b.txt"), "a/b.txt");
  EXPECT_EQ(gfs::relative_path("/sync", "/sync"), "");
  // The base is not compared with the path: only its number of elements counts.
  EXPECT_EQ(gfs::relative_path("/other", "/sync/a"), "a");
}

TEST(PathArithmetic, SplitAndRoots) {
  EXPECT_EQ(split_path("/a/b"), (std::vector<std::string>{"/", "a", "b"}));
  EXPECT_EQ(split_path("a/b/"), (std::vector<std::string>{"a", "b", "."}));
  EXPECT_TRUE(split_path("").empty());
  EXPECT_TRUE(gfs::is_dadaz_root("/"));
  EXPECT_FALSE(gfs::is_dadaz_root("/x"));
  EXPECT_FALSE(gfs::is_dadaz_root(""));
  EXPECT_FALSE(gfs::is_dadaz_root("C:"));
}

TEST(PathArithmetic, Inside) {
  struct Case {
    const char* folder;
    const char* path;
    bool when_equal;
    bool expected;
  } cases[] = {
      // the folder itself: the caller's answer
      {"/a", "/a", true, true},
      {"/a", "/a", false, false},
      {"a/b", "a/b", true, true},
      // below, at any depth
      {"/a", "/a/b/c", false, true},
      {"a/b", "a/b/c", false, true},
      // a sibling sharing a prefix, a parent, another case
      {"/a", "/ab/x", true, false},
      {"a/b", "a/bc", true, false},
      {"a/b", "a/bc/d", false, false},
      {"/a/b", "/a", true, false},
      {"/a", "/A/b", true, false},
      // one trailing separator on either names the same folder
      {"/a", "/a/", false, false},
      {"/a/", "/a", true, true},
      {"/a/", "/a/b", false, true},
      {"a/b/", "a/bc", false, false},
      {"/a", "/a/b/", false, true},
      // the root, as "/" or empty: every absolute path, itself only when equal counts
      {"/", "/x/y", false, true},
      {"", "/x", false, true},
      {"/", "/", false, false},
      {"", "", true, true},
      {"", "x", true, false},
      {"/", "x/y", false, false},
      // an empty path is the root too
      {"/a", "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gfs::is_inside(c.folder, c.path, c.when_equal), c.expected) << c.folder << " " << c.path;
  }
}

TEST(SpecialFolders, PerUserFolders) {
  const std::string tmp = temp_folder_path();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(tmp.back(), '/');
  EXPECT_EQ(tmp.rfind(std::string(std::getenv("XDG_CACHE_HOME")), 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(local_appdata_path(), std::getenv("XDG_DATA_HOME"));
  const std::string links = known_links_folder();
  ASSERT_FALSE(links.empty());
  EXPECT_TRUE(gfs::is_directory(links));
}

TEST(SpecialFolders, FiletimeTicks) {
  EXPECT_EQ(ptime_to_filetime(bpt::ptime(boost::gregorian::date(1970, 1, 1))), 116444736000000000LL);
  EXPECT_EQ(ptime_to_filetime(bpt::ptime(boost::gregorian::date(1970, 1, 1), bpt::milliseconds(1500))),
            116444736015000000LL);
  EXPECT_EQ(ptime_to_filetime(bpt::ptime(bpt::not_a_date_time)), 0);
  EXPECT_EQ(ptime_to_filetime(bpt::ptime(boost::gregorian::date(1601, 1, 1))), 0);
}

TEST(PathArithmetic, OddShapesAreCutAsBoostCutsThem) {
  // Names and parents are cut as text for plain paths; these shapes must give what Boost gives.
  for (const char* p : {"//net", "//net/x", "/a//b", "a//", "/a/b//", ".", "..", "/..", "a/.", "/a/..b",
                        ".x", "x.", "..x", "/a/.", "/a/..", "a/b/..", "///", "/x/y.tar.gz", "rel",
                        "/\\\\server\\share", "~$a.docx", "/a/.~lock.b.odt#"}) {
    const boost::filesystem::path b(p);
    EXPECT_EQ(gfs::parent_path(std::string(p)), b.parent_path().string()) << p;
    EXPECT_EQ(gfs::filename(std::string(p)), b.filename().string()) << p;
    EXPECT_EQ(gfs::extension(std::string(p)), b.extension().string()) << p;
  }
}
