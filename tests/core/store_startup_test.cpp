/*
 * Checks what the store's start-up does with its three database files: create them, keep them,
 * upgrade them step by step, reset them or leave them untouched and report itself unusable. A test
 * seeds files of a chosen version, then runs upgrade(), which calls dbupgrade alone, or creates
 * the cachemanager, which also resets files and cleans up rows. It then reads the files back with
 * SQL and the log through logtap. The fixture wraps the step routines through dbupgrade's hook, so
 * ran_ lists the steps that were entered, in order. Seeding has to come before the store object is
 * created, because the start-up work happens at that moment.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fs/appfolders.h"
#include "logtap.h"
#include "rightsbindroot.h"
#include "runtime/conversions.h"
#include "runtime/translations.h"
#include "store/cachedb.h"
#include "store/cachemanager.h"
#include "store/dbupgrade.h"
#include "testenv.h"

namespace {

// Log lines are checked with the catalogue's real texts.
void load_catalogue() {
  // A catalogue loaded by an earlier test of the same process is reused.
  if (translations::instance()->entries().empty()) translations::instance()->load();
}

using texts = std::vector<std::string>;

// Runs statements on a database file (created when missing).
void seed(const std::string& path, const texts& statements) {
  sqlite3* db = cachedb::open_database(path);
  ASSERT_NE(db, nullptr);
  // Each statement runs on its own, so those before a failing one stay in the file. A failed
  // ASSERT leaves only this helper: the calling test is marked as failed but goes on.
  for (const auto& s : statements)
    ASSERT_TRUE(cachedb::exec_statement(s, db)) << s << ": " << cachedb::error_text(db);
  cachedb::close_database(db);
}

// The rows of a query as "a|b|c" texts (NULL shown as <null>).
texts query(const std::string& path, const std::string& sql) {
  texts out;
  sqlite3* db = cachedb::open_database(path);
  // A file that cannot be opened gives the same empty list as a query without rows; a query that
  // cannot be prepared gives one "<error: ...>" row, so the comparison fails with SQLite's message
  // in view.
  if (!db) return out;
  {
    // The inner block ends st before the connection it belongs to is closed.
    cachedb::statement st(db, sql);
    if (!st.prepared()) {
      out.push_back("<error: " + cachedb::error_text(db) + ">");
    } else {
      while (st.next_row()) {
        std::string r;
        // NULL and empty text stay distinct: id 102 with a NULL guid reads "102|<null>", with an
        // empty guid "102|". The checks of step 2.1.35 depend on this.
        for (int i = 0; i < st.column_count(); ++i)
          r += (i ? "|" : "") + (st.is_null(i) ? std::string("<null>") : st.text(i));
        out.push_back(r);
      }
    }
  }
  cachedb::close_database(db);
  return out;
}

std::string version_of(const std::string& config) {
  auto rows = query(config, "SELECT major || '.' || minor || '.' || debug FROM version");
  return rows.empty() ? "<none>" : rows[0];
}

bool exists(const std::string& p) {
  // True for a directory as well as for a file, since only the success of stat counts.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Tables and indexes of a file, sorted by name.
texts schema_names(const std::string& path) {
  // SQLite's own entries, such as sqlite_sequence and the automatic indexes behind UNIQUE, are
  // left out, so the counts and comparisons cover declared objects only.
  return query(path,
               "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
               "ORDER BY name");
}

// The layout of the files before the rebuild of 1.0.5.
const texts kOldConfig = {
    "CREATE TABLE settings (apiHost TEXT, useSsl TEXT, port TEXT, username TEXT, password TEXT, "
    "token TEXT, overlays TEXT, loggingtype TEXT, loggingLevel TEXT, maxUpload TEXT, maxDownload "
    "TEXT, secureCompare TEXT, apipath TEXT, startupLaunch TEXT, transfersNotifications TEXT, "
    "locksNotifications TEXT)",
    "CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT, localfolder TEXT, remotefolderid "
    "TEXT, syncmode TEXT, overridemode TEXT)",
    "CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT)",
    "CREATE TABLE property (name TEXT, value TEXT)",
    "CREATE TABLE version (major TEXT, minor TEXT, debug TEXT)",
    "INSERT INTO version VALUES ('0', '9', '0')",
    "INSERT INTO eventnumber VALUES (1, '55', 'true')",
    "INSERT INTO property VALUES ('disconnectmode', 'true')",
};
// The 16 values follow the column order of the settings table above. 'console' is the loggingtype;
// after the upgrade from 0.9.0 the test expects the log file's path in its place.
const char* const kOldSettingsRow =
    "INSERT INTO settings VALUES ('files.example.test', 'true', '443', 'zoe', 'pw', 'tok', "
    "'true', 'console', 'info', '', '', 'false', '', 'true', 'true', 'true')";
// The NULL id lets AUTOINCREMENT give the first row id 1. The double quotes in the folder name
// must survive the copying done by the steps.
const char* const kOldTaskRow =
    "INSERT INTO task VALUES (NULL, '/home/zoe/Sync \"x\"', '77', '2', '0')";
const texts kOldFolders = {
    "CREATE TABLE folder (taskid INTEGER, id TEXT, name TEXT, parentid TEXT, creation TEXT, "
    "modification TEXT, localcache TEXT)",
    "CREATE TABLE file (taskid INTEGER, id TEXT, name TEXT, parentid TEXT, size TEXT, hash TEXT, "
    "creation TEXT, modification TEXT, localcache TEXT)",
    "INSERT INTO file VALUES (1, '5', 'a', '0', '1', 'h', '0', '', 'true')",
};
// The order matters: the rollback test picks entries by index, 0 and 2 to leave syncdir out and 1
// to add it later.
const texts kOldStates = {
    "CREATE TABLE state (name TEXT, state TEXT, lockstate TEXT)",
    "CREATE TABLE syncdir (name TEXT)",
    "INSERT INTO state VALUES ('/home/zoe/Sync/a', '1', '1')",
};

// folderscache.db as files of 2.0.0 had it: the file tables without unique ids and guids.
texts folders_2_0_0() {
  texts t;
  // Both sides get the same layout; only the table prefix differs.
  for (const char* side : {"Local", "Remote"}) {
    std::string s = side;
    t.push_back("CREATE TABLE " + s +
                "Folders(task_id INTEGER, id INT, name TEXT, parent_id INT DEFAULT NULL, creation "
                "INT, modification DATE, PRIMARY KEY (id, task_id), FOREIGN KEY (parent_id, "
                "task_id) REFERENCES " +
                s + "Folders(id, task_id) ON UPDATE CASCADE ON DELETE CASCADE )");
    t.push_back("CREATE TABLE " + s +
                "Files (task_id INTEGER, id INT, guid TEXT, name TEXT, parent_id INT, size INT, "
                "hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, task_id), FOREIGN "
                "KEY (parent_id, task_id) REFERENCES " +
                s + "Folders(id, task_id) ON UPDATE CASCADE ON DELETE CASCADE )");
    // Folder 10 is the parent of every file row below. Its creation time of -5 lets a test see
    // whether the start-up's clean-up has set it to 0.
    t.push_back("INSERT INTO " + s + "Folders VALUES (1, 10, 'root', NULL, -5, '')");
  }
  t.push_back(
      "CREATE TABLE FolderRights(task_id INT, folder_id INT, sync_type INT, PRIMARY KEY(task_id, "
      "folder_id), FOREIGN KEY(task_id, folder_id) REFERENCES RemoteFolders (task_id, id) ON "
      "DELETE CASCADE ON UPDATE CASCADE)");
  t.push_back(
      "CREATE TABLE Changes(id INTEGER PRIMARY KEY AUTOINCREMENT, task_id INT, target_id INT, "
      "parent_id INT, type INT, event_count INT, UNIQUE(task_id, target_id, type))");
  // Local: two rows share a guid, one has an empty guid.
  t.push_back("INSERT INTO LocalFiles VALUES (1, 100, 'g1', 'a', 10, 1, 'h', 0, '')");
  t.push_back("INSERT INTO LocalFiles VALUES (1, 101, 'g1', 'b', 10, 1, 'h', -3, '')");
  // For UNIQUE an empty text is a value like any other, so two of them would collide, while any
  // number of NULLs may stand side by side. That is why the step turns empty guids into NULL.
  t.push_back("INSERT INTO LocalFiles VALUES (1, 102, '', 'c', 10, 1, 'h', 0, '')");
  // Remote: a guid duplicate and a name duplicate.
  t.push_back("INSERT INTO RemoteFiles VALUES (1, 200, 'r1', 'x', 10, 1, 'h', 0, '')");
  // Same guid as 200, so only 201 is expected to survive step 2.1.5.
  t.push_back("INSERT INTO RemoteFiles VALUES (1, 201, 'r1', 'y', 10, 1, 'h', 0, '')");
  t.push_back("INSERT INTO RemoteFiles VALUES (1, 202, 'r2', 'z', 10, 1, 'h', 0, '')");
  // Same name and folder as 202 but another guid, so this pair tests the name rule alone; 203
  // survives.
  t.push_back("INSERT INTO RemoteFiles VALUES (1, 203, 'r3', 'z', 10, 1, 'h', 0, '')");
  return t;
}

// Fixture that gives each test empty paths, records the steps entered and lets a test change the
// step list. Steps are named in ran_ by their version, for example "2.1.35".
class StoreStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    load_catalogue();
    // A store left by an earlier test has to go first, or getInstance() would hand it back without
    // a new start-up.
    cachemanager::dropInstance();
    config_ = config_db_path();
    folders_ = folderscache_db_path();
    states_ = statescache_db_path();
    remove_all();
    // Set before any upgrade runs. The lambda holds this, so TearDown must clear the hook before
    // the fixture is destroyed.
    dbupgrade::step_list_hook() = [this](std::vector<dbupgrade::step>& steps) {
      for (auto& s : steps) {
        // An empty routine has a meaning of its own, a step that cannot be carried out; wrapping
        // it would make it look runnable.
        if (!s.routine) continue;
        // Copied by value, because s.routine is overwritten next and the wrapper runs after this
        // loop is over.
        auto inner = s.routine;
        auto name = version_to_string(s.version);
        s.routine = [this, inner, name](dbupgrade& u) {
          // Recorded before the routine is called, so a step that fails is listed too.
          ran_.push_back(name);
          return inner(u);
        };
      }
      // Runs after the wrapping: a step added by adjust_ does not show up in ran_, and a routine
      // it clears stays empty.
      if (adjust_) adjust_(steps);
    };
  }
  void TearDown() override {
    cachemanager::dropInstance();
    dbupgrade::step_list_hook() = nullptr;
    remove_all();
  }
  void remove_all() {
    // A path may hold a file or an empty directory made by a test; of the two calls the one that
    // does not fit simply fails.
    for (const auto& p : {config_, folders_, states_}) {
      ::unlink(p.c_str());
      ::rmdir(p.c_str());
    }
  }
  // A current config.db at the given version, with one settings row and one task.
  void current_files(const std::string& major, const std::string& minor, const std::string& patch) {
    // Only config.db and statescache.db are made here. Tests that need folderscache.db add it
    // themselves, in the current or the 2.0.0 layout.
    ASSERT_TRUE(cachedb::create_config_db(config_));
    ASSERT_TRUE(cachedb::create_statescache_db(states_));
    // The 'keep' property tells the two outcomes apart: it is still there when the file was kept
    // and gone when it was reset.
    seed(config_, {"UPDATE version SET major='" + major + "', minor='" + minor + "', debug='" +
                       patch + "'",
                   "INSERT INTO property VALUES ('keep', 'me')"});
  }
  // One start of the store; whether it left the files usable.
  bool start() {
    // The answer is taken before the object is dropped; dropping it makes the next getInstance()
    // go through a new start-up.
    const bool usable = cachemanager::getInstance()->usable();
    cachemanager::dropInstance();
    return usable;
  }
  // Runs the version check and the steps without the reset or clean-up of a full start. The
  // results seen below are 0 for files that are or have been brought up to date, 1 for a file that
  // cannot be opened, 2 for an unreadable version, 3 for a newer version, 4 when no upgrade is
  // available and 5 for a failed step.
  int upgrade() {
    dbupgrade u(config_, folders_, states_);
    return u.upgradeDatabases();
  }
  // The numbers count tables and indexes together. A change of the current layout or version has
  // to be carried over here.
  void expect_fresh_files() {
    EXPECT_EQ(version_of(config_), "2.2.1");
    EXPECT_EQ(query(config_, "SELECT COUNT(*) FROM settings"), texts{"0"});
    EXPECT_EQ(query(config_, "SELECT COUNT(*) FROM property"), texts{"0"});
    EXPECT_EQ(schema_names(folders_).size(), 16u);
    EXPECT_EQ(schema_names(states_).size(), 4u);
  }

  std::string config_, folders_, states_;
  texts ran_;
  std::function<void(std::vector<dbupgrade::step>&)> adjust_;
};

}  // namespace

TEST_F(StoreStartup, FirstStartCreatesTheThreeFiles) {
  // The other checks build their expected text with get_message, so one text is first compared
  // literally to prove that the catalogue is loaded. The literal is split after \xa9 because a hex
  // escape swallows every hex digit that follows, and the e of "es" is one.
  ASSERT_EQ(get_message("CV2_DBS_ALREADY_UP_TO_DATE"),
            "[SQL] Les bases de donn\xc3\xa9" "es de l'application sont \xc3\xa0 jour.");
  logtap tap;
  start();
  EXPECT_TRUE(exists(config_) && exists(folders_) && exists(states_));
  expect_fresh_files();
  EXPECT_TRUE(tap.has(logtap::info, "Il n'y a aucune base de donnee dans le dossier Config.")) << tap.dump();
  EXPECT_FALSE(tap.has_level(logtap::warn)) << tap.dump();
  EXPECT_FALSE(tap.has_level(logtap::error)) << tap.dump();
  // New files are written at the current version at once, so no step is needed.
  EXPECT_TRUE(ran_.empty());

  // The next start finds them up to date and writes nothing.
  logtap again;
  start();
  EXPECT_TRUE(again.has(logtap::info, get_message("CV2_CHECK_DBS_VERSION"))) << again.dump();
  EXPECT_TRUE(again.has(logtap::info, get_message("CV2_DBS_ALREADY_UP_TO_DATE"))) << again.dump();
  EXPECT_FALSE(again.has_level(logtap::warn)) << again.dump();
}

TEST_F(StoreStartup, AMissingFileResetsAllThree) {
  current_files("2", "2", "1");
  ASSERT_TRUE(exists(config_));
  ASSERT_FALSE(exists(folders_));
  // A journal left beside a file that is reset must not be played into the new file.
  ASSERT_TRUE(testenv::write_file(config_ + "-journal", std::string(4096, 'x')));
  logtap tap;
  start();
  EXPECT_FALSE(exists(config_ + "-journal"));
  // config.db was present and current, yet it is reset too: its 'keep' row would make the property
  // count 1 instead of 0.
  expect_fresh_files();
  EXPECT_TRUE(tap.has(logtap::warn, get_message("CV2_MISSING_DBS"))) << tap.dump();
  EXPECT_FALSE(tap.has_level(logtap::error)) << tap.dump();
}

TEST_F(StoreStartup, UpToDateFilesAreKept) {
  current_files("2", "2", "1");
  ASSERT_TRUE(cachedb::create_folderscache_db(folders_));
  seed(folders_, {"INSERT INTO LocalFolders VALUES (1, 10, 'root', NULL, -5, '')",
                  "INSERT INTO RemoteFolders VALUES (1, 10, 'root', NULL, -1, '')",
                  "INSERT INTO LocalFiles VALUES (1, 1, NULL, 'a', 10, 1, 'h', -7, '')",
                  "INSERT INTO RemoteFiles VALUES (1, 1, NULL, 'a', 10, 1, 'h', 3, '')"});
  // The version check alone writes nothing.
  const std::string before = testenv::read_file(config_);
  {
    logtap quiet;
    EXPECT_EQ(upgrade(), 0);
    EXPECT_EQ(quiet.lines().size(), 1u) << quiet.dump();
  }
  // Comparing the bytes also catches a rewrite that stores the same version again, which a look at
  // the version row would miss.
  EXPECT_EQ(testenv::read_file(config_), before);
  logtap tap;
  start();
  EXPECT_EQ(query(config_, "SELECT value FROM property WHERE name='keep'"), texts{"me"});
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(tap.has(logtap::info, get_message("CV2_DBS_ALREADY_UP_TO_DATE"))) << tap.dump();
  // Negative creation times are set to 0 at every start.
  EXPECT_EQ(query(folders_, "SELECT creation FROM LocalFolders"), texts{"0"});
  EXPECT_EQ(query(folders_, "SELECT creation FROM RemoteFolders"), texts{"0"});
  EXPECT_EQ(query(folders_, "SELECT creation FROM LocalFiles"), texts{"0"});
  // A time that is not negative stays as it was.
  EXPECT_EQ(query(folders_, "SELECT creation FROM RemoteFiles"), texts{"3"});
}

TEST_F(StoreStartup, VersionsWithoutPendingStepOnlyRecordTheVersion) {
  // Both versions lie after the last step, 2.1.35, and before the current 2.2.1, so there is
  // nothing to run but a version to record.
  for (const char* v : {"2.2.0", "2.1.36"}) {
    SCOPED_TRACE(v);
    remove_all();
    ran_.clear();
    std::string s = v;
    // Cuts at fixed places: "2.1.36" gives "2", "1" and "36". It works only while major and minor
    // have one digit each.
    current_files(s.substr(0, 1), s.substr(2, 1), s.substr(4));
    ASSERT_TRUE(cachedb::create_folderscache_db(folders_));
    logtap tap;
    EXPECT_EQ(upgrade(), 0);
    EXPECT_TRUE(ran_.empty());
    EXPECT_EQ(version_of(config_), "2.2.1");
    EXPECT_TRUE(tap.has(logtap::info, get_message("CV2_DBS_NOW_UP_TO_DATE"))) << tap.dump();
  }
}

TEST_F(StoreStartup, From_2_1_10_OnlyTheLastStepRuns) {
  current_files("2", "1", "10");
  // The old layout suits the version: 2.1.5 already lies behind 2.1.10, so 2.1.35 is the one step
  // still to rebuild these tables.
  seed(folders_, folders_2_0_0());
  // The version recorded by each step is visible to the step after it.
  texts seen;
  adjust_ = [&seen](std::vector<dbupgrade::step>& steps) {
    // Version 2.2.0 makes this step pending after 2.1.35. It reads the version through the
    // connection the upgrade itself uses and returns true to count as done.
    steps.push_back({{2, 2, 0}, [&seen](dbupgrade& u) {
                       unsigned a, b, c;
                       cachedb::read_version(a, b, c, u.config_db());
                       seen.push_back(version_to_string({a, b, c}));
                       return true;
                     }});
  };
  EXPECT_EQ(upgrade(), 0);
  EXPECT_EQ(ran_, texts{"2.1.35"});
  EXPECT_EQ(seen, texts{"2.1.35"});
  // The last step was 2.2.0, so the current version is recorded separately once all steps are
  // through.
  EXPECT_EQ(version_of(config_), "2.2.1");
}

TEST_F(StoreStartup, From_2_0_0_BothFileStepsRunInOrder) {
  current_files("2", "0", "0");
  seed(folders_, folders_2_0_0());
  logtap tap;
  // A full start instead of upgrade(), because the clean-up is checked at the end. TearDown drops
  // the object.
  cachemanager::getInstance();
  EXPECT_EQ(ran_, (texts{"2.1.5", "2.1.35"}));
  EXPECT_EQ(version_of(config_), "2.2.1");
  EXPECT_TRUE(tap.has(logtap::info, get_message("CV2_DBS_NOW_UP_TO_DATE"))) << tap.dump();
  EXPECT_FALSE(tap.has_level(logtap::warn)) << tap.dump();
  // 2.1.5: of the guid duplicates and of the name duplicates the greater id stays.
  EXPECT_EQ(query(folders_, "SELECT id FROM RemoteFiles ORDER BY id"), (texts{"201", "203"}));
  // 2.1.35: empty guids are NULL, the same guid is kept once (greater id), ids and guids unique.
  EXPECT_EQ(query(folders_, "SELECT id, guid FROM LocalFiles ORDER BY id"),
            (texts{"101|g1", "102|<null>"}));
  auto sql = query(folders_, "SELECT sql FROM sqlite_master WHERE name='LocalFiles'");
  ASSERT_EQ(sql.size(), 1u);
  // sqlite_master keeps the text of the CREATE statement, so this match depends on its exact
  // spacing.
  EXPECT_NE(sql[0].find("id INT UNIQUE,guid TEXT UNIQUE"), std::string::npos) << sql[0];
  // The tables used under a tmp_ name during the rebuild must be gone.
  EXPECT_EQ(query(folders_, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'tmp_%'"),
            texts{"0"});
  // The rebuilt file tables keep their references to the folders.
  EXPECT_EQ(query(folders_, "PRAGMA foreign_key_check"), texts{});
  // The start-up's clean-up ran after the upgrade.
  EXPECT_EQ(query(folders_, "SELECT creation FROM LocalFolders"), texts{"0"});
}

TEST_F(StoreStartup, AFailingStepIsRolledBackWholeAndRetriedAtTheNextStart) {
  current_files("2", "0", "0");
  seed(folders_, folders_2_0_0());
  // A view where 2.1.35 expects to drop a table makes the step fail at its second statement,
  // after its first has emptied the guids.
  seed(folders_, {"CREATE VIEW tmp_LocalFiles AS SELECT 1"});
  logtap tap;
  cachemanager::getInstance();
  EXPECT_EQ(ran_, (texts{"2.1.5", "2.1.35"}));
  // Each step is kept on its own: 2.1.5 stays done and recorded while 2.1.35 is undone.
  EXPECT_EQ(version_of(config_), "2.1.5");
  EXPECT_EQ(query(folders_, "SELECT id FROM RemoteFiles ORDER BY id"), (texts{"201", "203"}));
  // Row 100 is back and the guid of 102 is an empty text again, not NULL, so the statement that
  // had succeeded was undone as well.
  EXPECT_EQ(query(folders_, "SELECT id, guid FROM LocalFiles ORDER BY id"),
            (texts{"100|g1", "101|g1", "102|"}));
  EXPECT_TRUE(tap.has(logtap::error, get_message("CV_DB_UPDATE_FAILED", "2.1.35"))) << tap.dump();
  EXPECT_TRUE(tap.has(logtap::info, "La mise a jour des bases de donnee a echoue. errorId=5"))
      << tap.dump();
  // Nothing was reset, and no line says so; no task runs on files left half upgraded.
  EXPECT_FALSE(tap.has(logtap::warn, get_message("CV2_DBS_UPDATE_FAILED"))) << tap.dump();
  EXPECT_FALSE(tap.has(logtap::info, "Reinitialisation des bases de donnee errorId=5"));
  // This is still the object created above, so it reports the outcome of the failed start and does
  // not try again.
  EXPECT_FALSE(cachemanager::getInstance()->usable());
  cachemanager::dropInstance();
  // The files are kept as they are.
  EXPECT_EQ(query(config_, "SELECT value FROM property WHERE name='keep'"), texts{"me"});

  // Next start: the failed step only.
  seed(folders_, {"DROP VIEW tmp_LocalFiles"});
  // Without this the names of the first start would still be in the list.
  ran_.clear();
  EXPECT_TRUE(start());
  EXPECT_EQ(ran_, texts{"2.1.35"});
  EXPECT_EQ(version_of(config_), "2.2.1");
  EXPECT_EQ(query(folders_, "SELECT id, guid FROM LocalFiles ORDER BY id"),
            (texts{"101|g1", "102|<null>"}));
}

TEST_F(StoreStartup, MajorOneAndNewerVersionsAreReset) {
  // Versions with major 1 give 4 although steps numbered 1.x exist; those run only for older files
  // such as 0.9.0. A version above 2.2.1 gives 3, whether its major (3.0.0) or only its minor
  // (2.3.0) is greater.
  const struct {
    const char *major, *minor, *patch;
    int result;
    bool downgrade_line;
  } cases[] = {{"1", "2", "101", 4, false}, {"1", "0", "0", 4, false},
               {"3", "0", "0", 3, true},    {"2", "3", "0", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.major) + "." + c.minor + "." + c.patch);
    remove_all();
    ran_.clear();
    current_files(c.major, c.minor, c.patch);
    ASSERT_TRUE(cachedb::create_folderscache_db(folders_));
    {
      logtap tap;
      // upgrade() only reports the result here; the reset follows in start(), which meets the same
      // version again.
      EXPECT_EQ(upgrade(), c.result);
      EXPECT_TRUE(ran_.empty());
      // This text has the single bytes \xe9 and \xe0 for its accented letters, unlike the
      // catalogue text above with two bytes each, so the two spellings cannot be exchanged.
      const std::string downgrade =
          "[DBG] Version des bases de donn\xe9" "es superieur \xe0 la version du logiciel (downgrade)";
      EXPECT_EQ(tap.has(logtap::fatal, downgrade), c.downgrade_line) << tap.dump();
      if (!c.downgrade_line) {
        EXPECT_TRUE(tap.lines().empty()) << tap.dump();
      }
    }
    logtap tap;
    // The store is usable after a reset, unlike after results 1, 2 and 5.
    EXPECT_TRUE(start());
    const std::string id = std::to_string(c.result);
    EXPECT_TRUE(tap.has(logtap::info, "La mise a jour des bases de donnee a echoue. errorId=" + id))
        << tap.dump();
    EXPECT_TRUE(tap.has(logtap::info, "Reinitialisation des bases de donnee errorId=" + id))
        << tap.dump();
    EXPECT_TRUE(tap.has(logtap::warn, get_message("CV2_DBS_UPDATE_FAILED"))) << tap.dump();
    expect_fresh_files();
  }
}

TEST_F(StoreStartup, UnreadableVersionKeepsTheFiles) {
  // No row, no table, and a minor that is not a number: three ways to have no version to compare
  // with.
  const texts breakers[] = {{"DELETE FROM version"},
                            {"DROP TABLE version"},
                            {"UPDATE version SET minor='two'"}};
  for (const auto& b : breakers) {
    SCOPED_TRACE(b[0]);
    remove_all();
    current_files("2", "2", "1");
    ASSERT_TRUE(cachedb::create_folderscache_db(folders_));
    seed(config_, b);
    logtap tap;
    EXPECT_EQ(upgrade(), 2);
    EXPECT_TRUE(tap.has(logtap::fatal,
                        "[DBG] Impossible de recuperer la version des bases de donn\xe9" "es"))
        << tap.dump();
    logtap tap2;
    // Without a known version the files are neither upgraded nor reset, and the store is unusable
    // until they are repaired.
    EXPECT_FALSE(start());
    EXPECT_TRUE(tap2.has(logtap::info, "La mise a jour des bases de donnee a echoue. errorId=2"))
        << tap2.dump();
    EXPECT_FALSE(tap2.has(logtap::warn, get_message("CV2_DBS_UPDATE_FAILED"))) << tap2.dump();
    EXPECT_EQ(query(config_, "SELECT value FROM property WHERE name='keep'"), texts{"me"});
  }
}

TEST_F(StoreStartup, AFileThatCannotBeOpened) {
  current_files("2", "2", "1");
  ASSERT_TRUE(cachedb::create_folderscache_db(folders_));
  ::unlink(states_.c_str());
  // The directory keeps the path occupied, so the file does not count as missing. If it were
  // merely absent, the start would reset all three files.
  ASSERT_EQ(::mkdir(states_.c_str(), 0700), 0);
  logtap tap;
  EXPECT_EQ(upgrade(), 1);
  EXPECT_TRUE(tap.has(logtap::error, get_message("CV2_OPEN_SQLITEFILE_ERROR", states_)))
      << tap.dump();
  EXPECT_TRUE(tap.has(logtap::fatal, "[DBG] Impossible d'ouvrir les bases de donn\xe9" "es"))
      << tap.dump();
  logtap tap2;
  EXPECT_FALSE(start());
  EXPECT_TRUE(tap2.has(logtap::info, "La mise a jour des bases de donnee a echoue. errorId=1"))
      << tap2.dump();
  EXPECT_FALSE(tap2.has(logtap::warn, get_message("CV2_DBS_UPDATE_FAILED"))) << tap2.dump();
  // One file that cannot be opened must not cost the user the contents of the other two.
  EXPECT_EQ(query(config_, "SELECT value FROM property WHERE name='keep'"), texts{"me"});
}

TEST_F(StoreStartup, APendingStepWithoutRoutineAsksForAReset) {
  current_files("2", "0", "0");
  seed(folders_, folders_2_0_0());
  // The last step loses its routine while 2.1.5 before it still has one.
  adjust_ = [](std::vector<dbupgrade::step>& steps) { steps.back().routine = nullptr; };
  logtap tap;
  EXPECT_EQ(upgrade(), 4);
  // The whole pending list is examined before anything runs, so 2.1.5 is not entered either, and
  // the version stays at 2.0.0.
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(tap.has(logtap::info, get_message("CV2_DBS_UPDATE_NOT_AVAILABLE", "2.1.5")))
      << tap.dump();
  EXPECT_EQ(version_of(config_), "2.0.0");
}

TEST_F(StoreStartup, From_0_9_0_TheStepsRunInOrder) {
  seed(config_, kOldConfig);
  seed(config_, {kOldSettingsRow, kOldTaskRow});
  seed(folders_, kOldFolders);
  seed(states_, kOldStates);
  logtap tap;
  // The run stops at 2.1.5, since the old folder cache has no RemoteFiles table to work on.
  EXPECT_EQ(upgrade(), 5);
  // Every configuration step ran in order; the folder-cache steps need the tables of 2.x.
  EXPECT_EQ(ran_, (texts{"1.0.5", "1.0.9", "1.0.10", "1.1.0", "1.1.3", "1.1.5", "1.1.6", "1.2.9",
                         "1.2.42", "1.2.52", "1.2.101", "2.1.5"}));
  // The version of the last step that succeeded, not that of the step that failed.
  EXPECT_EQ(version_of(config_), "1.2.101");
  EXPECT_TRUE(tap.has(logtap::error, get_message("CV_DB_UPDATE_FAILED", "2.1.5"))) << tap.dump();

  const std::string log_path = log_file_path();
  // SELECT * also pins the order and the defaults of the columns the steps add, such as the empty
  // one between port and username.
  EXPECT_EQ(query(config_, "SELECT * FROM settings"),
            texts{"files.example.test|true|443||zoe|pw|tok|true|" + log_path +
                  "|info|||false||true|true|true|true|true|false|true|false|false||||||1|true|"
                  "239.255.0.1|30001|false|true"});
  // The id and the quoted folder name are unchanged; "Automatic" comes from a column that the old
  // table did not have.
  EXPECT_EQ(query(config_, "SELECT * FROM task"),
            texts{"1|/home/zoe/Sync \"x\"|77|2|0|Automatic"});
  EXPECT_EQ(query(config_, "SELECT COUNT(*) FROM tasksync"), texts{"0"});
  EXPECT_EQ(query(config_, "SELECT name FROM pragma_table_info('eventnumber')"),
            (texts{"taskid", "eventid", "status", "attempt", "lastretrydate"}));
  // The rebuild of 1.0.5 keeps the settings and tasks only.
  EXPECT_EQ(query(config_, "SELECT COUNT(*) FROM eventnumber"), texts{"0"});
  EXPECT_EQ(query(config_, "SELECT COUNT(*) FROM property"), texts{"0"});
  EXPECT_EQ(query(states_, "SELECT COUNT(*) FROM state"), texts{"0"});
  EXPECT_EQ(query(folders_, "SELECT COUNT(*) FROM file"), texts{"0"});
}

TEST_F(StoreStartup, AStepThatFailsAfterDroppingTablesLosesNothing) {
  seed(config_, kOldConfig);
  seed(config_, {kOldSettingsRow, kOldTaskRow});
  seed(folders_, kOldFolders);
  // No syncdir table: 1.0.5 fails at its last drop, after it dropped tables of all three files.
  seed(states_, {kOldStates[0], kOldStates[2]});
  const texts config_before = schema_names(config_);
  const texts folders_before = schema_names(folders_);
  const texts states_before = schema_names(states_);
  logtap tap;
  EXPECT_EQ(upgrade(), 5);
  EXPECT_EQ(ran_, texts{"1.0.5"});
  EXPECT_TRUE(tap.has(logtap::error, get_message("CV_DB_UPDATE_FAILED", "1.0.5"))) << tap.dump();
  // The schema lists match before and after, so dropped tables came back in all three files, not
  // just in the one where the drop failed.
  EXPECT_EQ(schema_names(config_), config_before);
  EXPECT_EQ(schema_names(folders_), folders_before);
  EXPECT_EQ(schema_names(states_), states_before);
  EXPECT_EQ(version_of(config_), "0.9.0");
  // The rows are compared as well, since a table created again without its contents would pass the
  // schema check.
  EXPECT_EQ(query(config_, "SELECT apiHost, token FROM settings"),
            texts{"files.example.test|tok"});
  EXPECT_EQ(query(config_, "SELECT COUNT(*) FROM task"), texts{"1"});
  EXPECT_EQ(query(config_, "SELECT eventid FROM eventnumber"), texts{"55"});
  EXPECT_EQ(query(config_, "SELECT value FROM property"), texts{"true"});
  EXPECT_EQ(query(folders_, "SELECT COUNT(*) FROM file"), texts{"1"});
  EXPECT_EQ(query(states_, "SELECT COUNT(*) FROM state"), texts{"1"});

  // Without a settings row the first step fails before it changes anything.
  seed(config_, {"DELETE FROM settings"});
  // With syncdir in place the earlier cause of failure is gone, so the missing settings row is
  // what stops the step now.
  seed(states_, {kOldStates[1]});
  ran_.clear();
  EXPECT_EQ(upgrade(), 5);
  EXPECT_EQ(ran_, texts{"1.0.5"});
  EXPECT_EQ(query(config_, "SELECT COUNT(*) FROM task"), texts{"1"});
  EXPECT_EQ(version_of(config_), "0.9.0");
}

// A store that cannot be read whole or written is kept as it is for the user to restore: each
// failing file gets its error line, no line says the files are up to date or were reset, and the
// store reports itself unusable (the start-up then runs no task).
TEST_F(StoreStartup, ADamagedOrWriteProtectedStoreIsKeptAndUnusable) {
  // The common folder of the files, needed for the case that changes its permissions.
  const std::string folder = config_.substr(0, config_.rfind('/'));
  ASSERT_EQ(folders_.substr(0, folders_.rfind('/')), folder);
  // Long enough not to pass for an empty database, and without the header that SQLite expects at
  // the start of a file.
  const std::string garbage(8192, 'x');
  // In the folder case the files stay writable themselves, but SQLite has to create its journal
  // beside them, so all three fail. A file of 0 bytes is a valid empty database to SQLite: it
  // opens, has no version table and therefore gives version_unreadable with no file named.
  const struct kase {
    const char* what;
    std::function<void()> damage;
    texts failing;  // the files named by an error line
    int result;
  } cases[] = {
      {"folderscache.db cut short",
       [&] {
         // The folder row comes first as the parent of the files. 400 names of 200 characters make
         // more than 80,000 bytes, so cutting the file in half removes whole pages while its
         // header stays.
         texts rows = {"INSERT INTO LocalFolders (task_id, id, name, creation) VALUES (1, 10, 'root', 0)"};
         for (int i = 0; i < 400; ++i)
           rows.push_back("INSERT INTO LocalFiles (task_id, id, name, parent_id, size, hash, creation) VALUES (1, " +
                          std::to_string(i) + ", '" + std::string(200, 'n') + "', 10, 1, 'h', 0)");
         seed(folders_, rows);
         struct stat st {};
         ASSERT_EQ(::stat(folders_.c_str(), &st), 0);
         ASSERT_EQ(::truncate(folders_.c_str(), st.st_size / 2), 0);
       },
       {folders_},
       dbupgrade::unusable},
      {"all three overwritten",
       [&] {
         for (const auto& p : {config_, folders_, states_}) ASSERT_TRUE(testenv::write_file(p, garbage));
       },
       {config_, folders_, states_},
       dbupgrade::unusable},
      {"statescache.db write-protected", [&] { ASSERT_EQ(::chmod(states_.c_str(), 0400), 0); }, {states_},
       dbupgrade::unusable},
      {"the folder write-protected", [&] { ASSERT_EQ(::chmod(folder.c_str(), 0500), 0); },
       {config_, folders_, states_}, dbupgrade::unusable},
      {"config.db at 0 bytes", [&] { ASSERT_EQ(::truncate(config_.c_str(), 0), 0); }, {},
       dbupgrade::version_unreadable},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.what);
    remove_all();
    current_files("2", "2", "1");
    ASSERT_TRUE(cachedb::create_folderscache_db(folders_));
    // The damage is done to complete, current files, so nothing else can explain the result.
    c.damage();
    // Created after the damage and alive to the end of the round, so it spans both upgrade() and
    // start().
    rights_bind_root rights;
    // The whole contents are kept for comparison; the cases that change permissions take away
    // writing only, so reading still works.
    const texts before = {testenv::read_file(config_), testenv::read_file(folders_), testenv::read_file(states_)};
    logtap tap;
    EXPECT_EQ(upgrade(), c.result);
    EXPECT_FALSE(start());
    for (const std::string& p : c.failing)
      EXPECT_NE(tap.dump().find("fina=\"" + p + "\" Base de donnees illisible ou non modifiable"), std::string::npos)
          << tap.dump();
    // tap has been listening since before upgrade(), so these three checks cover the start as
    // well.
    EXPECT_FALSE(tap.has(logtap::info, get_message("CV2_DBS_ALREADY_UP_TO_DATE"))) << tap.dump();
    EXPECT_FALSE(tap.has(logtap::warn, get_message("CV2_DBS_UPDATE_FAILED"))) << tap.dump();
    EXPECT_FALSE(tap.has(logtap::warn, get_message("CV2_MISSING_DBS"))) << tap.dump();
    const texts after = {testenv::read_file(config_), testenv::read_file(folders_), testenv::read_file(states_)};
    // The permissions are restored right after this, because remove_all could not delete anything
    // from a folder without write permission.
    EXPECT_TRUE(after == before) << "a file was changed";
    ::chmod(folder.c_str(), 0700);
    ::chmod(states_.c_str(), 0600);
  }
}
