// A store damaged or write-protected while the program was stopped: the start runs no task on
// it (its trees would read as empty and every change would be dropped), says why, and deletes
// nothing on the disk, on the platform or in the store. Real SQLite files, the engine's start
// against the double.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fs/appfolders.h"
#include "platformtask_fixture.h"
#include "rightsbindroot.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "testenv.h"
#include "trees/taskmanager.h"

// Each case builds a task with a synced file and folders, drops the cache instance, damages the
// store files and only then starts the engine. The expected outcome is the same for every case:
// the start is refused, the reason is logged and the task list is empty. Requests, the local file,
// the platform's file and the store's bytes are then checked for side effects.
TEST(DamagedStore, a_store_that_cannot_be_read_or_written_runs_no_task_and_deletes_nothing) {
  const struct kase {
    const char* what;
    std::function<void()> damage;
    // Empty for the 0-byte case, so the loop over it checks nothing: SQLite opens an empty file as
    // a valid database without tables.
    std::vector<std::string> failing;  // the names of the files an error line names
  } cases[] = {
      {"folderscache.db cut short",
       [] {
         struct stat st {};
         // Half the size keeps SQLite's header at the start of the file but loses the later pages.
         ASSERT_EQ(::stat(folderscache_db_path().c_str(), &st), 0);
         ASSERT_EQ(::truncate(folderscache_db_path().c_str(), st.st_size / 2), 0);
       },
       {"folderscache.db"}},
      {"all three overwritten",
       [] {
         // Filled with '#', the files lack even the header that SQLite looks for.
         for (const std::string& p : {config_db_path(), folderscache_db_path(), statescache_db_path()})
           ASSERT_TRUE(testenv::write_file(p, std::string(8192, '#')));
       },
       {"config.db", "folderscache.db", "statescache.db"}},
      {"folderscache.db write-protected", [] { ASSERT_EQ(::chmod(folderscache_db_path().c_str(), 0400), 0); },
       {"folderscache.db"}},
      {"config.db at 0 bytes", [] { ASSERT_EQ(::truncate(config_db_path().c_str(), 0), 0); }, {}},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.what);
    platformtask::sync_task t(platformtask::road(10));
    const qint64 doc = t.d.add_synced_file(t.task, t.remote_root, "doc.txt", "kept");
    for (int i = 0; i < 40; ++i) t.d.add_folder(t.task, "Folder" + std::to_string(i));
    t.feed_seen();
    cachemanager::dropInstance();
    c.damage();
    // Root passes over mode bits, so 0400 alone would not stop a write when the tests run as root.
    rights_bind_root rights;
    // Read after the damage, so the comparison at the end shows only what the start changed.
    const std::vector<std::string> before = {testenv::read_file(config_db_path()),
                                             testenv::read_file(folderscache_db_path()),
                                             testenv::read_file(statescache_db_path())};
    // Leaves the requests of the set-up out of the later check for writes.
    const std::size_t mark = t.d.platform().request_count();

    EXPECT_FALSE(t.d.enter_sync());
    const std::string notice = get_message("CV_GUI_DATABASE_FAILURE", config_folder());
    ASSERT_TRUE(testenv::wait_until([&] { return t.logged(notice); }));
    // The slash before and the quote after make the match cover a whole file name at the end of a
    // path, as in /config.db".
    for (const std::string& name : c.failing)
      EXPECT_TRUE(t.logged("/" + name + "\" Base de donnees illisible ou non modifiable")) << name;
    EXPECT_TRUE(t.logged("Tache arretee, les bases de donnees ne peuvent pas etre lues ou modifiees. taid=" +
                         std::to_string(t.task)));
    EXPECT_TRUE(TaskManager::getInstance()->getTasks().isEmpty());
    for (const char* claim : {"CV2_DBS_ALREADY_UP_TO_DATE", "CV2_DBS_NOW_UP_TO_DATE", "CV2_DBS_UPDATE_FAILED",
                              "CV2_MISSING_DBS"})
      EXPECT_FALSE(t.logged(get_message(claim))) << claim;

    EXPECT_TRUE(t.writes(mark).empty());
    EXPECT_EQ(testenv::read_file(t.at("doc.txt")), "kept");
    EXPECT_FALSE(t.d.model().find_file(doc)->deleted);
    const std::vector<std::string> after = {testenv::read_file(config_db_path()),
                                            testenv::read_file(folderscache_db_path()),
                                            testenv::read_file(statescache_db_path())};
    EXPECT_TRUE(after == before) << "a store file was changed";
  }
}
