/*
 * Exercises the program's data and cache folders, the one-time takeover of a former data folder,
 * the clean-up of temporary files and the listing of local folders as record trees. The fixture
 * gives each test its own XDG folders and clears the once-per-process migration guard, so that the
 * first app_data_folder call of a test can migrate again. Results are read back from three places:
 * the disk, the log text caught by logged, and the messages queued under "gui_msgs". That queue
 * and the long-path setting outlive a test, so the tests that use them empty or restore them.
 */
#include "fs/appfolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>

#include "fs/fileinfo.h"
#include "fs/unreadentries.h"
#include "oscompat/filetimes.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/longpaths.h"
#include "runtime/msgdispatch.h"
#include "runtime/translations.h"
#include "store/configuration.h"
#include "childrun.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

// Both XDG variables must point at the new folders before a test asks for any path. Nothing is
// created under them here, so a test decides itself whether a former or a current folder exists
// when the migration runs.
class AppFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table stays loaded for the whole process, so only the first test that finds it empty
    // loads it.
    if (translations::instance()->entries().empty())
      translations::instance()->load_for_locale("fr_FR");
    home_ = testenv::make_temp_dir("app");
    data_ = home_ + "/data";
    cache_ = home_ + "/cache";
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    // Without this, a migration done by an earlier test in the same process would keep this one
    // from migrating at all.
    appfolders_internal::reset_migration_guard();
  }
  void TearDown() override { appfolders_internal::reset_migration_guard(); }

  // Gives the permission bits alone, or -1 when the path cannot be examined, so a comparison with
  // 0700 also proves that the folder exists. A link is followed to its target.
  static int mode_of(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  // Creates the parent folders as well, with the process's default rights. A failed ASSERT leaves
  // only this helper; the test itself runs on with the failure recorded.
  static void put(const std::string& path, const std::string& bytes) {
    fsys::create_directories(fsys::path(path).parent_path());
    ASSERT_TRUE(testenv::write_file(path, bytes));
  }
  // The marker's text after its time stamp; checks the stamp's form.
  std::string marker_text() {
    const std::string m = testenv::read_file(data_ + "/QueltDadaz/migration.done");
    // The dot also matches line breaks here, so a marker of several lines still fits the form and
    // is then reported by the line-break check below, not as a bad time stamp.
    QRegularExpression form("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d - (.*)$",
                            QRegularExpression::DotMatchesEverythingOption);
    auto match = form.match(QString::fromStdString(m));
    EXPECT_TRUE(match.hasMatch()) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos);
    EXPECT_EQ(mode_of(data_ + "/QueltDadaz/migration.done"), 0600);
    // Empty when the form did not match, so the caller's comparison fails as well.
    return match.captured(1).toStdString();
  }
  // Runs fn with the logger writing to a fresh file (in `folder` when given); returns what was
  // written.
  template <class Fn>
  static std::string logged(Fn fn, const std::string& folder = "") {
    // A caller that has changed user needs `folder`, because it may have no right to write below
    // the test process's own temporary root.
    const std::string file = (folder.empty() ? testenv::make_temp_dir("log") : folder) + "/log.txt";
    applogger::instance()->set_file(file);
    fn();
    // The logger writes from a thread of its own, so it is ended before the file is read;
    // otherwise the last lines could be missing. The next use of instance() starts a new logger.
    applogger::destroy_instance();
    return testenv::read_file(file);
  }

  std::string home_, data_, cache_;
};

}  // namespace

TEST_F(AppFolders, PathsAndPrivateFolders) {
  const std::string app = data_ + "/QueltDadaz/";
  EXPECT_EQ(app_data_folder(), app);
  EXPECT_EQ(config_folder(), app + "Config/");
  EXPECT_EQ(config_db_path(), app + "Config/config.db");
  EXPECT_EQ(folderscache_db_path(), app + "Config/folderscache.db");
  EXPECT_EQ(statescache_db_path(), app + "Config/statescache.db");
  // With false the path is only named; the check after it proves that no folder was made. With
  // true the folder is created too.
  EXPECT_EQ(dumps_folder(false), app + "Dumps/");
  EXPECT_FALSE(fsys::exists(app + "Dumps"));
  EXPECT_EQ(dumps_folder(true), app + "Dumps/");
  EXPECT_EQ(log_file_path(), app + "Logs/log.txt");
  EXPECT_EQ(log_file_qpath(), QString::fromStdString(app + "Logs/log.txt"));
  // Unlike the other folder paths here, this one has no slash at its end, so a caller that appends
  // a file name must add one.
  EXPECT_EQ(updates_folder(), app + "Updates");
  const std::string tmp = cache_ + "/QueltDadaz/tmp/";
  EXPECT_EQ(downloads_temp_folder(), tmp + "Downloads/");
  EXPECT_EQ(uploads_temp_folder(), tmp + "Uploads/");
  EXPECT_EQ(reports_temp_folder(), tmp + "Reports/");
  EXPECT_EQ(profile_picture_path(), QString::fromStdString(tmp + "profile.png"));
  // These folders exist only because their paths were asked for above. Each must be open to its
  // owner alone.
  for (const std::string& d : {app, app + "Config", app + "Dumps", app + "Logs", app + "Updates",
                               tmp + "Downloads", tmp + "Uploads", tmp + "Reports"}) {
    EXPECT_EQ(mode_of(d), 0700) << d;
  }
}

