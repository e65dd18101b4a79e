#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "runtime/applogger.h"
#include "store/cachedb.h"
#include "store_fixture.h"

extern char** environ;

namespace {

struct schema_row {
  std::string type, name, sql;
};

std::vector<schema_row> schema_of(const std::string& path) {
  std::vector<schema_row> out;
  for (auto& r : storetest::rows(path, "SELECT type, name, sql FROM sqlite_master ORDER BY rowid")) out.push_back({r[0], r[1], r[2]});
  return out;
}

// Runs one test of this program as a child process with the extra environment entries; its
// pid, or 0 when it could not start.
pid_t spawn_child_test(const std::string& test, std::vector<std::string> extra_env) {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (std::string& entry : extra_env) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=" + test;
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) == 0 ? pid : 0;
}

// Runs a child as above until it has made the file "written" in signal_dir, then kills it;
// whether it was killed after making it.
bool kill_child_once_written(const std::string& test, std::vector<std::string> extra_env,
                             const std::string& signal_dir) {
  const pid_t pid = spawn_child_test(test, std::move(extra_env));
  if (pid == 0) return false;
  struct stat st {};
  const bool written =
      testenv::wait_until([&] { return ::stat((signal_dir + "/written").c_str(), &st) == 0; }, 60000);
  ::kill(pid, SIGKILL);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && written && WIFSIGNALED(status);
}

}  // namespace

