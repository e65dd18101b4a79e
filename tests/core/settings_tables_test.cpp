/*
 * Checks how the settings record, its tasks and the smaller tables are written to and read back
 * from a real SQLite file. Most tests save a filled record through save_with_task, look at the raw
 * column text with scalar or change it with exec, then load it again and compare. The order
 * matters: a task is stored first to get its id, then the settings are written, because a record
 * without a stored task does not load. Failures are provoked with bad column texts and with
 * triggers that abort an insert, and the log is tapped to see what was reported. The last tests
 * cover the number and text conversions without a database.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "logtap.h"
#include "runtime/translations.h"
#include "store/cachedb.h"
#include "store/cachedb_settings.h"
#include "testenv.h"

namespace {

// Log lines are checked with the catalogue's real texts.
void load_catalogue() {
  // The catalogue is shared by the whole process, so it is loaded only when still empty.
  if (translations::instance()->entries().empty()) translations::instance()->load();
}

// A new config.db in a private folder with one open connection.
class SettingsTables : public ::testing::Test {
 protected:
  void SetUp() override {
    load_catalogue();
    path_ = testenv::make_temp_dir("cfg") + "/config.db";
    ASSERT_TRUE(cachedb::create_config_db(path_));
    db_ = cachedb::open_database(path_);
    ASSERT_NE(db_, nullptr);
  }
  // Closes whatever connection db_ holds at the end, so a test that closes it early has to null or
  // reopen it.
  void TearDown() override { cachedb::close_database(db_); }

  std::string scalar(const std::string& sql) {
    cachedb::statement st(db_, sql);
    if (!st.prepared() || !st.next_row()) return "<none>";
    return st.is_null(0) ? "<null>" : st.text(0);
  }
  int count(const std::string& table) { return std::stoi(scalar("SELECT COUNT(*) FROM " + table)); }
  // ASSERT_TRUE needs a void function and leaves only this helper when it fails; the calling test
  // is marked as failed but carries on.
  void exec(const std::string& sql, const cachedb::sqlparams& p = {}) {
    ASSERT_TRUE(cachedb::exec_statement(sql, db_, p)) << sql << ": " << cachedb::error_text(db_);
  }

  // Names hold non-ASCII letters and quotes to exercise text binding. Both tokens and the proxy
  // password contain the word "secret", which SecretsAreNeverStoredInClear searches for.
  static configuration full_record() {
    configuration c;
    c.apiHost = "files.example.test";
    c.useSsl = false;
    c.port = 8443;
    c.accountid = "acc-42";
    c.username = "zoe";
    c.firstname = QStringLiteral("Zoë");
    c.lastname = QStringLiteral("Ødegård \"Q\"");
    c.email = QStringLiteral("zoe@example.test");
    c.access_token = "access-secret-token-123";
    c.refresh_token = "refresh-secret-token-456";
    c.helper = false;
    c.consoleLogging = false;
    c.logFile = "/home/zoe/logs/log.txt";
    c.loggingLevel = 4;
    c.uploadLimited = true;
    c.maxUpload = 1048576;
    c.downloadLimited = true;
    c.maxDownload = 102400;
    c.secureCompare = true;
    c.startupLaunch = false;
    c.transfersNotifications = false;
    c.locksNotifications = false;
    c.acceptReports = false;
    c.fwTrash = false;
    c.osTrash = false;
    c.autoLock = false;
    c.isConfigLocked = true;
    c.rightsenabled = false;
    c.proxy.useproxy = true;
    c.proxy.proxyauto = true;
    c.proxy.host = "proxy.example.test";
    c.proxy.port = 3128;
    c.proxy.type = 4;
    c.proxy.user = "puser";
    c.proxy.password = "proxy-secret-pw";
    c.lansyncstatus = 3;
    c.usemulticast = false;
    c.multicastaddress = "239.1.2.3";
    c.lansyncport = 40000;
    return c;
  }

  // Saves a record whose tasks are already stored (the first one through insert_task).
  configuration save_with_task(configuration c) {
    taskconfig t;
    t.local_folder = "/home/zoe/Sync";
    // This is 2^53 + 1, which a double cannot hold: a detour through floating point would bring
    // back 9007199254740992.
    t.remote_folder_id = 9007199254740993LL;
    t.sync_mode = OneWayFromClient;
    t.override_mode = OverrideRemote;
    // The id must come from the insert before write_settings runs, since the record then refers to
    // a row that already exists. Calling this helper again in one test replaces the row for the
    // same folder and gives a new id.
    t.id = cachedb::insert_task(t, db_);
    EXPECT_GT(t.id, 0);
    c.tasks = {t};
    EXPECT_TRUE(cachedb::write_settings(c, db_));
    return c;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

TEST_F(SettingsTables, RecordRoundTripsExactly) {
  configuration saved = save_with_task(full_record());
  auto loaded = cachedb::read_settings(db_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, saved);
  EXPECT_EQ(loaded->maxUpload, 1048576.0);
  EXPECT_EQ(loaded->maxDownload, 102400.0);
  ASSERT_EQ(loaded->tasks.size(), 1u);
  EXPECT_EQ(loaded->tasks[0].remote_folder_id, 9007199254740993LL);

  // Defaults round-trip too (console logging, no limits, empty proxy password).
  configuration d;
  d.apiHost = "h";
  // The stored task is carried over because a settings row without a task loads as nothing.
  d.tasks = saved.tasks;
  ASSERT_TRUE(cachedb::write_settings(d, db_));
  auto back = cachedb::read_settings(db_);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  // The second save replaced the row of the first one instead of adding another.
  EXPECT_EQ(count("settings"), 1);
}

TEST_F(SettingsTables, StoredTextForms) {
  save_with_task(full_record());
  EXPECT_EQ(scalar("SELECT useSsl FROM settings"), "false");
  EXPECT_EQ(scalar("SELECT port FROM settings"), "8443");
  EXPECT_EQ(scalar("SELECT loggingtype FROM settings"), "/home/zoe/logs/log.txt");
  // The level is stored by name: 4 becomes "error" here, and 0 becomes "all" further down.
  EXPECT_EQ(scalar("SELECT loggingLevel FROM settings"), "error");
  EXPECT_EQ(scalar("SELECT maxUpload FROM settings"), "1048576");
  EXPECT_EQ(scalar("SELECT maxDownload FROM settings"), "102400");
  EXPECT_EQ(scalar("SELECT apipath FROM settings"), "");
  EXPECT_EQ(scalar("SELECT proxyport FROM settings"), "3128");
  EXPECT_EQ(scalar("SELECT lansyncport FROM settings"), "40000");
  EXPECT_EQ(scalar("SELECT firstname FROM settings"), "Zoë");
  // Numbers are kept as text, which is why the loader has to parse and validate them.
  EXPECT_EQ(scalar("SELECT typeof(port) FROM settings"), "text");

  configuration c = full_record();
  // The log file is still set in this record, so the test shows that console logging takes
  // precedence in the shared loggingtype column.
  c.consoleLogging = true;
  // maxUpload still holds 1048576, but with the limit switched off the column must be empty; an
  // empty text is how "no limit" is stored.
  c.uploadLimited = false;
  c.proxy.password.clear();
  c.loggingLevel = 0;
  save_with_task(c);
  EXPECT_EQ(scalar("SELECT loggingtype FROM settings"), "console");
  EXPECT_EQ(scalar("SELECT maxUpload FROM settings"), "");
  EXPECT_EQ(scalar("SELECT proxypass FROM settings"), "");
  EXPECT_EQ(scalar("SELECT loggingLevel FROM settings"), "all");
}

TEST_F(SettingsTables, SecretsAreNeverStoredInClear) {
  save_with_task(full_record());
  for (const char* col : {"access_token", "refresh_token", "proxypass"}) {
    std::string stored = scalar(std::string("SELECT ") + col + " FROM settings");
    EXPECT_FALSE(stored.empty()) << col;
    EXPECT_EQ(stored.find("secret"), std::string::npos) << col;
  }
  // The raw file is read with no connection of this test open. Nulling db_ keeps TearDown from
  // closing the same handle twice if an assertion stops the test before the reopening.
  cachedb::close_database(db_);
  db_ = nullptr;
  std::string bytes = testenv::read_file(path_);
  // Without this check, a file that could not be read would pass the three searches below.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("access-secret-token-123"), std::string::npos);
  EXPECT_EQ(bytes.find("refresh-secret-token-456"), std::string::npos);
  EXPECT_EQ(bytes.find("proxy-secret-pw"), std::string::npos);
  db_ = cachedb::open_database(path_);

  // Empty tokens are protected too.
  configuration c = full_record();
  c.access_token.clear();
  c.refresh_token.clear();
  save_with_task(c);
  // An empty proxy password is stored as empty text, but an empty token still gets a protected
  // form.
  EXPECT_NE(scalar("SELECT access_token FROM settings"), "");
  auto back = cachedb::read_settings(db_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token, "");
}

TEST_F(SettingsTables, SpeedLimitsReadBackAsTheSameInteger) {
  // The list runs from the smallest whole limit to 2^53 - 1. A value such as 123456789 would be
  // damaged by six-digit formatting, which gives 1.23457e+08.
  for (double v : {1.0, 1000.0, 102400.0, 1048576.0, 123456789.0, 9007199254740991.0}) {
    configuration c = full_record();
    c.maxUpload = v;
    c.maxDownload = v;
    save_with_task(c);
    auto back = cachedb::read_settings(db_);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->maxUpload, v);
    EXPECT_EQ(back->maxDownload, v);
  }
}

// One column set to a text, then the load: the record, or null with the expected line.
TEST_F(SettingsTables, ColumnValidation) {
  save_with_task(full_record());
  // Each row names a column, the text put in it, whether the load succeeds and which fatal message
  // is expected. Some refusals have no key: port "0" logs an error, while port "abc" is refused
  // with no fatal line. An empty maxUpload loads as no limit, but "0" is refused, and "VERBOSE" is
  // reported in lower case.
  const struct {
    const char* column;
    const char* text;  // nullptr: NULL
    bool loads;
    const char* key;  // catalogue key logged at FATAL, or nullptr
    const char* arg;
  } cases[] = {
      {"loggingLevel", "DEBUG", true, nullptr, nullptr},
      {"loggingLevel", "verbose", false, "CV2_INVALID_LOGLEVEL_ERROR", "verbose"},
      {"loggingLevel", "VERBOSE", false, "CV2_INVALID_LOGLEVEL_ERROR", "verbose"},
      {"port", "0", false, "CV2_INVALID_REMOTEPORT_ERROR", "0"},
      {"port", "70000", false, "CV2_INVALID_REMOTEPORT_ERROR", "70000"},
      {"port", "443abc", true, nullptr, nullptr},
      {"port", " 443", true, nullptr, nullptr},
      {"port", "abc", false, nullptr, nullptr},
      {"maxUpload", "0", false, "CV2_INVALID_MAXUPLOADSPEED_ERROR", "0"},
      {"maxUpload", "-5", false, "CV2_INVALID_MAXUPLOADSPEED_ERROR", "-5"},
      {"maxUpload", "fast", false, "CV2_INVALID_MAXUPLOADSPEED_ERROR", "fast"},
      {"maxUpload", "", true, nullptr, nullptr},
      {"maxDownload", "0", false, "CV2_INVALID_MAXDOWNLOADSPEED_ERROR", "0"},
      {"useSsl", "TRUE", false, nullptr, nullptr},
      {"useSsl", "", false, nullptr, nullptr},
      {"useSsl", nullptr, false, nullptr, nullptr},
      {"osTrash", "true", true, nullptr, nullptr},
      {"osTrash", "maybe", false, nullptr, nullptr},
      {"apiHost", "", false, "CV2_API_HOST_UNDEFINED_ERROR", nullptr},
      {"lansyncport", "", false, nullptr, nullptr},
      {"lansyncport", "65536", false, nullptr, nullptr},
      {"proxyport", "", true, nullptr, nullptr},
      {"proxytype", "", true, nullptr, nullptr},
      {"proxypass", "not-a-protected-text", false, nullptr, nullptr},
      {"access_token", "not-a-protected-text", true, nullptr, nullptr},
      {"firstname", nullptr, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + "=" + (c.text ? c.text : "NULL"));
    // The full record is saved again for each case, so a bad text from the previous one cannot
    // affect this load.
    save_with_task(full_record());
    if (c.text)
      exec(std::string("UPDATE settings SET ") + c.column + "=?", {c.text});
    else
      exec(std::string("UPDATE settings SET ") + c.column + "=NULL");
    // The tap starts after the save and the update, so only lines logged by the load are judged.
    logtap tap;
    auto rec = cachedb::read_settings(db_);
    EXPECT_EQ(static_cast<bool>(rec), c.loads);
    if (c.key) {
      std::string expected = c.arg ? get_message(c.key, c.arg) : get_message(c.key);
      EXPECT_TRUE(tap.has(logtap::fatal, expected)) << tap.dump();
    } else {
      // Also covers the refused cases without a key: they must fail without any fatal line.
      EXPECT_FALSE(tap.has_level(logtap::fatal)) << tap.dump();
    }
  }
}

TEST_F(SettingsTables, LoadedValuesOfSpecialTexts) {
  save_with_task(full_record());
  exec("UPDATE settings SET loggingLevel='DEBUG', port='443abc', osTrash='true', "
       "proxyport='', proxytype='', access_token='garbage', maxUpload=''");
  auto rec = cachedb::read_settings(db_);
  ASSERT_TRUE(rec);
  // The level name is matched without regard to case, and "DEBUG" becomes 1.
  EXPECT_EQ(rec->loggingLevel, 1);
  // Reading stops at the first character that is not a digit, so "443abc" gives 443.
  EXPECT_EQ(rec->port, 443);
  EXPECT_FALSE(rec->osTrash);
  // Empty proxy fields do not block the load; they fall back to port 0 and type 1.
  EXPECT_EQ(rec->proxy.port, 0);
  EXPECT_EQ(rec->proxy.type, 1);
  // An access token that cannot be unprotected becomes empty and the rest still loads, whereas
  // ColumnValidation shows that a bad proxypass refuses the whole record.
  EXPECT_EQ(rec->access_token, "");
  EXPECT_EQ(rec->refresh_token, "refresh-secret-token-456");
  EXPECT_FALSE(rec->uploadLimited);
}

TEST_F(SettingsTables, NoRowOrNoTaskGivesNothing) {
  EXPECT_FALSE(cachedb::read_settings(db_));
  configuration c = full_record();
  // Table empty: the settings row is stored, the task is not, the save reports false.
  taskconfig t;
  t.local_folder = "/home/zoe/Sync";
  c.tasks = {t};
  // The task was never inserted, so the save cannot match it to a row. The settings row still
  // stays, which shows that the two parts are not undone together.
  EXPECT_FALSE(cachedb::write_settings(c, db_));
  EXPECT_EQ(count("settings"), 1);
  EXPECT_EQ(count("task"), 0);
  EXPECT_FALSE(cachedb::read_settings(db_));
}

TEST_F(SettingsTables, TaskListWriterInsertsUpdatesAndDeletes) {
  configuration c = save_with_task(full_record());
  const int first = c.tasks[0].id;
  // Gives the first task an event number row, so that its removal can be checked at the end.
  exec("INSERT INTO eventnumber VALUES (?, '10', 'true', '0', '')", {first});

  // This task has no id from insert_task; the save has to create its row, unlike the first task,
  // which it updates.
  taskconfig added;
  added.local_folder = "/home/zoe/Second";
  added.remote_folder_id = 77;
  added.sync_mode = OneWayFromServer;
  added.override_mode = OverrideAuto;
  added.filewatchertype = Poller;
  c.tasks.push_back(added);
  c.tasks[0].filewatchertype = Native;
  ASSERT_TRUE(cachedb::write_settings(c, db_));
  EXPECT_EQ(count("task"), 2);
  EXPECT_EQ(scalar("SELECT filewatchertype FROM task WHERE id=" + std::to_string(first)), "Native");
  EXPECT_EQ(scalar("SELECT filewatchertype FROM task WHERE local_folder='/home/zoe/Second'"),
            "Poller");
  EXPECT_EQ(scalar("SELECT typeof(sync_mode) FROM task WHERE local_folder='/home/zoe/Second'"),
            "integer");
  EXPECT_EQ(scalar("SELECT remote_folder_Id FROM task WHERE local_folder='/home/zoe/Second'"),
            "77");

  auto loaded = cachedb::read_settings(db_);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->tasks.size(), 2u);
  EXPECT_EQ(loaded->tasks[0].id, first);
  // The new row gets a higher id and is loaded second, so the tasks come back in the order they
  // were added.
  EXPECT_GT(loaded->tasks[1].id, first);
  EXPECT_EQ(loaded->tasks[1].sync_mode, OneWayFromServer);
  EXPECT_EQ(loaded->tasks[1].override_mode, OverrideAuto);
  // The column holds "Native" and "Poller", yet the load gives Automatic for both: the stored
  // watcher type is not carried into the record.
  for (const auto& t : loaded->tasks) EXPECT_EQ(t.filewatchertype, Automatic);

  // A task gone from the record: its row and its event numbers go in one transaction.
  loaded->tasks.erase(loaded->tasks.begin());
  // The save treats the record's list as complete, so a stored task missing from it is deleted.
  // Passing a partial list would therefore remove tasks.
  ASSERT_TRUE(cachedb::write_settings(*loaded, db_));
  EXPECT_EQ(count("task"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM eventnumber WHERE taskid=" + std::to_string(first)), "0");
}

TEST_F(SettingsTables, FailedSaveKeepsTheOldRow) {
  save_with_task(full_record());
  // Only the insert is made to fail. If the save removes the old row first, that removal has to be
  // undone too, or the checks below would find an empty table.
  exec("CREATE TRIGGER no_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'no'); END");
  configuration c = full_record();
  c.apiHost = "other.example.test";
  EXPECT_FALSE(cachedb::write_settings(c, db_));
  EXPECT_EQ(scalar("SELECT apiHost FROM settings"), "files.example.test");
  EXPECT_EQ(count("settings"), 1);
}

TEST_F(SettingsTables, TaskInsertAndDelete) {
  taskconfig t;
  t.local_folder = "/home/zoe/A \"quoted\" folder";
  t.remote_folder_id = 5;
  int id = cachedb::insert_task(t, db_);
  ASSERT_GT(id, 0);
  EXPECT_EQ(scalar("SELECT local_folder FROM task"), t.local_folder);
  // A plain insert leaves the watcher type NULL; the column is filled when the settings are
  // written.
  EXPECT_EQ(scalar("SELECT filewatchertype FROM task"), "<null>");
  // The same folder again replaces the row, with a new id.
  int again = cachedb::insert_task(t, db_);
  EXPECT_GT(again, id);
  EXPECT_EQ(count("task"), 1);
  EXPECT_TRUE(cachedb::delete_task(again, db_));
  EXPECT_EQ(count("task"), 0);
  // An empty task table reads as no list at all, not as an empty one.
  EXPECT_FALSE(cachedb::read_tasks(db_));
}

TEST_F(SettingsTables, SyncFolders) {
  // An empty list stores nothing and reports false.
  EXPECT_FALSE(cachedb::insert_sync_folders(3, {}, db_));
  EXPECT_EQ(count("SyncFolders"), 0);
  EXPECT_TRUE(cachedb::insert_sync_folders(3, {9007199254740993LL, 12}, db_));
  EXPECT_EQ(count("SyncFolders"), 2);
  EXPECT_EQ(cachedb::read_sync_folders(3, db_), (QList<qint64>{9007199254740993LL, 12}));
  EXPECT_TRUE(cachedb::read_sync_folders(4, db_).isEmpty());
  // Each call adds rows.
  EXPECT_TRUE(cachedb::insert_sync_folders(3, {12}, db_));
  // The folder id 12 is now there twice for task 3: duplicates are not filtered out.
  EXPECT_EQ(count("SyncFolders"), 3);
}

TEST_F(SettingsTables, AccountId) {
  // Without a settings row there is no account id to give.
  EXPECT_FALSE(cachedb::read_account_id(db_));
  save_with_task(full_record());
  auto id = cachedb::read_account_id(db_);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "acc-42");
}

TEST_F(SettingsTables, Properties) {
  std::string value = "untouched";
  bool found = true;
  // A missing name is not an error: the call returns true, found turns false and value is left
  // alone. Callers must look at found, not just at the result.
  EXPECT_TRUE(cachedb::read_property("disconnectmode", value, found, db_));
  EXPECT_FALSE(found);
  EXPECT_EQ(value, "untouched");

  EXPECT_TRUE(cachedb::write_property("disconnectmode", "true", db_));
  // Writing the same name again must replace the row, so the count stays at 1.
  EXPECT_TRUE(cachedb::write_property("disconnectmode", "true", db_));
  EXPECT_EQ(count("property"), 1);
  EXPECT_TRUE(cachedb::read_property("disconnectmode", value, found, db_));
  EXPECT_TRUE(found);
  EXPECT_EQ(value, "true");

  // Names and values are stored as themselves, quotes and SQL included.
  const std::string name = "we\"ird\" name'); DROP TABLE property; --";
  const std::string text = "va\"lue";
  EXPECT_TRUE(cachedb::write_property(name, text, db_));
  EXPECT_TRUE(cachedb::read_property(name, value, found, db_));
  EXPECT_TRUE(found);
  EXPECT_EQ(value, text);
  // A count of 2 also proves that the table survived the DROP TABLE in the name, so the text was
  // bound as data.
  EXPECT_EQ(count("property"), 2);

  EXPECT_TRUE(cachedb::delete_property("disconnectmode", db_));
  EXPECT_TRUE(cachedb::read_property("disconnectmode", value, found, db_));
  EXPECT_FALSE(found);
}

TEST_F(SettingsTables, FailedPropertyInsertKeepsTheOldValue) {
  ASSERT_TRUE(cachedb::write_property("disconnectmode", "true", db_));
  // The old value has to survive a failed insert, so replacing a property must be all or nothing.
  exec("CREATE TRIGGER no_props BEFORE INSERT ON property BEGIN SELECT RAISE(ABORT, 'no'); END");
  logtap tap;
  EXPECT_FALSE(cachedb::write_property("disconnectmode", "false", db_));
  EXPECT_TRUE(tap.has(logtap::debug, get_message("CV2_ADD_PROPERTY_TO_CACHE_ERROR", "disconnectmode")))
      << tap.dump();
  std::string value;
  bool found = false;
  EXPECT_TRUE(cachedb::read_property("disconnectmode", value, found, db_));
  EXPECT_TRUE(found);
  EXPECT_EQ(value, "true");
}

TEST_F(SettingsTables, TaskSync) {
  std::string priority = "untouched";
  bool synced = true;
  // Returns -1 when the task has no row and leaves both outputs as they were; a row that is found
  // gives 1.
  EXPECT_EQ(cachedb::read_tasksync(7, priority, synced, db_), -1);
  EXPECT_EQ(priority, "untouched");
  EXPECT_TRUE(synced);

  EXPECT_TRUE(cachedb::insert_tasksync(7, "remote", false, db_));
  EXPECT_TRUE(cachedb::insert_tasksync(8, "none", true, db_));
  EXPECT_EQ(cachedb::read_tasksync(7, priority, synced, db_), 1);
  EXPECT_EQ(priority, "remote");
  EXPECT_FALSE(synced);
  EXPECT_EQ(scalar("SELECT taskid FROM tasksync WHERE initsyncpriority='remote'"), "7");

  EXPECT_TRUE(cachedb::update_tasksync(7, true, "local", db_));
  EXPECT_EQ(cachedb::read_tasksync(7, priority, synced, db_), 1);
  EXPECT_EQ(priority, "local");
  EXPECT_TRUE(synced);
  // Changes the flag alone, whereas update_tasksync sets the flag and the priority together.
  EXPECT_TRUE(cachedb::update_tasksync_synced(7, false, db_));
  EXPECT_EQ(cachedb::read_tasksync(7, priority, synced, db_), 1);
  EXPECT_FALSE(synced);

  auto all = cachedb::read_all_tasksync(db_);
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].taskid, 7);
  EXPECT_FALSE(all[0].alreadysync);
  EXPECT_EQ(all[1].taskid, 8);
  EXPECT_TRUE(all[1].alreadysync);

  // A task id that is not a number ends the reading.
  exec("INSERT INTO tasksync VALUES ('x', 'none', 'true')");
  // By the rules shown in UnsignedReading, " 9z" could be read as 9. The size staying at 2
  // therefore shows that the reading stops at 'x' and does not just skip it.
  exec("INSERT INTO tasksync VALUES (' 9z', 'none', 'true')");
  all = cachedb::read_all_tasksync(db_);
  EXPECT_EQ(all.size(), 2);

  EXPECT_TRUE(cachedb::delete_tasksync(7, db_));
  EXPECT_EQ(cachedb::read_tasksync(7, priority, synced, db_), -1);
}

TEST_F(SettingsTables, Version) {
  unsigned a = 0, b = 0, c = 0;
  // A newly created database already holds version 2.2.1.
  ASSERT_TRUE(cachedb::read_version(a, b, c, db_));
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 1u);
  EXPECT_TRUE(cachedb::write_version(1, 2, 101, db_));
  ASSERT_TRUE(cachedb::read_version(a, b, c, db_));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 101u);
  EXPECT_EQ(count("version"), 1);
  // The third number is kept in the column named debug.
  EXPECT_EQ(scalar("SELECT debug FROM version"), "101");

  // A part that is not a number makes the whole read fail, as does a missing row below.
  exec("UPDATE version SET minor='x'");
  EXPECT_FALSE(cachedb::read_version(a, b, c, db_));
  exec("DELETE FROM version");
  EXPECT_FALSE(cachedb::read_version(a, b, c, db_));
}

TEST(SettingsText, UnsignedReading) {
  // Leading spaces, a plus sign and trailing letters are accepted, but at least one digit is
  // needed. 4294967295 is the largest 32-bit value and one more is refused. The negative flag is
  // what tells "-5" apart from the other refusals.
  const struct {
    const char* text;
    bool ok;
    unsigned value;
    bool negative;
  } cases[] = {
      {"443", true, 443, false},   {"  443", true, 443, false}, {"443abc", true, 443, false},
      {"+7", true, 7, false},      {"abc", false, 0, false},    {"", false, 0, false},
      {"-5", false, 0, true},      {"4294967295", true, 4294967295u, false},
      {"4294967296", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned v = 0;
    bool neg = false;
    EXPECT_EQ(cachedb::read_unsigned(c.text, v, &neg), c.ok);
    // The value is compared only on success, so nothing is promised here about v after a refusal.
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(neg, c.negative);
  }
}

TEST(SettingsText, SpeedText) {
  EXPECT_EQ(cachedb::speed_to_text(102400), "102400");
  // Whole numbers must come out without a decimal point or exponent; six-digit formatting would
  // turn this one into 1.04858e+06.
  EXPECT_EQ(cachedb::speed_to_text(1048576), "1048576");
  EXPECT_EQ(cachedb::speed_to_text(1536.5), "1536.5");
}