TEST_F(AppFolders, FreshStartWritesTheMarker) {
  app_data_folder();
  // The marker is written even when there was nothing to take over, so that later starts need not
  // look again.
  EXPECT_EQ(marker_text(), "aucune configuration Fenwaldtech Dadaz a migrer");
}

// With no current folder in the way, the former one is renamed as a whole. Its log comes along,
// which the copying case below leaves behind.
TEST_F(AppFolders, FormerFolderIsRenamed) {
  const std::string old = data_ + "/Fenwaldtech Dadaz";
  put(old + "/Config/config.db", "old config");
  put(old + "/Logs/log.txt", "old log");
  EXPECT_EQ(app_data_folder(), data_ + "/QueltDadaz/");
  EXPECT_FALSE(fsys::exists(old));
  EXPECT_EQ(testenv::read_file(data_ + "/QueltDadaz/Config/config.db"), "old config");
  EXPECT_EQ(testenv::read_file(data_ + "/QueltDadaz/Logs/log.txt"), "old log");
  EXPECT_EQ(marker_text(), "dossier Fenwaldtech Dadaz renomme");
  // put made the former folder with default rights, usually wider than this, so the renamed folder
  // must have been narrowed afterwards.
  EXPECT_EQ(mode_of(data_ + "/QueltDadaz"), 0700);
}

TEST_F(AppFolders, FormerContentIsCopiedIntoAnExistingFolder) {
  const std::string old = data_ + "/Fenwaldtech Dadaz";
  const std::string neu = data_ + "/QueltDadaz";
  put(old + "/Config/config.db", "old config");
  put(old + "/Config/sub/deep.txt", "deep");
  put(old + "/top.txt", "top");
  // These three names are skipped whatever their case. The folder "binaries" further down begins
  // like the first of them and must still be copied, so the whole name counts and not its
  // beginning.
  put(old + "/BIN/prog", "x");
  put(old + "/logs/log.txt", "x");
  put(old + "/DuMpS/d.dmp", "x");
  put(old + "/binaries/keep.txt", "kept");
  // The link leads from Config back to the former folder that holds it, so a copy that went
  // through it would meet Config again without end. It has to arrive as a link.
  ASSERT_EQ(::symlink("..", (old + "/Config/loop").c_str()), 0);  // never followed
  // The current folder exists but has no Config/config.db, which is what lets the copy go ahead. A
  // file present on both sides takes the former content, and one found only here stays.
  put(neu + "/top.txt", "new top, overwritten");
  put(neu + "/Updates/u.bin", "stays");

  app_data_folder();
  EXPECT_EQ(testenv::read_file(neu + "/Config/config.db"), "old config");
  EXPECT_EQ(testenv::read_file(neu + "/Config/sub/deep.txt"), "deep");
  EXPECT_EQ(testenv::read_file(neu + "/top.txt"), "top");
  EXPECT_EQ(testenv::read_file(neu + "/binaries/keep.txt"), "kept");
  EXPECT_EQ(testenv::read_file(neu + "/Updates/u.bin"), "stays");
  EXPECT_TRUE(fsys::is_symlink(neu + "/Config/loop"));
  for (const char* skipped : {"/BIN", "/logs", "/DuMpS"})
    EXPECT_FALSE(fsys::exists(neu + skipped)) << skipped;
  EXPECT_TRUE(fsys::exists(old + "/Config/config.db"));  // the former folder is kept
  EXPECT_EQ(marker_text(), "contenu de Fenwaldtech Dadaz copie");
}