// The texts below are the statements the files have always been created with.
TEST_F(StoreTest, NewFilesHoldExactlyTheirSchemas) {
  const std::vector<schema_row> config = {
      {"table", "settings",
       "CREATE TABLE settings (apiHost TEXT, useSsl TEXT, port TEXT, accountid TEXT, username "
       "TEXT, access_token TEXT, refresh_token TEXT, helper TEXT, loggingtype TEXT, loggingLevel "
       "TEXT, maxUpload TEXT, maxDownload TEXT, secureCompare TEXT, apipath TEXT, startupLaunch "
       "TEXT, transfersNotifications TEXT, locksNotifications TEXT, acceptReports TEXT, fwTrash "
       "TEXT, osTrash TEXT, autoLock TEXT, useproxy TEXT, proxyauto TEXT, proxyhost TEXT, "
       "proxyport TEXT, proxytype TEXT, proxyuser TEXT, proxypass TEXT, lansyncstatus TEXT, "
       "usemulticast TEXT, multicastaddress TEXT, lansyncport TEXT, isConfigLocked TEXT, "
       "rightsenabled TEXT, firstname TEXT, lastname TEXT, email TEXT)"},
      {"table", "task",
       "CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT, local_folder TEXT UNIQUE, "
       "remote_folder_Id INT, sync_mode INT, override_mode INT, filewatchertype TEXT)"},
      {"index", "sqlite_autoindex_task_1", "<null>"},
      {"table", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
      {"table", "SyncFolders",
       "CREATE TABLE SyncFolders (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_id INT, task_id "
       "INT)"},
      {"table", "eventnumber",
       "CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT, attempt TEXT, "
       "lastretrydate TEXT)"},
      {"table", "property", "CREATE TABLE property (name TEXT, value TEXT)"},
      {"table", "version", "CREATE TABLE version (major TEXT, minor TEXT, debug TEXT)"},
      {"table", "tasksync", "CREATE TABLE tasksync(taskid TEXT, initsyncpriority TEXT, alreadysync TEXT)"},
      {"index", "eventnumber_taskid_idx", "CREATE INDEX eventnumber_taskid_idx ON eventnumber (taskid)"},
      {"index", "eventnumber_eventid_taskid_idx",
       "CREATE INDEX eventnumber_eventid_taskid_idx ON eventnumber (eventid, taskid)"},
  };
  const std::vector<schema_row> folders = {
      {"table", "LocalFolders",
       "CREATE TABLE LocalFolders(task_id INTEGER, id INT, name TEXT, parent_id INT DEFAULT NULL, "
       "creation INT, modification DATE, PRIMARY KEY (id, task_id), FOREIGN KEY (parent_id, "
       "task_id) REFERENCES LocalFolders(id, task_id) ON UPDATE CASCADE ON DELETE CASCADE )"},
      {"index", "sqlite_autoindex_LocalFolders_1", "<null>"},
      {"table", "RemoteFolders",
       "CREATE TABLE RemoteFolders(task_id INTEGER, id INT, name TEXT, parent_id INT DEFAULT "
       "NULL, creation INT, modification DATE, PRIMARY KEY (id, task_id), FOREIGN KEY "
       "(parent_id, task_id) REFERENCES RemoteFolders(id, task_id) ON UPDATE CASCADE ON DELETE "
       "CASCADE )"},
      {"index", "sqlite_autoindex_RemoteFolders_1", "<null>"},
      {"table", "FolderRights",
       "CREATE TABLE FolderRights(task_id INT, folder_id INT, sync_type INT, PRIMARY KEY(task_id, "
       "folder_id), FOREIGN KEY(task_id, folder_id) REFERENCES RemoteFolders (task_id, id) ON "
       "DELETE CASCADE ON UPDATE CASCADE)"},
      {"index", "sqlite_autoindex_FolderRights_1", "<null>"},
      {"table", "Changes",
       "CREATE TABLE Changes(id INTEGER PRIMARY KEY AUTOINCREMENT, task_id INT, target_id INT, "
       "parent_id INT, type INT, event_count INT, UNIQUE(task_id, target_id, type))"},
      {"index", "sqlite_autoindex_Changes_1", "<null>"},
      {"table", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
      {"table", "LocalFiles",
       "CREATE TABLE LocalFiles (task_id INTEGER, id INT UNIQUE, guid TEXT UNIQUE, name TEXT, "
       "parent_id INT, size INT, hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, "
       "task_id), FOREIGN KEY (parent_id, task_id) REFERENCES LocalFolders(id, task_id) ON "
       "UPDATE CASCADE ON DELETE CASCADE )"},
      {"index", "sqlite_autoindex_LocalFiles_1", "<null>"},
      {"index", "sqlite_autoindex_LocalFiles_2", "<null>"},
      {"index", "sqlite_autoindex_LocalFiles_3", "<null>"},
      {"table", "RemoteFiles",
       "CREATE TABLE RemoteFiles (task_id INTEGER, id INT UNIQUE, guid TEXT UNIQUE, name TEXT, "
       "parent_id INT, size INT, hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, "
       "task_id), FOREIGN KEY (parent_id, task_id) REFERENCES RemoteFolders(id, task_id) ON "
       "UPDATE CASCADE ON DELETE CASCADE )"},
      {"index", "sqlite_autoindex_RemoteFiles_1", "<null>"},
      {"index", "sqlite_autoindex_RemoteFiles_2", "<null>"},
      {"index", "sqlite_autoindex_RemoteFiles_3", "<null>"},
      {"index", "lclfile_id_taskid_idx", "CREATE INDEX lclfile_id_taskid_idx ON LocalFiles (id, task_id)"},
      {"index", "rmtfile_id_taskid_idx", "CREATE INDEX rmtfile_id_taskid_idx ON RemoteFiles (id, task_id)"},
      {"index", "lclfile_parentid_taskid_idx",
       "CREATE INDEX lclfile_parentid_taskid_idx ON LocalFiles(parent_id, task_id)"},
      {"index", "rmtfile_parentid_taskid_idx",
       "CREATE INDEX rmtfile_parentid_taskid_idx ON RemoteFiles(parent_id, task_id)"},
      {"index", "lclfolder_id_taskid_idx", "CREATE INDEX lclfolder_id_taskid_idx ON LocalFolders (id, task_id)"},
      {"index", "rmtfolder_id_taskid_idx", "CREATE INDEX rmtfolder_id_taskid_idx ON RemoteFolders (id, task_id)"},
      {"index", "lclfolder_parentid_taskid_idx",
       "CREATE INDEX lclfolder_parentid_taskid_idx ON LocalFolders(parent_id, task_id)"},
      {"index", "rmtfolder_parentid_taskid_idx",
       "CREATE INDEX rmtfolder_parentid_taskid_idx ON RemoteFolders(parent_id, task_id)"},
      {"index", "lclfile_name_parentid_taskid_idx",
       "CREATE INDEX lclfile_name_parentid_taskid_idx ON LocalFiles (name, parent_id, task_id)"},
      {"index", "rmtfile_name_parentid_taskid_idx",
       "CREATE INDEX rmtfile_name_parentid_taskid_idx ON RemoteFiles (name, parent_id, task_id)"},
  };
  const std::vector<schema_row> states = {
      {"table", "state", "CREATE TABLE state (name TEXT UNIQUE, state TEXT, lockstate TEXT)"},
      {"index", "sqlite_autoindex_state_1", "<null>"},
      {"table", "syncdir", "CREATE TABLE syncdir (name TEXT)"},
      {"index", "state_name_idx", "CREATE INDEX state_name_idx ON state (name)"},
      {"index", "syncdir_name_idx", "CREATE INDEX syncdir_name_idx ON syncdir (name)"},
  };
  auto check = [](const std::string& path, const std::vector<schema_row>& expected) {
    auto got = schema_of(path);
    ASSERT_EQ(got.size(), expected.size()) << path;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, expected[i].type) << path << " row " << i;
      EXPECT_EQ(got[i].name, expected[i].name) << path << " row " << i;
      EXPECT_EQ(got[i].sql, expected[i].sql) << path << " row " << i;
    }
  };
  check(config_db_path(), config);
  check(folderscache_db_path(), folders);
  check(statescache_db_path(), states);

  // One version row "2", "2", "1"; no settings and no task row.
  auto v = rows(config_db_path(), "SELECT major, minor, debug, typeof(major) FROM version");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], (std::vector<std::string>{"2", "2", "1", "text"}));
  EXPECT_EQ(count(config_db_path(), "settings"), 0);
  EXPECT_EQ(count(config_db_path(), "task"), 0);
}

