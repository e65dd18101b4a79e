/*
 * Runs the file operations on real temporary folders and checks the outcome mostly with plain
 * system calls and testenv. Items sent to the Trash are found again through the Path entry of
 * their .trashinfo record, whose own name leads to the item under files. Tests that need two file
 * systems run in a child process with a tmpfs mount and are skipped when it cannot be mounted. The
 * logger is destroyed before such a child starts and also to complete a log file before it is
 * read. Logger, translations and the feature switches are shared by the process, so tests that
 * change them reset them.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/fileoperations.h"
#include "filelayerdoubles.h"
#include "fs/ntfsrights.h"
#include "fs/pathqueries.h"
#include "oscompat/trash.h"
#include "oscompat/xdgpaths.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "testenv.h"
#include "tmpfsmount.h"

namespace bpt = boost::posix_time;

namespace {

// lstat looks at the entry itself, so a dangling link counts as present. is_dir below uses stat
// and follows links.
bool present(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}
bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string info_value(const std::string& info, const std::string& key) {
  std::istringstream in(testenv::read_file(info));
  std::string line;
  // The '=' is part of the comparison, so a longer key with the same beginning does not match. For
  // key "Path" the first 5 characters must be "Path=", and the value starts at index 5.
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return {};
}

// The home Trash's record of an item, found by its original path.
std::string trash_record_of(const std::string& original) {
  // XDG_DATA_HOME must be set, since building a std::string from a null pointer is undefined.
  const std::string info_dir = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/info";
  std::vector<std::string> infos;
  genericfilesystem::list_folder(info_dir, infos, false);
  // The record stores the path in encoded form, so it is decoded before the comparison. With no
  // match the result is empty, which callers assert against.
  for (const std::string& i : infos)
    if (oscompat::trash::decode_path(info_value(i, "Path")) == original) return i;
  return {};
}

}  // namespace

TEST(FileOperations, CreateDirectoryMakesNamesEndingWithADotOrSpaceAndEveryLevel) {
  std::string dir = testenv::make_temp_dir();
  // Ordinary names on this system.
  EXPECT_TRUE(create_directory(dir + "/name."));
  EXPECT_TRUE(create_directory(dir + "/name "));
  EXPECT_TRUE(is_dir(dir + "/name.") && is_dir(dir + "/name "));
  EXPECT_TRUE(create_directory(dir + "/a/b/c"));
  EXPECT_TRUE(is_dir(dir + "/a/b/c"));
  // A folder that already exists counts as success, whereas a regular file in the middle of the
  // path, tried below, is a failure.
  EXPECT_TRUE(create_directory(dir + "/a/b/c"));
  ASSERT_TRUE(testenv::write_file(dir + "/file", "x"));
  EXPECT_FALSE(create_directory(dir + "/file/sub"));
}

TEST(FileOperations, CreateInsideAReadOnlyMirroredFolderLiftsAndRestores) {
  std::string dir = testenv::make_temp_dir();
  // All three rights are taken away from the parent, yet create_directory must succeed inside it
  // and put the restriction back afterwards.
  fenwa::ntfs::set_rights(dir, false, false, false);
  EXPECT_TRUE(create_directory(dir + "/made"));
  // The three start as true, so values that get_rights left alone would fail the check.
  bool w = true, m = true, d = true;
  fenwa::ntfs::get_rights(dir, w, m, d);
  EXPECT_FALSE(w || m || d);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others; none may remain set after the call.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  fenwa::ntfs::clean_folder_rights(dir);
}

TEST(FileOperations, MoveReplacesAndReportsErrorKinds) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(dir + "/a", "new"));
  ASSERT_TRUE(testenv::write_file(dir + "/b", "old"));
  // 99 is a starting value that the test does not expect from any call, so the 0 below shows that
  // a successful move sets kind.
  unsigned kind = 99;
  ASSERT_TRUE(genericfilesystem::move(dir + "/a", dir + "/b", kind));
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(testenv::read_file(dir + "/b"), "new");
  EXPECT_FALSE(present(dir + "/a"));

  EXPECT_FALSE(genericfilesystem::move(dir + "/missing", dir + "/c", kind));
  EXPECT_EQ(kind, genericfilesystem::move_failed);
  EXPECT_FALSE(genericfilesystem::move(dir + "/b", dir + "/no/such/folder/c", kind));
  EXPECT_EQ(kind, genericfilesystem::move_failed);
  // Common Linux file systems allow 255 bytes in a name, so 300 are refused. This case has a kind
  // of its own, apart from move_failed.
  EXPECT_FALSE(genericfilesystem::move(dir + "/b", dir + "/" + std::string(300, 'n'), kind));
  EXPECT_EQ(kind, genericfilesystem::move_path_too_long);
  // The file was the source of two failed moves and must have come through both unharmed.
  EXPECT_EQ(testenv::read_file(dir + "/b"), "new");
}

TEST(FileOperations, ConflictNamesCountUpToTheLimit) {
  std::string dir = testenv::make_temp_dir();
  const std::string file = dir + "/report.docx";
  ASSERT_TRUE(testenv::write_file(file, "mine"));
  bool used = false;
  // Source and destination are the same path, and the flag before used asks for a rename at once.
  // The label goes in front of the extension, giving "report L.docx", and from the second try on a
  // number follows.
  ASSERT_TRUE(genericfilesystem::move_with_rename(file, file, "L", 10, true, used));
  EXPECT_TRUE(used);
  EXPECT_EQ(testenv::read_file(dir + "/report L.docx"), "mine");

  ASSERT_TRUE(testenv::write_file(file, "second"));
  ASSERT_TRUE(genericfilesystem::move_with_rename(file, file, "L", 10, true, used));
  EXPECT_EQ(testenv::read_file(dir + "/report L (2).docx"), "second");

  // Every one of the ten names taken: false, and the flag is left as the caller set it.
  for (int i = 3; i <= 10; ++i)
    ASSERT_TRUE(testenv::write_file(dir + "/report L (" + std::to_string(i) + ").docx", "x"));
  ASSERT_TRUE(testenv::write_file(file, "third"));
  used = false;
  // The limit of 10 counts the unnumbered name: "report L" is the first and "report L (10)" the
  // tenth, so 11 is not tried.
  EXPECT_FALSE(genericfilesystem::move_with_rename(file, file, "L", 10, true, used));
  EXPECT_FALSE(used);
  EXPECT_EQ(testenv::read_file(file), "third");
  // Without a limit the first free name is found.
  ASSERT_TRUE(genericfilesystem::move_with_rename(file, file, "L", 0, true, used));
  EXPECT_TRUE(used);
  EXPECT_EQ(testenv::read_file(dir + "/report L (11).docx"), "third");
  // Without a limit a move that cannot succeed still ends.
  EXPECT_FALSE(genericfilesystem::move_with_rename(dir + "/gone", dir + "/gone", "L", 0, true, used));

  // Not always renaming: the plain move comes first and replaces what is there.
  ASSERT_TRUE(testenv::write_file(dir + "/x.txt", "x"));
  // Set to true beforehand, so the check below proves that a plain move clears the flag.
  used = true;
  ASSERT_TRUE(genericfilesystem::move_with_rename(dir + "/x.txt", dir + "/report.docx", "L", 10, false, used));
  EXPECT_FALSE(used);
  // A name too long for the system raises.
  try {
    genericfilesystem::move_with_rename(dir + "/report.docx", dir + "/" + std::string(300, 'y'), "L", 10, false, used);
    FAIL() << "no exception";
  } catch (const corvaneexception& e) {
    // Unlike the exhausted limit, which returns false, this failure arrives as an exception that
    // carries a code, a message and the name of the function that raised it.
    EXPECT_EQ(e.code, 8);
    EXPECT_EQ(e.message, "corvaneexception::PathTooLong");
    EXPECT_EQ(e.call_stack().front(), "genericfilesystem::move_with_rename()");
  }
}

// A conflict name never takes the place of what is already there (a dangling link included,
// which a plain existence test misses), and stays one name of the same folder.
TEST(FileOperations, ConflictNamesNeverReplaceAndStayInTheFolder) {
  std::string dir = testenv::make_temp_dir();
  const std::string file = dir + "/report.docx";
  ASSERT_TRUE(testenv::write_file(file, "mine"));
  // The link points at nothing, so a test that follows links would take the name as free. The move
  // has to go on to "report L (2).docx".
  ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), (dir + "/report L.docx").c_str()), 0);
  bool used = false;
  ASSERT_TRUE(genericfilesystem::move_with_rename(file, file, "L", 10, true, used));
  EXPECT_EQ(testenv::read_file(dir + "/report L (2).docx"), "mine");
  struct stat st {};
  // lstat is needed here, since stat would follow the link and fail on its absent target.
  ASSERT_EQ(::lstat((dir + "/report L.docx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  ASSERT_TRUE(testenv::write_file(file, "again"));
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
  // A slash in the label would turn the new name into a path. "a/b" would give "report a/b.docx"
  // in another folder, and "x/../../up" climbs to the parent of dir.
  for (const char* label : {"a/b", "x/../../up"}) {
    used = false;
    EXPECT_FALSE(genericfilesystem::move_with_rename(file, file, label, 10, true, used)) << label;
    EXPECT_FALSE(used);
  }
  EXPECT_EQ(testenv::read_file(file), "again");
  // Nothing was made elsewhere: the file, the copy, the link and the empty folder.
  int entries = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator();
       ++it)
    ++entries;
  EXPECT_EQ(entries, 4);
}

TEST(FileOperations, MovesAcrossFileSystems) {
  std::string dir = testenv::make_temp_dir();
  applogger::destroy_instance();  // the child starts its own writer thread
  TESTENV_IN_CHILD(testenv::in_child([&] {
    testenv::tmpfs_mount mnt(dir + "/mnt");
    if (!mnt.mounted()) GTEST_SKIP() << mnt.why();
    ASSERT_TRUE(testenv::write_file(dir + "/file.txt", "payload"));
    // A rename cannot cross file systems, so the move has to copy the content and then remove the
    // source. Mode 0640 and an old time are set here to show that both are carried over.
    ASSERT_EQ(::chmod((dir + "/file.txt").c_str(), 0640), 0);
    ASSERT_TRUE(set_mtime(dir + "/file.txt", bpt::time_from_string("2021-05-06 07:08:09")));
    unsigned kind = 99;
    ASSERT_TRUE(genericfilesystem::move(dir + "/file.txt", mnt.dir() + "/file.txt", kind));
    EXPECT_EQ(kind, 0u);
    EXPECT_FALSE(present(dir + "/file.txt"));
    EXPECT_EQ(testenv::read_file(mnt.dir() + "/file.txt"), "payload");
    struct stat st {};
    ASSERT_EQ(::stat((mnt.dir() + "/file.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(genericfilesystem::last_write_time(mnt.dir() + "/file.txt"), bpt::time_from_string("2021-05-06 07:08:09"));

    // Back again over an existing file, and a whole folder.
    ASSERT_TRUE(testenv::write_file(dir + "/file.txt", "old"));
    ASSERT_TRUE(genericfilesystem::move(mnt.dir() + "/file.txt", dir + "/file.txt", kind));
    EXPECT_EQ(testenv::read_file(dir + "/file.txt"), "payload");
    ASSERT_EQ(::mkdir((dir + "/tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/tree/sub").c_str(), 0755), 0);
    ASSERT_TRUE(testenv::write_file(dir + "/tree/sub/f", "deep"));
    // The link target is relative, so it resolves from the link's own folder. Reading through it
    // after the move, with the old tree gone, shows that the link and the moved file still belong
    // together.
    ASSERT_EQ(::symlink("sub/f", (dir + "/tree/link").c_str()), 0);
    ASSERT_TRUE(genericfilesystem::move(dir + "/tree", mnt.dir() + "/tree", kind));
    EXPECT_FALSE(present(dir + "/tree"));
    EXPECT_EQ(testenv::read_file(mnt.dir() + "/tree/sub/f"), "deep");
    EXPECT_EQ(testenv::read_file(mnt.dir() + "/tree/link"), "deep");
    // A folder onto an existing folder of the other file system is refused and nothing is lost.
    ASSERT_EQ(::mkdir((dir + "/tree").c_str(), 0755), 0);
    ASSERT_TRUE(testenv::write_file(dir + "/tree/g", "g"));
    EXPECT_FALSE(genericfilesystem::move(dir + "/tree", mnt.dir() + "/tree", kind));
    EXPECT_EQ(kind, genericfilesystem::move_failed);
    EXPECT_EQ(testenv::read_file(dir + "/tree/g"), "g");
    EXPECT_EQ(testenv::read_file(mnt.dir() + "/tree/sub/f"), "deep");
  }));
}

TEST(FileOperations, DeletionToTheTrashCanBeRestored) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/folder/in.txt", "inside"));
  ASSERT_TRUE(testenv::write_file(dir + "/file.txt", "file"));
  // The trailing slash is not kept in the record: the lookup below finds the folder under its path
  // without it.
  EXPECT_TRUE(delete_fle_or_folder(dir + "/folder/", true, false));
  EXPECT_TRUE(delete_fle_or_folder(dir + "/file.txt", true, false));
  EXPECT_FALSE(present(dir + "/folder") || present(dir + "/file.txt"));

  for (const std::string& original : {dir + "/folder", dir + "/file.txt"}) {
    const std::string info = trash_record_of(original);
    ASSERT_FALSE(info.empty()) << original;
    // A record ".../Trash/info/file.txt.trashinfo" splits into the Trash folder ".../Trash" and
    // the item name "file.txt". The name comes from the record because the item may be stored
    // under another name than its original one.
    const std::string trash = info.substr(0, info.rfind("/info/"));
    std::string name = info.substr(info.rfind('/') + 1);
    name.resize(name.size() - 10);  // ".trashinfo"
    // A plain rename is enough to restore the item, provided the Trash and the temporary folder
    // are on one file system.
    ASSERT_EQ(::rename((trash + "/files/" + name).c_str(), original.c_str()), 0);
  }
  EXPECT_EQ(testenv::read_file(dir + "/folder/in.txt"), "inside");
  EXPECT_EQ(testenv::read_file(dir + "/file.txt"), "file");

  EXPECT_TRUE(delete_fle_or_folder(dir + "/folder", false, false));
  EXPECT_FALSE(present(dir + "/folder"));
  // A path that is already absent counts as deleted, with or without the Trash.
  EXPECT_TRUE(delete_fle_or_folder(dir + "/missing", false, false));
  EXPECT_TRUE(delete_fle_or_folder(dir + "/missing", true, false));
}

TEST(FileOperations, MountWithoutItsOwnTrashUsesTheHomeTrash) {
  std::string dir = testenv::make_temp_dir();
  applogger::destroy_instance();  // the child starts its own writer thread
  TESTENV_IN_CHILD(testenv::in_child([&] {
    testenv::tmpfs_mount mnt(dir + "/mnt");
    if (!mnt.mounted()) GTEST_SKIP() << mnt.why();
    // A file where the mount's Trash folder would go: no Trash on that mount.
    ASSERT_TRUE(testenv::write_file(mnt.dir() + "/.Trash-" + std::to_string(::geteuid()), "in the way"));
    ASSERT_EQ(::mkdir((mnt.dir() + "/t").c_str(), 0755), 0);
    ASSERT_TRUE(testenv::write_file(mnt.dir() + "/t/f", "kept"));
    EXPECT_TRUE(delete_fle_or_folder(mnt.dir() + "/t", true, false));
    EXPECT_FALSE(present(mnt.dir() + "/t"));
    const std::string info = trash_record_of(mnt.dir() + "/t");
    ASSERT_FALSE(info.empty());
    const std::string trash = info.substr(0, info.rfind("/info/"));
    // The item must land in the home Trash although it lived on another file system, so its
    // content has to cross over. The last check reads the file inside to prove it.
    EXPECT_EQ(trash, std::string(std::getenv("XDG_DATA_HOME")) + "/Trash");
    std::string name = info.substr(info.rfind('/') + 1);
    name.resize(name.size() - 10);
    EXPECT_EQ(testenv::read_file(trash + "/files/" + name + "/f"), "kept");
  }));
}

TEST(FileOperations, FolderContentGoesOrIsParkedPrivately) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_EQ(::mkdir((dir + "/c").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/c/sub").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/c/sub/f", "x"));
  ASSERT_TRUE(testenv::write_file(dir + "/c/g", "y"));
  // With false the folder itself stays and just its content goes. With true, used further down on
  // the now empty folder, the folder goes too.
  EXPECT_TRUE(genericfilesystem::delete_folder_content(dir + "/c", false));
  EXPECT_TRUE(is_dir(dir + "/c"));
  std::vector<std::string> left;
  genericfilesystem::list_folder(dir + "/c", left, false);
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(genericfilesystem::delete_folder_content(dir + "/c", true));
  EXPECT_FALSE(present(dir + "/c"));
}

TEST(FileOperations, CopyReplacesTheDestination) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(dir + "/a", "source"));
  ASSERT_TRUE(testenv::write_file(dir + "/b", "old"));
  EXPECT_TRUE(genericfilesystem::copy(dir + "/a", dir + "/b"));
  EXPECT_EQ(testenv::read_file(dir + "/b"), "source");
  EXPECT_EQ(testenv::read_file(dir + "/a"), "source");
  EXPECT_FALSE(genericfilesystem::copy(dir + "/missing", dir + "/c"));
  // A failed copy must not leave an empty destination behind.
  EXPECT_FALSE(present(dir + "/c"));
}

// A task folder on another disk than the program's temporary folder: the copy must not need one
// file system on both ends.
TEST(FileOperations, CopiesAcrossFileSystems) {
  std::string dir = testenv::make_temp_dir();
  applogger::destroy_instance();  // the child starts its own writer thread
  TESTENV_IN_CHILD(testenv::in_child([&] {
    testenv::tmpfs_mount mnt(dir + "/mnt");
    if (!mnt.mounted()) GTEST_SKIP() << mnt.why();
    ASSERT_TRUE(testenv::write_file(dir + "/a", "payload"));
    EXPECT_TRUE(genericfilesystem::copy(dir + "/a", mnt.dir() + "/a"));
    EXPECT_EQ(testenv::read_file(mnt.dir() + "/a"), "payload");
    // The content is changed on the mount, so the copy back must overwrite "payload" for the last
    // check to pass.
    ASSERT_TRUE(testenv::write_file(mnt.dir() + "/a", "changed there"));
    EXPECT_TRUE(genericfilesystem::copy(mnt.dir() + "/a", dir + "/a"));
    EXPECT_EQ(testenv::read_file(dir + "/a"), "changed there");
  }));
}

TEST(FileOperations, FileTimes) {
  std::string dir = testenv::make_temp_dir();
  const std::string f = dir + "/f";
  ASSERT_TRUE(testenv::write_file(f, "x"));
  // set_mtime refuses a time that is not a date, whereas set_times below takes one to mean that
  // the stored value stays as it is.
  EXPECT_FALSE(set_mtime(f, bpt::ptime(bpt::not_a_date_time)));
  EXPECT_FALSE(set_mtime(dir + "/missing", bpt::time_from_string("2020-01-01 00:00:00")));
  const bpt::ptime when = bpt::time_from_string("2019-12-31 23:59:58");
  ASSERT_TRUE(set_mtime(f, when));
  EXPECT_EQ(genericfilesystem::last_write_time(f), when);
  ASSERT_TRUE(set_mtime(dir, when));
  EXPECT_EQ(genericfilesystem::last_write_time(dir), when);

  const bpt::ptime born = bpt::time_from_string("2010-02-03 04:05:06.789");
  const bpt::ptime later = bpt::time_from_string("2011-02-03 04:05:06");
  // Linux has no call that sets a file's birth time, so creation_time must return what set_times
  // recorded, here down to the milliseconds.
  ASSERT_TRUE(set_times(f, born, later));
  EXPECT_EQ(genericfilesystem::creation_time(f), born);
  EXPECT_EQ(genericfilesystem::last_write_time(f), later);
  ASSERT_TRUE(set_times(f, bpt::ptime(bpt::not_a_date_time), bpt::ptime(bpt::not_a_date_time)));
  EXPECT_EQ(genericfilesystem::creation_time(f), born);
  EXPECT_EQ(genericfilesystem::last_write_time(f), later);
}

TEST(FileOperations, ShortcutsAndFolderIcons) {
  std::string dir = testenv::make_temp_dir();
  // The .lnk extension is added when it is lacking. Lookups accept the path with or without it.
  ASSERT_TRUE(create_shortcut(dir + "/Sync", "/data/Sync", "My sync folder", "", 0));
  EXPECT_TRUE(present(dir + "/Sync.lnk"));
  EXPECT_EQ(get_shortcut_target(dir + "/Sync"), "/data/Sync");
  EXPECT_EQ(get_shortcut_target(dir + "/Sync.lnk"), "/data/Sync");
  // Both outputs start with values that differ from the expected ones. A shortcut made without an
  // icon must give an empty text, not leave the old one.
  std::string icon = "unchanged";
  int index = -1;
  ASSERT_TRUE(get_shortcut_icon(dir + "/Sync", icon, index));
  EXPECT_EQ(icon, "");
  ASSERT_TRUE(set_shortcut_icon(dir + "/Sync", "/opt/q/icon.png", 2));
  ASSERT_TRUE(get_shortcut_icon(dir + "/Sync", icon, index));
  EXPECT_EQ(icon, "/opt/q/icon.png");
  EXPECT_EQ(index, 2);
  // Upper-case LNK gets a second extension.
  ASSERT_TRUE(create_shortcut(dir + "/Other.LNK", "/x", "", "/i.png", 1));
  EXPECT_TRUE(present(dir + "/Other.LNK.lnk"));
  EXPECT_EQ(get_shortcut_target(dir + "/missing"), "");
  // Setting an icon changes an existing shortcut and must not create one, as the check after it
  // confirms.
  EXPECT_FALSE(set_shortcut_icon(dir + "/missing", "/i.png", 0));
  EXPECT_FALSE(present(dir + "/missing.lnk"));

  ASSERT_TRUE(testenv::write_file(dir + "/plain", "x"));
  EXPECT_FALSE(set_folder_icon(dir + "/plain", "/i.ico", 0));
  EXPECT_FALSE(set_folder_icon(dir + "/missing", "/i.ico", 0));
  ASSERT_EQ(::mkdir((dir + "/f").c_str(), 0755), 0);
  // The file already has an icon entry, another key and CR LF line ends. Just the IconResource
  // value may change, to the icon path and index joined by a comma.
  ASSERT_TRUE(testenv::write_file(dir + "/f/desktop.ini", "[.ShellClassInfo]\r\nIconResource=old,1\r\nInfoTip=kept\r\n"));
  ASSERT_TRUE(set_folder_icon(dir + "/f", "/opt/q/folder.ico", 3));
  EXPECT_EQ(testenv::read_file(dir + "/f/desktop.ini"),
            "[.ShellClassInfo]\r\nIconResource=/opt/q/folder.ico,3\r\nInfoTip=kept\r\n");
}

#include "runtime/applogger.h"
#include "runtime/translations.h"

namespace {

// Runs fn with the logger writing to a fresh file and returns what was written. Destroying the
// logger before the read lets its writer thread finish, so the text is complete; the next
// instance() call starts a new logger.
template <class Fn>
std::string logged(Fn fn) {
  const std::string file = testenv::make_temp_dir("log") + "/log.txt";
  applogger::instance()->set_file(file);
  fn();
  applogger::destroy_instance();
  return testenv::read_file(file);
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

}  // namespace

TEST(FileOperations, FailuresAreLoggedWithTheCatalogueTexts) {
  // The messages below are French, so the current catalogue is dropped and the fr_FR one loaded
  // before anything is logged. It is dropped again after the last logged call.
  translations::destroy_instance();
  translations::instance()->load_for_locale("fr_FR");
  std::string dir = testenv::make_temp_dir();
  ASSERT_TRUE(testenv::write_file(dir + "/b", "x"));
  const std::string long_name = dir + "/" + std::string(300, 'n');
  const std::string log = logged([&] {
    unsigned kind = 0;
    genericfilesystem::move(dir + "/missing", dir + "/c", kind);
    genericfilesystem::move(dir + "/b", long_name, kind);
    fenwa::ntfs::set_rights(dir + "/gone", false, false, false);
    fenwa::ntfs::clean_rights(dir);
    delete_fle_or_folder(dir + "/absent", true, false);
  });
  // Asking for a folder that already exists is a quiet success and must add no line.
  const std::string quiet = logged([&] { EXPECT_TRUE(create_directory(dir)); });
  EXPECT_EQ(quiet, "");
  translations::destroy_instance();
  EXPECT_TRUE(has(log, "[ERROR] : [Mis] fina=\"" + dir + "/missing\" Impossible de déplacer le fichier/dossier vers \"" + dir +
                           "/c\" : \" MoveFileExW() - Code 3: No such file or directory\".")) << log;
  // The number in the message is the length of the whole destination path, folder included, and
  // not just of the 300-character name.
  EXPECT_TRUE(has(log, " Le chemin d'acces de destination est trop long : (" + std::to_string(long_name.size()) + ")\".")) << log;
  EXPECT_TRUE(has(log, "[WARN]  : [FSR] itna=\"" + dir + "/gone\" L'objet n'existe pas... Aucun changement de droits appliqué")) << log;
  EXPECT_TRUE(has(log, "[INFO]  : [FSR] fona=\"" + dir + "\" Nettoyage des droits\n")) << log;
  EXPECT_TRUE(has(log, "[INFO]  : [FSR] fona=\"" + dir + "\" Nettoyage des droits termine")) << log;
  // One deletion of an absent path to the Trash logs two errors, this one and the one checked
  // next, although the call itself reports success.
  EXPECT_TRUE(has(log, "[ERROR] : [Mis] itna=\"" + dir + "/absent\" Erreur lors de l'accès au path (Error, path does not exist).")) << log;
  EXPECT_TRUE(has(log, "[ERROR] : [DBG] Une erreur a eu lieu lors de la mise en corbeille du fichier/dossier avec fonction Qt " +
                           dir + "/absent : Code Erreur : 2")) << log;
}

#include "fs/rawfile.h"
#include "oscompat/dacl.h"

TEST(FileOperations, DeletingAMirroredTreeCleansItsEntriesFirst) {
  filelayer_test::hand_features(true);
  std::string dir = testenv::make_temp_dir();
  // Parents stand before their children in the list, since mkdir makes one level at a time.
  for (const char* sub : {"/t", "/t/ro", "/t/ro/deeper", "/u", "/u/ro"}) ASSERT_EQ(::mkdir((dir + sub).c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/t/ro/deeper/f", "x"));
  ASSERT_TRUE(testenv::write_file(dir + "/u/ro/g", "y"));
  for (const char* sub : {"/t/ro/deeper", "/t/ro", "/u/ro"}) fenwa::ntfs::set_rights(dir + sub, false, false, false);

  // Removing an entry needs write permission on the folder that holds it, so the restricted
  // folders have to be opened up before the tree can go.
  EXPECT_TRUE(delete_fle_or_folder(dir + "/t", false, false));
  EXPECT_FALSE(present(dir + "/t"));

  EXPECT_TRUE(delete_fle_or_folder(dir + "/u", true, false));
  const std::string info = trash_record_of(dir + "/u");
  ASSERT_FALSE(info.empty());
  const std::string trash = info.substr(0, info.rfind("/info/"));
  std::string name = info.substr(info.rfind('/') + 1);
  name.resize(name.size() - 10);
  oscompat::dacl::acl list;
  // The trashed folder is inspected in its new place: no deny entry may be left in its access
  // list, and its mode must be back to the 0755 it was made with.
  ASSERT_EQ(oscompat::dacl::get_dacl(trash + "/files/" + name + "/ro", list), 0);
  for (const auto& a : list) EXPECT_NE(a.type, oscompat::dacl::ACCESS_DENIED_ACE_TYPE);
  struct stat st {};
  ASSERT_EQ(::stat((trash + "/files/" + name + "/ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  filelayer_test::hand_features();
}

TEST(FileOperations, FolderContentHeldOpenIsKept) {
  std::string dir = testenv::make_temp_dir();
  ASSERT_EQ(::mkdir((dir + "/c").c_str(), 0755), 0);
  ASSERT_TRUE(testenv::write_file(dir + "/c/busy", "in use"));
  ASSERT_TRUE(testenv::write_file(dir + "/c/free", "x"));
  rawfile held;
  ASSERT_TRUE(held.open(dir + "/c/busy", 0, 3, 0));  // shares read and write, not deletion
  // One entry that cannot go makes the result false but does not stop the rest: free is deleted
  // while busy keeps its content.
  EXPECT_FALSE(genericfilesystem::delete_folder_content(dir + "/c", false));
  EXPECT_EQ(testenv::read_file(dir + "/c/busy"), "in use");
  EXPECT_FALSE(present(dir + "/c/free"));
  held.close();
  // With the handle closed the same content can be removed, and true takes the folder along with
  // it.
  EXPECT_TRUE(genericfilesystem::delete_folder_content(dir + "/c", true));
  EXPECT_FALSE(present(dir + "/c"));
}