TEST_F(AppFolders, ExistingConfigurationOrMarkerStopsTheMigration) {
  const std::string old = data_ + "/Fenwaldtech Dadaz";
  const std::string neu = data_ + "/QueltDadaz";
  put(old + "/Config/config.db", "old");
  put(old + "/other.txt", "old");
  put(neu + "/Config/config.db", "new");
  app_data_folder();
  EXPECT_EQ(testenv::read_file(neu + "/Config/config.db"), "new");
  // A configuration in place stops the whole migration, not just the copy of that one file.
  EXPECT_FALSE(fsys::exists(neu + "/other.txt"));
  EXPECT_EQ(marker_text(), "configuration QueltDadaz deja en place, migration inutile");

  // With the marker in place nothing happens, not even in a new process.
  appfolders_internal::reset_migration_guard();
  // With the configuration gone and the guard reset, the marker is the only thing left that can
  // stop a migration.
  fsys::remove(neu + "/Config/config.db");
  app_data_folder();
  EXPECT_FALSE(fsys::exists(neu + "/Config/config.db"));
  EXPECT_FALSE(fsys::exists(neu + "/other.txt"));

  // And once per process: without the marker a second call does not act either.
  fsys::remove(neu + "/migration.done");
  // The guard is deliberately not reset this time. Configuration and marker are both missing now,
  // so only the guard can explain that no marker is written.
  app_data_folder();
  EXPECT_FALSE(fsys::exists(neu + "/migration.done"));
}