TEST_F(StoreTest, FilesAndFoldersArePrivate) {
  struct stat st {};
  for (const std::string& p : {config_db_path(), folderscache_db_path(), statescache_db_path()}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  for (const std::string& d : {app_data_folder(), config_folder()}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
}

TEST_F(StoreTest, CreationOverAnExistingTableFailsAndChangesNothing) {
  std::string path = testenv::make_temp_dir("db") + "/x.db";
  sqlite3* db = cachedb::open_database(path);
  ASSERT_TRUE(cachedb::exec_statement("CREATE TABLE settings (a TEXT)", db));
  cachedb::close_database(db);
  EXPECT_FALSE(cachedb::create_config_db(path));
  auto got = rows(path, "SELECT name FROM sqlite_master");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "settings");
}

TEST_F(StoreTest, ForeignKeysCascadeThroughTheTrees) {
  std::string p = folderscache_db_path();
  bool ok = store_->run(dbfile::folderscache, false, [](sqlite3* db) {
    bool r = true;
    const char* ins_folder = "INSERT INTO RemoteFolders VALUES (?, ?, ?, ?, 0, '')";
    r &= cachedb::exec_statement(ins_folder, db, {1, 10, "root", nullptr});
    r &= cachedb::exec_statement(ins_folder, db, {1, 11, "a", 10});
    r &= cachedb::exec_statement(ins_folder, db, {1, 12, "b", 11});
    r &= cachedb::exec_statement("INSERT INTO RemoteFiles VALUES (1, 100, NULL, 'f', 12, 1, '', 0, '')", db);
    r &= cachedb::exec_statement("INSERT INTO FolderRights VALUES (1, 12, 7)", db);
    // A file whose folder is missing is refused; with a NULL parent it is taken.
    r &= !cachedb::exec_statement("INSERT INTO RemoteFiles VALUES (1, 101, NULL, 'g', 99, 1, '', 0, '')", db);
    r &= cachedb::exec_statement("INSERT INTO RemoteFiles VALUES (1, 102, NULL, 'h', NULL, 1, '', 0, '')", db);
    r &= cachedb::exec_statement("DELETE FROM RemoteFolders WHERE id=11", db);
    return r;
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(count(p, "RemoteFolders"), 1);
  EXPECT_EQ(count(p, "RemoteFiles"), 1);
  EXPECT_EQ(count(p, "FolderRights"), 0);
}

TEST_F(StoreTest, ExecRunsOnlyTheFirstStatementOfAText) {
  std::string p = config_db_path();
  bool ok = store_->run(dbfile::config, false, [](sqlite3* db) {
    return cachedb::exec_statement(
        "INSERT INTO property VALUES ('a', '1'); INSERT INTO property VALUES ('b', '2');", db);
  });
  EXPECT_TRUE(ok);
  auto got = rows(p, "SELECT name FROM property");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "a");
}

// Values are bound: quotes, percent signs and SQL text are stored and found as themselves.
TEST_F(StoreTest, BoundValuesAreStoredAndFoundAsThemselves) {
  const std::vector<std::string> names = {
      "plain",
      "with \"double\" quotes",
      "it's",
      "100% done_%",
      "\"); DROP TABLE property; --",
      "x' OR '1'='1",
      "tab\tand\nnewline",
      "accentu\xc3\xa9 \xe2\x82\xac",
      "",
  };
  for (const std::string& n : names) {
    bool ok = store_->run_write(dbfile::config, [&](sqlite3* db) {
      return cachedb::exec_statement("INSERT INTO property VALUES (?, ?)", db, {n, n + "!"});
    });
    ASSERT_TRUE(ok) << n;
  }
  for (const std::string& n : names) {
    std::string v = store_->run(dbfile::config, std::string("<none>"), [&](sqlite3* db) {
      cachedb::statement st(db, "SELECT value FROM property WHERE name=?", {n});
      std::string out = "<none>";
      if (st.next_row()) out = st.text(0);
      return out;
    });
    EXPECT_EQ(v, n + "!") << n;
    int likes = store_->run(dbfile::config, -1, [&](sqlite3* db) {
      cachedb::statement st(db, "SELECT COUNT(*) FROM property WHERE name LIKE ? ESCAPE '\\'",
                            {std::string("100\\% done\\_\\%")});
      return st.next_row() ? st.int32(0) : -1;
    });
    EXPECT_EQ(likes, 1);
  }
  EXPECT_EQ(count(config_db_path(), "property"), static_cast<int>(names.size()));
}

TEST_F(StoreTest, StatementHelpersReadColumnsAndNulls) {
  qint64 big = (qint64(1) << 40) + 7;
  quint64 huge = ~quint64(0) - 1;
  auto got = store_->run(dbfile::config, std::vector<std::string>{}, [&](sqlite3* db) {
    std::vector<std::string> out;
    cachedb::statement st(db, "SELECT ?, ?, ?, ?, ?", {big, huge, nullptr, QString("Qt \"x\""), 2.5});
    if (!st.next_row()) return out;
    out.push_back(std::to_string(st.int64(0)));
    out.push_back(std::to_string(static_cast<quint64>(st.int64(1))));
    out.push_back(st.is_null(2) ? "null" : "not null");
    out.push_back(st.text(2) + "|" + st.text(3));
    out.push_back(std::to_string(st.real(4)));
    out.push_back(st.column_name(0));
    return out;
  });
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], std::to_string(big));
  EXPECT_EQ(got[1], std::to_string(huge));
  EXPECT_EQ(got[2], "null");
  EXPECT_EQ(got[3], "|Qt \"x\"");
  EXPECT_EQ(got[4], "2.500000");
  EXPECT_EQ(got[5], "?");
  // A value too many is a binding error, never a silently ignored value.
  bool ok = store_->run(dbfile::config, true, [](sqlite3* db) {
    return cachedb::exec_statement("INSERT INTO property VALUES (?, ?)", db, {"a", "b", "c"});
  });
  EXPECT_FALSE(ok);
}