TEST_F(AppFolders, PurgeDeletesTransferFilesOfSevenDaysOrMore) {
  const std::string down = downloads_temp_folder();
  const std::string up = uploads_temp_folder();
  const QDateTime now = QDateTime::currentDateTime();
  // Writes a file and gives it a creation time `days` before the single `now` shared by all files;
  // returns false when that time could not be stored.
  auto aged = [&](const std::string& path, int days) {
    put(path, "data");
    const qint64 ms = now.addDays(-days).toMSecsSinceEpoch();
    // Milliseconds since 1970 become FILETIME units of 100 ns, 10000 to the millisecond, and the
    // constant shifts the count to the FILETIME epoch. One day is 86400000 ms, or 864000000000
    // units.
    return oscompat::set_creation_filetime(path, ms * 10000 + oscompat::kFiletimeEpochOffset);
  };
  // The first file doubles as a probe: if the creation time cannot be stored here, the test is
  // skipped. After it has worked once, a failure for the later files is an error.
  if (!aged(down + "six", 6)) GTEST_SKIP() << "no extended attributes on this file system";
  // Exactly at the limit: seven days is already old enough to be deleted, while six is not.
  ASSERT_TRUE(aged(down + "seven", 7));
  ASSERT_TRUE(aged(up + "thirty", 30));
  ASSERT_TRUE(aged(up + "fresh", 0));
  // Old enough to go, yet it must stay, because the purge passes over hidden files.
  ASSERT_TRUE(aged(down + ".hidden", 30));
  fsys::create_directories(down + "old folder");
  ASSERT_TRUE(aged(down + "old folder/inner", 30));
  // The folder is aged like the file in it, so if both survive, the reason is that the purge
  // neither removes nor enters folders, not that one of them was too young.
  ASSERT_TRUE(oscompat::set_creation_filetime(
      down + "old folder",
      now.addDays(-30).toMSecsSinceEpoch() * 10000 + oscompat::kFiletimeEpochOffset));

  const std::string log = logged([] { purge_temp_transfer_files(); });
  EXPECT_TRUE(fsys::exists(down + "six"));
  EXPECT_FALSE(fsys::exists(down + "seven"));
  EXPECT_FALSE(fsys::exists(up + "thirty"));
  EXPECT_TRUE(fsys::exists(up + "fresh"));
  EXPECT_TRUE(fsys::exists(down + ".hidden"));
  EXPECT_TRUE(fsys::exists(down + "old folder/inner"));
  EXPECT_NE(log.find("[FS] suppression des fichiers temporaires (>7  jours)"), std::string::npos)
      << log;
  // The folder path already ends in a slash and the log adds another before the name, so the
  // expected text has two in a row.
  EXPECT_NE(log.find("[FS] suppression de \"" + down + "/seven\" (7 jours)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[FS] suppression de \"" + up + "/thirty\" (30 jours)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("six"), std::string::npos) << log;
}

TEST_F(AppFolders, LegacyTemporaryFolderIsRemoved) {
  const std::string outside = testenv::make_temp_dir("outside");
  put(outside + "/precious", "keep");
  put(legacy_temp_folder() + "/a/b.txt", "x");
  // The link leads out of the folder to be removed. Only the link may go: a removal that followed
  // it would delete the file kept outside.
  ASSERT_EQ(::symlink(outside.c_str(), (legacy_temp_folder() + "/link").c_str()), 0);
  std::string log = logged([] { remove_legacy_temp_folder(); });
  EXPECT_FALSE(fsys::exists(legacy_temp_folder()));
  EXPECT_EQ(testenv::read_file(outside + "/precious"), "keep");
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The log is expected to hold
  // it three times, exactly so.
  EXPECT_NE(
      log.find(
          "[INFO]  : [FS] fichiers temporaires ont \xef\xbf\xbdt\xef\xbf\xbd supprim\xef\xbf\xbd"),
      std::string::npos)
      << log;
  // Also when there is nothing to remove.
  log = logged([] { remove_legacy_temp_folder(); });
  // The folder is already gone after the first call, and the same line is logged again. The plain
  // ASCII start of the text is enough to recognise it.
  EXPECT_NE(log.find("[FS] fichiers temporaires ont"), std::string::npos) << log;
}

TEST_F(AppFolders, MissingTaskFoldersAreDroppedAndReported) {
  const std::string present = testenv::make_temp_dir("present");
  const std::string gone1 = home_ + "/gone one";
  const std::string gone2 = home_ + "/gone two";
  // Throws away what earlier tests left in the queue, so that the count of one below covers this
  // check alone.
  msgdispatch::instance()->take("gui_msgs");
  // The missing folders stand first and last around the present one, so entries are dropped from
  // both ends of the list in one pass.
  std::list<taskconfig> tasks(3);
  auto it = tasks.begin();
  (it++)->local_folder = gone1;
  (it++)->local_folder = present;
  it->local_folder = gone2;
  const std::string log = logged([&] { EXPECT_TRUE(check_sync_folders(tasks, true)); });
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.front().local_folder, present);
  for (const std::string& g : {gone1, gone2}) {
    EXPECT_NE(log.find("[ERROR] : " + get_message("CV2_TASK_DIRECTORY_NOT_FOUND", g)),
              std::string::npos)
        << log;
  }
  // Both folders share one message: an opening, one piece per missing folder in the order of the
  // list, and a closing.
  const std::string message = get_message("CV_GUI_TASK_DIRECTORIES_NOT_FOUND") +
                              get_message("CV_GUI_TASK_DIRECTORIES_NOT_FOUND3", gone1) +
                              get_message("CV_GUI_TASK_DIRECTORIES_NOT_FOUND3", gone2) +
                              get_message("CV_GUI_TASK_DIRECTORIES_NOT_FOUND2");
  auto posted = msgdispatch::instance()->take("gui_msgs");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted.front()->get<std::string>("message"), message);
  EXPECT_EQ(posted.front()->get<guilogging::guilogging>("type"), guilogging::ERROR_TEXT);

  // One missing folder, kept in the list: the singular message.
  std::vector<taskconfig*> pointers;
  taskconfig one;
  one.local_folder = gone1;
  pointers.push_back(&one);
  // With false the missing task is reported but stays in the container. This call also covers a
  // container of pointers, where the ones before and after hold the tasks themselves.
  check_sync_folders(pointers, false);
  EXPECT_EQ(pointers.size(), 1u);
  posted = msgdispatch::instance()->take("gui_msgs");
  ASSERT_EQ(posted.size(), 1u);
  // A single missing folder changes the opening and the closing; the piece that names the folder
  // is the same as in the plural message.
  EXPECT_EQ(posted.front()->get<std::string>("message"),
            get_message("CV_GUI_TASK_DIRECTORY_NOT_FOUND") +
                get_message("CV_GUI_TASK_DIRECTORIES_NOT_FOUND3", gone1) +
                get_message("CV_GUI_TASK_DIRECTORY_NOT_FOUND2"));
  // Nothing missing, no message.
  std::vector<taskconfig> fine(1);
  fine[0].local_folder = present;
  check_sync_folders(fine, true);
  EXPECT_EQ(fine.size(), 1u);
  EXPECT_TRUE(msgdispatch::instance()->take("gui_msgs").empty());
}

TEST_F(AppFolders, LocalListingBuildsRecords) {
  // The quotes in the name must reach the record unchanged, both in its name and in its path.
  const std::string root = testenv::make_temp_dir("listing") + "/Sync \"root\"";
  put(root + "/a.txt", "12345");
  put(root + "/Thumbs.db", "ignored");
  put(root + "/sub/b.bin", "xy");
  put(root + "/sub/deeper/c", "");
  fsys::create_directories(root + "/empty");
  ASSERT_EQ(::symlink("..", (root + "/sub/up").c_str()), 0);  // not entered

  // The listing comes back as a raw pointer that the caller owns, hence the unique_ptr around each
  // call.
  std::unique_ptr<FolderInfoCustom> tree(get_local_folder_info(root));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->name, "Sync \"root\"");
  EXPECT_EQ(tree->local_path, QString::fromStdString(root));
  EXPECT_EQ(tree->id, 0);
  // Only a.txt counts: Thumbs.db lies beside it and is left out by its name.
  ASSERT_EQ(tree->files.size(), 1u);
  FileInfoCustom* a = tree->files[0];
  EXPECT_EQ(a->name, "a.txt");
  EXPECT_EQ(a->size, 5u);
  EXPECT_EQ(a->id, 0);
  EXPECT_EQ(a->parent_id, 0);
  EXPECT_EQ(a->parent, tree.get());
  EXPECT_TRUE(a->can_download && a->can_read && a->can_write && a->can_edit && a->can_delete &&
              a->can_share);
  EXPECT_FALSE(a->modification.time().is_not_a_date_time());
  // The two are "sub" and "empty", so a folder without content still gets a record.
  ASSERT_EQ(tree->folders.size(), 2u);
  // Found by name, because the order in which a directory gives its entries is not fixed.
  auto sub_it = std::find_if(tree->folders.begin(), tree->folders.end(),
                             [](auto* f) { return f->name == "sub"; });
  ASSERT_NE(sub_it, tree->folders.end());
  FolderInfoCustom* sub = *sub_it;
  EXPECT_EQ(sub->parent, tree.get());
  ASSERT_EQ(sub->files.size(), 1u);
  EXPECT_EQ(sub->files[0]->name, "b.bin");
  ASSERT_EQ(sub->folders.size(), 1u);
  EXPECT_EQ(sub->folders[0]->name, "deeper");

  // The wide form, under a parent record: the parent's id becomes the parent id.
  FolderInfoCustom holder;
  // Declared before the listing and therefore destroyed after it, so the listing's parent pointer
  // stays valid throughout.
  holder.id = 42;
  std::unique_ptr<FolderInfoCustom> under(get_local_folder_info(utf8_to_wstring(root + "/sub"), &holder));
  ASSERT_TRUE(under);
  EXPECT_EQ(under->parent, &holder);
  EXPECT_EQ(under->parent_id, 42);
  EXPECT_EQ(under->name, "sub");

  // A missing path, a file and an ignored folder give none.
  const std::string log = logged([&] {
    // Both calls give a null pointer, and only the log tells a missing path from one that is not a
    // folder.
    EXPECT_EQ(get_local_folder_info(root + "/missing"), nullptr);
    EXPECT_EQ(get_local_folder_info(root + "/a.txt"), nullptr);
  });
  EXPECT_NE(log.find(get_message("CV2_FOLDER_NOT_FOUND", root + "/missing")), std::string::npos)
      << log;
  EXPECT_NE(log.find(get_message("CV2_INVALID_FOLDER", root + "/a.txt")), std::string::npos) << log;
}

// A listing made without the files' paths, once filled, is the full listing: the first
// synchronisation hands it on as the task's tree, whose uploads read those paths.
TEST_F(AppFolders, ListingWithoutFilePathsFilledMatchesTheFullListing) {
  const std::string root = testenv::make_temp_dir("listing") + "/Sync root";
  put(root + "/a.txt", "1");
  put(root + "/\xc3\xa9t\xc3\xa9 \"q\".txt", "2");
  put(root + "/sub/b.bin", "xy");
  put(root + "/sub/deeper/c", "");

  std::unique_ptr<FolderInfoCustom> full(get_local_folder_info(root));
  std::unique_ptr<FolderInfoCustom> lean(get_local_folder_info(root, listed_paths::folders_only));
  ASSERT_TRUE(full && lean);
  std::map<std::string, QString> expected, lean_paths;
  // A std::function and not a plain lambda, because it calls itself by name for the sub-folders.
  std::function<void(const FolderInfoCustom*, std::map<std::string, QString>&)> collect =
      [&](const FolderInfoCustom* f, std::map<std::string, QString>& out) {
        out["dir " + f->local_path.toStdString()] = f->local_path;
        // The key is built from the folder's path and the file's name, never from the file's own
        // path. So the lean listing, whose file paths are empty, yields the same keys as the full
        // one and the two maps can be compared.
        for (const FileInfoCustom* file : f->files) out[f->local_path.toStdString() + " | " + file->name] = file->local_path;
        for (const FolderInfoCustom* sub : f->folders) collect(sub, out);
      };
  collect(full.get(), expected);
  collect(lean.get(), lean_paths);
  // Three folders (the root, sub and deeper) and four files. A fixed count keeps the comparisons
  // below from passing on empty maps.
  ASSERT_EQ(expected.size(), 7u);
  for (const auto& [key, path] : lean_paths) {
    if (key.rfind("dir ", 0) == 0)
      EXPECT_EQ(path, expected[key]) << key;
    else
      EXPECT_TRUE(path.isEmpty()) << key;
  }
  // Adds the missing file paths to the existing records in place, so the same tree is collected
  // again afterwards.
  fill_listed_file_paths(lean.get());
  lean_paths.clear();
  collect(lean.get(), lean_paths);
  EXPECT_EQ(lean_paths, expected);
  // Ties one path to a known value; otherwise two listings that were wrong in the same way would
  // still agree.
  EXPECT_EQ(expected[root + " | a.txt"], QString::fromStdString(root + "/a.txt"));
}