TEST_F(StoreTest, FailedWriteIsRolledBackWhole) {
  bool ok = store_->run_write(dbfile::config, [](sqlite3* db) {
    if (!cachedb::exec_statement("INSERT INTO property VALUES ('a', '1')", db)) return false;
    return cachedb::exec_statement("INSERT INTO no_such_table VALUES (1)", db);
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(count(config_db_path(), "property"), 0);
  // Transactions write ahead into the log beside the file, which is synced at its checkpoints
  // only.
  std::string mode = store_->run(dbfile::config, std::string(), [](sqlite3* db) {
    cachedb::transaction tr(db);
    cachedb::statement st(db, "PRAGMA journal_mode");
    std::string m = st.next_row() ? st.text(0) : std::string();
    cachedb::statement sync(db, "PRAGMA synchronous");
    return m + "," + (sync.next_row() ? sync.text(0) : std::string());
  });
  EXPECT_EQ(mode, "wal,1");
}

// The connection outlives the operation: what it leaves must be what a closed connection
// leaves, and a file deleted or replaced under it must be the one the next operation sees.
TEST_F(StoreTest, KeptConnectionLeavesNothingOpenAndFollowsTheFileOnDisk) {
  const std::string path = config_db_path();
  const auto put = [&](const char* name) {
    return store_->run_write(dbfile::config, [&](sqlite3* db) {
      return cachedb::exec_statement("INSERT INTO property VALUES (?, '1')", db, {name});
    });
  };
  // A transaction an operation left open is undone, and holds no lock against others.
  store_->run(dbfile::config, 0, [](sqlite3* db) {
    cachedb::exec_statement("BEGIN TRANSACTION", db);
    cachedb::exec_statement("INSERT INTO property VALUES ('left', '1')", db);
    return 0;
  });
  sqlite3* other = raw_open(path);
  EXPECT_EQ(sqlite3_exec(other, "INSERT INTO property VALUES ('other', '1')", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(rows(path, "SELECT name FROM property ORDER BY name"), (std::vector<std::vector<std::string>>{{"other"}}));
  // A write of another connection is seen by the next operation.
  EXPECT_TRUE(put("a"));
  std::string found;
  bool seen = false;
  EXPECT_TRUE(store_->getProperty("other", found, seen) && seen);

  // Replaced by a whole copy: the next operation works on the new file, and what was written
  // to the old one after the copy (still in the log beside the path) does not show through.
  const std::string copy = path + ".copy";
  sqlite3* copier = raw_open(path);
  ASSERT_EQ(sqlite3_exec(copier, ("VACUUM INTO '" + copy + "'").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(copier);
  EXPECT_TRUE(put("b"));
  ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
  EXPECT_TRUE(put("c"));
  EXPECT_EQ(rows(path, "SELECT name FROM property ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"a"}, {"c"}, {"other"}}));
  EXPECT_EQ(rows(path, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  // Deleted: the next operation opens (creates) the file again, with nothing of the old one.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  store_->run(dbfile::config, 0, [](sqlite3* db) {
    return cachedb::exec_statement("CREATE TABLE t (x)", db) ? 1 : 0;
  });
  EXPECT_EQ(rows(path, "SELECT name FROM sqlite_master"), (std::vector<std::vector<std::string>>{{"t"}}));
}

// The statements an operation's connection keeps prepared answer as fresh ones: their values
// are bound again each time, more texts than it keeps and a text read inside a read of the same
// text work, the connection's error reads as after a fresh preparation, and none is left when
// the connection closes.
TEST_F(StoreTest, StatementsKeptOnTheConnectionAnswerAsFreshOnes) {
  const std::string path = config_db_path();
  const auto value_of = [&](const std::string& text, qint64 bound) {
    return store_->run<qint64>(dbfile::config, -1, [&](sqlite3* db) -> qint64 {
      cachedb::statement st(db, text, {bound});
      return st.next_row() ? st.int64(0) : -1;
    });
  };
  for (int pass = 0; pass < 2; ++pass)
    for (int n = 0; n < 100; ++n)
      ASSERT_EQ(value_of("SELECT ?1 + " + std::to_string(n), 1000 * pass), 1000 * pass + n) << n;

  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(store_->run_write(dbfile::config, [&](sqlite3* db) {
      return cachedb::exec_statement("INSERT INTO property VALUES (?, '1')", db, {name});
    }));
  const std::string names = "SELECT name FROM property ORDER BY name";
  const std::string pairs = store_->run<std::string>(dbfile::config, "", [&](sqlite3* db) {
    std::string out;
    cachedb::statement outer(db, names);
    while (outer.next_row()) {
      cachedb::statement inner(db, names);
      while (inner.next_row()) out += outer.text(0) + inner.text(0) + " ";
    }
    return out;
  });
  EXPECT_EQ(pairs, "aa ab ac ba bb bc ca cb cc ");

  const bool clean = store_->run(dbfile::config, false, [&](sqlite3* db) {
    cachedb::statement st(db, "SELECT 1");
    return st.prepared();
  });
  ASSERT_TRUE(clean);
  const bool reads_clean = store_->run(dbfile::config, false, [&](sqlite3* db) {
    EXPECT_FALSE(cachedb::exec_statement("INSERT INTO no_such_table VALUES (1)", db));
    EXPECT_FALSE(cachedb::succeeded(db));
    cachedb::statement st(db, "SELECT 1");
    return st.prepared() && cachedb::succeeded(db);
  });
  EXPECT_TRUE(reads_clean);

  cachemanager::dropInstance();
  EXPECT_EQ(rows(path, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"delete"}}));
  store_ = cachemanager::getInstance();
}

// A batch of rows or ids is one text as long as its count, and its prepared statement takes
// memory in proportion: batches of other counts, each run once, must not stay with the
// connection. The rows are written first and the deletions name none of them, so the batches
// change no row and the connection's page cache is already full.
TEST_F(StoreTest, BatchesOfManyRowsLeaveNoMemoryWithTheConnection) {
  const auto batch = [](const char* prefix, std::size_t n) {
    overlaystatemap m;
    for (std::size_t i = 0; i < n; ++i) m[prefix + std::to_string(i)] = {1, 1};
    return m;
  };
  ASSERT_TRUE(store_->add_states(batch("/s/d/f", 1000)));
  ASSERT_TRUE(store_->delete_states(batch("/s/none/f", 1000)));
  const sqlite3_int64 used = sqlite3_memory_used();
  for (std::size_t n : {1000, 999, 998, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110}) {
    ASSERT_TRUE(store_->add_states(batch("/s/d/f", n)));
    ASSERT_TRUE(store_->delete_states(batch("/s/none/f", n)));
  }
  EXPECT_LT(sqlite3_memory_used() - used, 256 * 1024);
}

// A batch's writes reach the file together when its outermost scope ends; an operation that
// fails inside it still undoes only its own writes, and one that leaves its transaction open
// loses only that.
TEST_F(StoreTest, BatchWritesLandTogetherAndAFailureUndoesOnlyItsOwn) {
  const std::string config = config_db_path();
  const auto names = [&] { return rows(config, "SELECT name FROM property ORDER BY name"); };
  using table = std::vector<std::vector<std::string>>;
  {
    storebatch outer;
    EXPECT_TRUE(store_->setProperty("a", "1"));
    {
      storebatch inner;
      EXPECT_TRUE(store_->setProperty("b", "1"));
    }
    EXPECT_FALSE(store_->run_write(dbfile::config, [](sqlite3* db) {
      return cachedb::exec_statement("INSERT INTO property VALUES ('failed', '1')", db) &&
             cachedb::exec_statement("INSERT INTO no_such_table VALUES (1)", db);
    }));
    store_->run(dbfile::config, 0, [](sqlite3* db) {
      cachedb::begin_transaction(db);
      cachedb::exec_statement("INSERT INTO property VALUES ('left', '1')", db);
      return 0;
    });
    EXPECT_TRUE(store_->add_syncdir("/home/u/Sync"));
    // Nothing is on disk yet, the batch's own operations see all of it.
    EXPECT_EQ(names(), table{});
    EXPECT_EQ(count(statescache_db_path(), "syncdir"), 0);
    std::string value;
    bool found = false;
    EXPECT_TRUE(store_->getProperty("b", value, found) && found);
    EXPECT_TRUE(store_->setProperty("c", "1"));
  }
  EXPECT_EQ(names(), (table{{"a"}, {"b"}, {"c"}}));
  EXPECT_EQ(count(statescache_db_path(), "syncdir"), 1);
  // Without a batch, each operation is on disk when it returns.
  EXPECT_TRUE(store_->setProperty("d", "1"));
  EXPECT_EQ(names().size(), 4u);
}

// Another thread never reads or builds on a batch's writes before they are on disk: its first
// operation on the file commits them. The batch goes on and commits the rest at its end.
TEST_F(StoreTest, AnotherThreadsOperationCommitsABatchFirst) {
  const std::string config = config_db_path();
  std::atomic<int> step{0};
  std::thread batcher([&] {
    storebatch batch;
    store_->setProperty("first", "1");
    step = 1;
    testenv::wait_until([&] { return step.load() == 2; }, 60000);
    store_->setProperty("second", "1");
    step = 3;
    testenv::wait_until([&] { return step.load() == 4; }, 60000);
  });
  ASSERT_TRUE(testenv::wait_until([&] { return step.load() == 1; }, 60000));
  EXPECT_EQ(count(config, "property"), 0);
  std::string value;
  bool found = false;
  EXPECT_TRUE(store_->getProperty("first", value, found) && found);
  EXPECT_EQ(count(config, "property"), 1);
  step = 2;
  ASSERT_TRUE(testenv::wait_until([&] { return step.load() == 3; }, 60000));
  EXPECT_EQ(count(config, "property"), 1);
  // Another process may write once the batch has ended.
  step = 4;
  batcher.join();
  EXPECT_EQ(count(config, "property"), 2);
  sqlite3* other = raw_open(config);
  EXPECT_EQ(sqlite3_exec(other, "INSERT INTO property VALUES ('other', '1')", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
}

// Run as a child process by the next tests: ends one batch, then is killed inside another.
// With QUELT_STORE_CHILD_FORCE, another thread's operation on config.db comes in the middle of
// the second batch, after it wrote to all three files.
TEST(StoreBatchChild, KilledInsideABatch) {
  const char* signal_dir = std::getenv("QUELT_STORE_CHILD_SIGNALS");
  const char* home = std::getenv("QUELT_STORE_CHILD_HOME");
  if (!signal_dir || !home) GTEST_SKIP() << "only run as a child process";
  // The test program's start gave the child data folders of its own: the parent's are taken.
  ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
  cachemanager* store = cachemanager::getInstance();
  {
    storebatch done;
    ASSERT_TRUE(store->setProperty("kept", "1"));
    ASSERT_TRUE(store->add_syncdir("/home/u/Sync"));
  }
  storebatch open;
  if (std::getenv("QUELT_STORE_CHILD_FORCE")) {
    ASSERT_TRUE(store->run_write(dbfile::folderscache, [](sqlite3* db) {
      return cachedb::exec_statement("INSERT INTO LocalFolders VALUES (1, 10, 'root', NULL, 0, '')", db);
    }));
    ASSERT_TRUE(store->add_syncdir("/home/u/Forced"));
    ASSERT_TRUE(store->setProperty("forced", "1"));
    std::thread([store] {
      std::string value;
      bool found = false;
      store->getProperty("forced", value, found);
    }).join();
  }
  ASSERT_TRUE(store->setProperty("lost", "1"));
  ASSERT_TRUE(store->add_syncdir("/home/u/Other"));
  testenv::write_file(std::string(signal_dir) + "/written", "1");
  std::this_thread::sleep_for(std::chrono::minutes(5));
}

// A kill keeps every batch that ended and nothing of the one in progress, and leaves each file
// whole (the log on disk holds only what was committed). Another thread's operation in the middle
// of the batch commits what the batch wrote before it on that file and on every file before it
// in lock order, never a later file's writes without an earlier one's.
TEST_F(StoreTest, AKillLosesOnlyTheBatchInProgress) {
  using table = std::vector<std::vector<std::string>>;
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "another thread in the middle" : "the batch alone");
    cachemanager::dropInstance();
    for (const std::string& path : {folderscache_db_path(), statescache_db_path(), config_db_path()})
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
    const std::string sig = testenv::make_temp_dir("sig");
    std::vector<std::string> env{"QUELT_STORE_CHILD_SIGNALS=" + sig, "QUELT_STORE_CHILD_HOME=" + home_};
    if (force) env.push_back("QUELT_STORE_CHILD_FORCE=1");
    ASSERT_TRUE(kill_child_once_written("StoreBatchChild.KilledInsideABatch", env, sig));
    for (const std::string& path : {folderscache_db_path(), config_db_path(), statescache_db_path()})
      EXPECT_EQ(rows(path, "PRAGMA integrity_check"), (table{{"ok"}})) << path;
    EXPECT_EQ(rows(config_db_path(), "SELECT name FROM property ORDER BY name"),
              force ? (table{{"forced"}, {"kept"}}) : (table{{"kept"}}));
    EXPECT_EQ(rows(statescache_db_path(), "SELECT name FROM syncdir ORDER BY name"),
              force ? (table{{"/home/u/Forced"}, {"/home/u/Sync"}}) : (table{{"/home/u/Sync"}}));
    EXPECT_EQ(count(folderscache_db_path(), "LocalFolders"), force ? 1 : 0);
  }
  store_ = cachemanager::getInstance();
}

TEST_F(StoreTest, UnopenableFileGivesTheEmptyResult) {
  cachemanager::dropInstance();
  // A folder where the file should be: SQLite cannot open it.
  ::unlink(statescache_db_path().c_str());
  ASSERT_EQ(::mkdir(statescache_db_path().c_str(), 0700), 0);
  store_ = cachemanager::getInstance();
  bool called = false;
  const std::string log = testenv::make_temp_dir("log") + "/log.txt";
  applogger::instance()->set_file(log);
  int r = store_->run(dbfile::statescache, 42, [&](sqlite3*) {
    called = true;
    return 1;
  }, "getStatesByState");
  EXPECT_EQ(r, 42);
  EXPECT_FALSE(called);
  // Without an operation name only the open failure is logged.
  EXPECT_EQ(store_->run(dbfile::statescache, 7, [](sqlite3*) { return 1; }), 7);
  applogger::destroy_instance();
  const std::string text = testenv::read_file(log);
  const std::string open_line = "[SQL] fina=\"" + statescache_db_path() +
                                "\" Impossible d'ouvrir le fichier sqlite.";
  size_t first = text.find(open_line);
  ASSERT_NE(first, std::string::npos) << text;
  size_t cch = text.find("[CCH] Impossible de trouver la base de donnee pour getStatesByState.");
  ASSERT_NE(cch, std::string::npos) << text;
  EXPECT_LT(first, cch);
  EXPECT_NE(text.find(open_line, cch), std::string::npos);  // the second operation's line
  EXPECT_EQ(text.find("[CCH]", cch + 1), std::string::npos);
  EXPECT_NE(text.find("[ERROR]"), std::string::npos);
}

TEST_F(StoreTest, RelativeTaskPathUsesTheTaskRoot) {
  trees_test::Answers h;
  h.get_root_path = [](int task) { return task == 3 ? std::string("/home/u/Sync") : std::string(); };
  trees_test::hand(h);
  EXPECT_EQ(cachemanager::relativeTaskPath(3, "/home/u/Sync/a/b.txt"), "a/b.txt");
  EXPECT_EQ(cachemanager::relativeTaskPath(4, "/home/u/Sync/a\\b.txt"), "/home/u/Sync/a\\b.txt");
  EXPECT_EQ(cachemanager::relativeTaskPath(3, "/home/u/Sync/x\\y"), "x\\y");
}

// --- the busy rule ---------------------------------------------------------------------------

TEST_F(StoreTest, StatementBlockedByAnotherConnectionWaitsThenCompletes) {
  std::string p = config_db_path();
  sqlite3* holder = raw_open(p);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  std::atomic<bool> started{false}, done{false}, result{false};
  std::thread op([&] {
    started = true;
    result = store_->run(dbfile::config, false, [](sqlite3* db) {
      return cachedb::exec_with_retry("INSERT INTO property VALUES ('k', 'v')", db);
    });
    done = true;
  });
  // A second operation on the same file waits behind the first one's lock.
  std::atomic<bool> second_done{false};
  ASSERT_TRUE(testenv::wait_until([&] { return started.load(); }));
  std::thread second([&] {
    store_->run(dbfile::config, 0, [](sqlite3*) { return 0; });
    second_done = true;
  });
  // While the write lock is held, neither can have finished.
  EXPECT_FALSE(done.load());
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  ASSERT_TRUE(testenv::wait_until([&] { return done.load() && second_done.load(); }));
  op.join();
  second.join();
  EXPECT_TRUE(result.load());
  EXPECT_EQ(count(p, "property"), 1);
}

// A reader of another connection neither holds a commit back nor sees it before its read ends.
TEST_F(StoreTest, AReaderOfAnotherConnectionKeepsItsViewWithoutHoldingACommitBack) {
  std::string p = config_db_path();
  // The store's connection is there first, as in the program: the file is in its log's mode.
  ASSERT_TRUE(store_->delete_property("none"));
  sqlite3* reader = raw_open(p);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT COUNT(*) FROM property", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_reset(st);

  EXPECT_TRUE(store_->run_write(dbfile::config, [](sqlite3* db) {
    return cachedb::exec_statement("INSERT INTO property VALUES ('k', 'v')", db);
  }));
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(count(p, "property"), 1);
}

// Run as a child process by the next test: a program of the old journal mode, killed inside a
// transaction that already wrote part of its pages into the file.
TEST(StoreOldModeChild, KilledInsideATransaction) {
  const char* db_path = std::getenv("QUELT_STORE_CHILD_DB");
  const char* signal_dir = std::getenv("QUELT_STORE_CHILD_SIGNALS");
  if (!db_path || !signal_dir) GTEST_SKIP() << "only run as a child process";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO property VALUES ('kept', '1')", nullptr, nullptr, nullptr), SQLITE_OK);
  // A cache of a few pages spills the transaction's pages into the file before its commit.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE property SET value='changed'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  for (int i = 0; i < 200; ++i) {
    const std::string insert = "INSERT INTO property VALUES ('lost" + std::to_string(i) + "', randomblob(2000))";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  testenv::write_file(std::string(signal_dir) + "/written", "1");
  std::this_thread::sleep_for(std::chrono::minutes(5));
}

// A file of the old rollback journal, left by a kill in the middle of a transaction, is rolled
// back from its journal before it moves over to the log: nothing committed is lost, nothing
// uncommitted kept. Closing the store moves it back, with the log's commits in it.
TEST_F(StoreTest, AFileOfTheOldJournalModeMovesToTheLogWithoutLossAndBackAtClose) {
  const std::string p = config_db_path();
  cachemanager::dropInstance();
  EXPECT_EQ(rows(p, "PRAGMA journal_mode=DELETE"), (std::vector<std::vector<std::string>>{{"delete"}}));
  const std::string sig = testenv::make_temp_dir("sig");
  ASSERT_TRUE(kill_child_once_written("StoreOldModeChild.KilledInsideATransaction",
                                      {"QUELT_STORE_CHILD_DB=" + p, "QUELT_STORE_CHILD_SIGNALS=" + sig}, sig));
  struct stat journal {}, file {};
  ASSERT_EQ(::stat((p + "-journal").c_str(), &journal), 0);
  ASSERT_EQ(::stat(p.c_str(), &file), 0);
  EXPECT_GT(file.st_size, 100 * 1024) << "the transaction's pages should be in the file";

  store_ = cachemanager::getInstance();
  ASSERT_TRUE(store_->usable());
  std::string value;
  bool found = false;
  EXPECT_TRUE(store_->getProperty("kept", value, found) && found);
  EXPECT_EQ(value, "1");
  EXPECT_EQ(rows(p, "SELECT name FROM property"), (std::vector<std::vector<std::string>>{{"kept"}}));
  EXPECT_EQ(rows(p, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  EXPECT_EQ(rows(p, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  EXPECT_NE(::stat((p + "-journal").c_str(), &journal), 0);

  EXPECT_TRUE(store_->setProperty("later", "1"));
  cachemanager::dropInstance();
  EXPECT_NE(::stat((p + "-wal").c_str(), &journal), 0);
  EXPECT_EQ(rows(p, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"delete"}}));
  EXPECT_EQ(rows(p, "SELECT name FROM property ORDER BY name"), (std::vector<std::vector<std::string>>{{"kept"}, {"later"}}));
  store_ = cachemanager::getInstance();
}

// A batch whose operation left a statement unfinished: the connection is closed when the batch
// ends, its writes kept, and its file goes back to the rollback journal it is stored in, as at
// every other close.
TEST_F(StoreTest, AConnectionClosedWithAStatementLeftUnfinishedLeavesTheLogToo) {
  const std::string p = config_db_path();
  ASSERT_TRUE(store_->setProperty("before", "1"));
  EXPECT_EQ(rows(p, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  sqlite3_stmt* left = nullptr;
  {
    storebatch batch;
    ASSERT_TRUE(store_->setProperty("in_batch", "1"));
    ASSERT_TRUE(store_->run(dbfile::config, false, [&](sqlite3* db) {
      return sqlite3_prepare_v2(db, "SELECT name FROM property", -1, &left, nullptr) == SQLITE_OK &&
             sqlite3_step(left) == SQLITE_ROW;
    }));
  }
  sqlite3_finalize(left);
  EXPECT_EQ(rows(p, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"delete"}}));
  struct stat log {};
  EXPECT_NE(::stat((p + "-wal").c_str(), &log), 0);
  EXPECT_EQ(rows(p, "SELECT name FROM property WHERE name IN ('before', 'in_batch') ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"before"}, {"in_batch"}}));
}

// Run as a child process by the next test: holds an exclusive lock on a database until told.
TEST(StoreLockChild, HoldsWriteLockUntilReleased) {
  const char* db_path = std::getenv("QUELT_STORE_CHILD_DB");
  const char* signal_dir = std::getenv("QUELT_STORE_CHILD_SIGNALS");
  if (!db_path || !signal_dir) GTEST_SKIP() << "only run as a child process";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO property VALUES ('child', '1')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::string sig = signal_dir;
  testenv::write_file(sig + "/held", "1");
  struct stat st {};
  ASSERT_TRUE(testenv::wait_until([&] { return ::stat((sig + "/release").c_str(), &st) == 0; }, 60000));
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(StoreTest, StatementBlockedByAnotherProcessWaitsThenCompletes) {
  std::string p = config_db_path();
  std::string sig = testenv::make_temp_dir("sig");
  const pid_t pid = spawn_child_test("StoreLockChild.HoldsWriteLockUntilReleased",
                                     {"QUELT_STORE_CHILD_DB=" + p, "QUELT_STORE_CHILD_SIGNALS=" + sig});
  ASSERT_NE(pid, 0);

  struct stat st {};
  ASSERT_TRUE(testenv::wait_until([&] { return ::stat((sig + "/held").c_str(), &st) == 0; }, 60000));
  std::atomic<bool> done{false}, result{false};
  std::thread op([&] {
    result = store_->run(dbfile::config, false, [](sqlite3* db) {
      return cachedb::exec_with_retry("INSERT INTO property VALUES ('parent', '1')", db);
    });
    done = true;
  });
  EXPECT_FALSE(done.load());
  testenv::write_file(sig + "/release", "1");
  ASSERT_TRUE(testenv::wait_until([&] { return done.load(); }, 60000));
  op.join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(result.load());
  auto got = rows(p, "SELECT name FROM property ORDER BY rowid");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][0], "child");
  EXPECT_EQ(got[1][0], "parent");
}

TEST(StoreValues, DateToMsecs) {
  EXPECT_EQ(cachedb::date_to_msecs(QDateTime()), 0);
  EXPECT_EQ(cachedb::date_to_msecs(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), 0);
  EXPECT_EQ(cachedb::date_to_msecs(QDateTime::fromMSecsSinceEpoch(-5, Qt::UTC)), 0);
  EXPECT_EQ(cachedb::date_to_msecs(QDateTime::fromMSecsSinceEpoch(1234567, Qt::UTC)), 1234567);
}