// A folder that cannot be read is not an empty folder: the sync would take it for deleted.
// The whole listing fails, at any depth. Run as a user without privileges, for whom a folder
// of mode 0 really is unreadable.
// A sub-folder that cannot be opened (mode 0000), or read but not searched (0444), is left out
// of the listing and named among the entries it could not read, never taken for gone; the user
// is told once per folder, however often it is listed. Only a listed folder that is itself
// unreadable fails its listing.
TEST_F(AppFolders, UnreadableFolderIsLeftOutOfTheListingAndNamedOnce) {
  applogger::destroy_instance();  // the child starts its own writer thread
  // Runs in a child because changing the user cannot be undone for the tests that follow, and root
  // would read the folders whatever their mode.
  TESTENV_IN_CHILD(testenv::as_unprivileged([&](const std::string& dir) {
    const std::string root = dir + "/sync";
    put(root + "/a.txt", "a");
    put(root + "/sub/deep/b.txt", "b");
    put(root + "/sub/c.txt", "c");
    put(root + "/dim/e.txt", "e");
    const std::string locked = root + "/sub/deep";
    const std::string dim = root + "/dim";
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Read without search permission: the names in the folder can be listed, but the entries
    // behind them cannot be examined.
    ASSERT_EQ(::chmod(dim.c_str(), 0444), 0);
    // Checks the premise first: if the file can still be reached, the mode has no effect for this
    // user and the rest would prove nothing.
    ASSERT_NE(::access((locked + "/b.txt").c_str(), F_OK), 0) << "the folder is still readable";
    std::unique_ptr<FolderInfoCustom> tree, sub;
    const std::string log = logged(
        [&] {
          // The locked folder is met three times: below the root, below sub, and as the listed
          // folder itself. Only the last of these gives a null pointer.
          tree.reset(get_local_folder_info(root));
          sub.reset(get_local_folder_info(utf8_to_wstring(root + "/sub"), nullptr));
          EXPECT_EQ(get_local_folder_info(locked), nullptr);
        },
        dir);
    ASSERT_TRUE(tree);
    ASSERT_TRUE(sub);
    ASSERT_EQ(tree->files.size(), 1u);
    ASSERT_EQ(tree->folders.size(), 1u) << "only sub: dim is left out";
    EXPECT_EQ(tree->folders[0]->name, "sub");
    EXPECT_TRUE(tree->folders[0]->folders.empty());
    EXPECT_EQ(tree->folders[0]->files.size(), 1u);
    EXPECT_TRUE(sub->folders.empty());
    // The record is kept per parent folder and entry name. This is what lets a caller tell an
    // entry that could not be read from one that is gone.
    EXPECT_TRUE(unreadentries::left_out(root + "/sub", "deep"));
    EXPECT_TRUE(unreadentries::left_out(root, "dim"));
    EXPECT_FALSE(unreadentries::left_out(root, "sub"));
    EXPECT_FALSE(unreadentries::left_out(root + "/sub", "c.txt"));
    for (const std::string& folder : {locked, dim}) {
      const std::string notice = get_message("CV_GUI_FOLDER_NOT_READABLE", folder);
      const std::size_t at = log.find(notice);
      EXPECT_NE(at, std::string::npos) << folder << "\n" << log;
      // Searches on from just after the first hit, so a second notice for the same folder is found
      // despite the several listings.
      EXPECT_EQ(log.find(notice, at + 1), std::string::npos) << "named twice: " << folder;
    }
    EXPECT_EQ(log.find("Impossible de rcuperer les informations du path"), std::string::npos)
        << "an entry that could not be examined was taken for gone\n" << log;
    // The listing of the unreadable folder itself fails, naming it.
    EXPECT_NE(log.find("[API] fona=\"" + locked + "\" Erreur lors du listing du dossier local ("), std::string::npos)
        << log;
    // Readable again, they are listed whole and nothing is left out.
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dim.c_str(), 0700), 0);
    // A new listing that can read the folders must also clear their earlier entries, or they would
    // count as left out for good.
    tree.reset(get_local_folder_info(root));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->folders.size(), 2u);
    EXPECT_FALSE(unreadentries::left_out(root + "/sub", "deep"));
    EXPECT_FALSE(unreadentries::left_out(root, "dim"));
  }));
}

// The listed folder's sub-folders are listed by several threads at once: each is whole, under
// its parent, and they keep the directory's order, as one thread listing them in turn leaves them.
TEST_F(AppFolders, SubFoldersListedSideBySideKeepTheirOrderAndContent) {
  const std::string root = testenv::make_temp_dir("side") + "/top";
  // Enough sub-folders to keep several threads busy at once.
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) {
    const std::string sub = root + "/s" + std::to_string(i);
    // Folder i gets i % 7 + 1 files, and file fj holds j bytes. For i = 9 that is f0, f1 and f2
    // with 0, 1 and 2 bytes, so a file that ended up under the wrong folder or with the wrong size
    // shows.
    for (int j = 0; j <= i % 7; ++j) put(sub + "/f" + std::to_string(j), std::string(static_cast<std::size_t>(j), 'x'));
    put(sub + "/inner/deep/g", "g");
  }
  put(root + "/top.txt", "t");
  // Taken straight from the directory and left unsorted, since this order is the one the listing
  // has to keep.
  std::vector<std::string> order;
  for (const auto& e : fsys::directory_iterator(root))
    if (e.is_directory()) order.push_back(e.path().filename().string());
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kFolders));

  // Repeated because the threads may interleave differently each time, and one good run could be
  // luck.
  for (int run = 0; run < 3; ++run) {
    std::unique_ptr<FolderInfoCustom> tree(get_local_folder_info(root, listed_paths::folders_only));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->files.size(), 1u);
    std::vector<std::string> listed;
    for (FolderInfoCustom* sub : tree->folders) {
      listed.push_back(sub->name);
      EXPECT_EQ(sub->parent, tree.get());
      EXPECT_EQ(sub->local_path, QString::fromStdString(root + "/" + sub->name));
      // The number in the name tells what the folder must hold: "s12" gives 12, and 12 % 7 + 1 = 6
      // files.
      const int i = std::stoi(sub->name.substr(1));
      EXPECT_EQ(sub->files.size(), static_cast<std::size_t>(i % 7 + 1)) << sub->name;
      for (FileInfoCustom* f : sub->files) {
        EXPECT_EQ(f->parent, sub);
        EXPECT_EQ(f->size, static_cast<std::uint64_t>(std::stoi(f->name.substr(1)))) << sub->name << "/" << f->name;
      }
      ASSERT_EQ(sub->folders.size(), 1u) << sub->name;
      ASSERT_EQ(sub->folders[0]->folders.size(), 1u) << sub->name;
      EXPECT_EQ(sub->folders[0]->folders[0]->files.size(), 1u) << sub->name;
    }
    // Compared as sequences, so a folder that is missing, doubled or out of place fails here.
    EXPECT_EQ(listed, order);
  }
}

TEST_F(AppFolders, LocalListingTakesEachKindOfEntryAsItIs) {
  const std::string root = testenv::make_temp_dir("kinds") + "/top";
  // Seven bytes, the size checked below. The link beside it points at this file and must not
  // appear as a second file of the same size.
  put(root + "/target.bin", "1234567");
  ASSERT_EQ(::symlink("target.bin", (root + "/link.bin").c_str()), 0);      // links: told, left out
  ASSERT_EQ(::symlink("nowhere", (root + "/broken").c_str()), 0);
  // Opening a pipe that nobody writes to would block, so a listing that tried to read it would
  // hang here.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);                   // left out
  put(root + "/.config/secret", "s");                                      // hidden folder
  put(root + "/.hidden-file", "h");                                        // hidden file
  // A deep chain of folders, deeper than the folders kept open while listing.
  std::string deep = root + "/d";
  // One "/d" from the line above and 80 more make a chain of 81 folders, with the file in the last
  // of them.
  for (int i = 0; i < 80; ++i) deep += "/d";
  put(deep + "/bottom.txt", "b");

  std::unique_ptr<FolderInfoCustom> tree;
  const std::string log = logged([&] { tree.reset(get_local_folder_info(root)); });
  ASSERT_TRUE(tree);
  std::vector<std::string> files;
  for (FileInfoCustom* f : tree->files) files.push_back(f->name);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"target.bin"}));
  for (FileInfoCustom* f : tree->files) EXPECT_EQ(f->size, 7u) << f->name;
  // Only the chain's first folder remains, as .config is hidden and therefore left out.
  ASSERT_EQ(tree->folders.size(), 1u);
  FolderInfoCustom* level = tree->folders[0];
  // Starts at the first folder of the chain and goes down 80 times, which ends at the folder that
  // holds bottom.txt.
  for (int i = 0; i < 80; ++i) {
    ASSERT_EQ(level->folders.size(), 1u) << i;
    EXPECT_EQ(level->folders[0]->parent, level);
    level = level->folders[0];
  }
  ASSERT_EQ(level->files.size(), 1u);
  EXPECT_EQ(level->files[0]->name, "bottom.txt");
  // The path must be whole even at this depth, where the listing can no longer hold every folder
  // above it open.
  EXPECT_EQ(level->files[0]->local_path, QString::fromStdString(deep + "/bottom.txt"));
  // A link is reported whether or not its target exists.
  for (const char* link : {"/link.bin", "/broken"})
    EXPECT_NE(log.find(get_message("CV_GUI_LINK_NOT_SYNCED", root + link)), std::string::npos) << log;
  EXPECT_NE(log.find("[API] fona=" + root + "/.config Folder is ignored for upload"), std::string::npos)
      << log;
  // The pipe, unlike the links, is left out without a word in the log.
  EXPECT_EQ(log.find("pipe"), std::string::npos) << log;
}

TEST_F(AppFolders, TooLongPathsAreCollected) {
  // The setting belongs to the process, so it is put back at the end. The checks between are all
  // EXPECT, so a failed one does not skip that last line.
  const bool was = long_paths_enabled();
  set_long_paths_enabled(false);
  std::unique_ptr<FolderInfoCustom> root(new FolderInfoCustom());
  root->name = "r";
  auto* sub = new FolderInfoCustom();
  sub->name = std::string(200, 's');
  root->folders.push_back(sub);
  auto* long_file = new FileInfoCustom();
  // Its path has 186 + 1 + 70 = 257 units, just short enough, so it must not be among those
  // collected.
  long_file->name = std::string(70, 'f');
  root->files.push_back(long_file);
  auto* deep_file = new FileInfoCustom();
  deep_file->name = std::string(100, 'g');
  sub->files.push_back(deep_file);
  const std::string base = "/" + std::string(185, 'b');  // 186 units; +71 fits, +201 does not
  // Without a list to fill, the call only answers whether any path is too long.
  EXPECT_TRUE(collect_too_long_paths(root.get(), base, nullptr));
  std::vector<std::string> found;
  EXPECT_TRUE(collect_too_long_paths(root.get(), base, &found));
  const std::string sub_path = base + "/" + sub->name;
  // The folder's path has 186 + 1 + 200 = 387 units. What lies in a folder that is too long is
  // collected as well, after the folder itself.
  EXPECT_EQ(found, (std::vector<std::string>{sub_path, sub_path + "/" + deep_file->name}));
  found.clear();
  std::unique_ptr<FolderInfoCustom> small(new FolderInfoCustom());
  small->files.push_back(new FileInfoCustom());
  small->files[0]->name = std::string(252, 'n');  // "/short/" + 252 = 259: still fits
  EXPECT_FALSE(collect_too_long_paths(small.get(), "/short", &found));
  EXPECT_TRUE(found.empty());
  // One more unit makes 260, the first length that no longer fits.
  small->files[0]->name += "n";
  EXPECT_TRUE(collect_too_long_paths(small.get(), "/short", nullptr));
  // With long paths on, the file system's limits apply: 255 bytes for a name.
  set_long_paths_enabled(true);
  // The longest path here, 387 + 1 + 100 = 488, is now accepted, and no single name is over 255
  // bytes. Nothing may be added to the list, which the last comparison relies on.
  EXPECT_FALSE(collect_too_long_paths(root.get(), base, &found));
  // One byte over the limit for a name, while the whole path of 263 bytes would be no trouble: it
  // is the name alone that makes this too long.
  small->files[0]->name = std::string(256, 'n');
  EXPECT_TRUE(collect_too_long_paths(small.get(), "/short", &found));
  EXPECT_EQ(found, (std::vector<std::string>{"/short/" + small->files[0]->name}));
  set_long_paths_enabled(was);
}
