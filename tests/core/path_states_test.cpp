/*
 * Checks the SQLite cache that keeps a state and a lock state for each path, along with the list
 * of synchronised folders. The fixture creates and opens a new database for each test, and rows()
 * reads tables back with plain SQL, so a fault in the cache's own lookups cannot hide a wrong row.
 * The failure cases damage the schema on purpose, with a trigger or a dropped table, and then look
 * for the catalogue's message in the log; the catalogue therefore has to be loaded before any test
 * body runs.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "logtap.h"
#include "runtime/translations.h"
#include "store/cachedb.h"
#include "store/cachedb_states.h"
#include "testenv.h"

namespace {

// Log lines are checked with the catalogue's real texts.
void load_catalogue() {
  // The catalogue outlives a single test, so only the first one that finds it empty loads it.
  if (translations::instance()->entries().empty()) translations::instance()->load();
}

class PathStates : public ::testing::Test {
 protected:
  void SetUp() override {
    load_catalogue();
    path_ = testenv::make_temp_dir("states") + "/statescache.db";
    ASSERT_TRUE(cachedb::create_statescache_db(path_));
    db_ = cachedb::open_database(path_);
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override { cachedb::close_database(db_); }

  // "name|state|lockstate" of every state row, in table order.
  std::vector<std::string> rows(const std::string& table = "state") {
    std::vector<std::string> out;
    cachedb::statement st(db_, "SELECT * FROM " + table);
    while (st.next_row()) {
      std::string r = st.text(0);
      for (int i = 1; i < st.column_count(); ++i) r += "|" + st.text(i);
      out.push_back(r);
    }
    return out;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

TEST_F(PathStates, AddedTwiceKeepsOneRow) {
  ASSERT_TRUE(cachedb::insert_state("/home/u/Sync/a.txt", 2, 1, db_));
  EXPECT_EQ(rows(), (std::vector<std::string>{"/home/u/Sync/a.txt|2|1"}));
  ASSERT_TRUE(cachedb::insert_state("/home/u/Sync/a.txt", 1, 1, db_));
  EXPECT_EQ(rows(), (std::vector<std::string>{"/home/u/Sync/a.txt|1|1"}));
  // The numbers go in as integers but are kept as text, so other SQL on this table has to expect
  // strings.
  cachedb::statement st(db_, "SELECT typeof(state), typeof(lockstate) FROM state");
  ASSERT_TRUE(st.next_row());
  EXPECT_EQ(st.text(0), "text");
  EXPECT_EQ(st.text(1), "text");
}

TEST_F(PathStates, StoredFormOfAStatePath) {
  EXPECT_EQ(cachedb::state_path("C://Sync/b"), "C:/Sync/b");
  // Only the first "://" is shortened to ":/"; the second stays as it is. The form used for
  // synchronised folders changes nothing.
  EXPECT_EQ(cachedb::state_path("/home/u/x://y://z"), "/home/u/x:/y://z");
  EXPECT_EQ(cachedb::syncdir_path("C://Sync/b"), "C://Sync/b");
  ASSERT_TRUE(cachedb::insert_state("C://Sync/b", 6, 3, db_));
  EXPECT_EQ(rows(), (std::vector<std::string>{"C:/Sync/b|6|3"}));
}

TEST_F(PathStates, BatchIsStoredWholeAndNamesStayThemselves) {
  // The names hold quotes and a piece of SQL. Pasted into a statement unescaped, the third would
  // close it and drop the table. Each path has a state of its own, so the lookup by state below
  // must find exactly one name.
  overlaystatemap m = {{"/s/a", {1, 1}}, {"/s/b \"q\"", {2, 2}}, {"/s/c'); DROP TABLE state;--", {3, 3}}};
  ASSERT_TRUE(cachedb::insert_states(m, db_));
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  for (const auto& [path, st] : m) {
    auto names = cachedb::read_states_by_state(st.syncstate, db_);
    ASSERT_EQ(names.size(), 1u) << path;
    EXPECT_EQ(names[0], path);
  }
  EXPECT_TRUE(cachedb::insert_states({}, db_));
  EXPECT_EQ(rows().size(), 3u);

  // The same map again replaces, never duplicates.
  m["/s/a"] = {5, 2};
  ASSERT_TRUE(cachedb::insert_states(m, db_));
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(cachedb::read_states_by_state(5, db_), (std::vector<std::string>{"/s/a"}));
}

// Each start publishes the state of every path again: a row that holds it already is not
// written; a table of the older layout (no unique name) still takes the batch.
TEST_F(PathStates, ABatchWritesOnlyTheRowsItChanges) {
  // Temporary triggers note each row written to the table. Both inserts and updates are watched,
  // so the count holds whichever way the batch replaces a row.
  ASSERT_TRUE(cachedb::exec_statement("CREATE TEMP TABLE writes (name TEXT)", db_));
  for (const char* when : {"INSERT", "UPDATE"})
    ASSERT_TRUE(cachedb::exec_statement(std::string("CREATE TEMP TRIGGER count_") + when + " AFTER " + when +
                                            " ON main.state BEGIN INSERT INTO writes VALUES (new.name); END",
                                        db_));
  overlaystatemap m = {{"/s/a", {0, 1}}, {"/s/b", {2, 1}}, {"/s/c", {0, 3}}};
  ASSERT_TRUE(cachedb::insert_states(m, db_));
  EXPECT_EQ(rows("writes").size(), 3u);
  ASSERT_TRUE(cachedb::exec_statement("DELETE FROM writes", db_));
  // "/s/b" changes its state and "/s/c" only its lock state, from 3 to 2, while "/s/a" stays the
  // same. A comparison of the state alone would miss "/s/c".
  m["/s/b"] = {1, 1};
  m["/s/c"] = {0, 2};
  ASSERT_TRUE(cachedb::insert_states(m, db_));
  EXPECT_EQ(rows("writes"), (std::vector<std::string>{"/s/b", "/s/c"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"/s/a|0|1", "/s/b|1|1", "/s/c|0|2"}));

  // Dropping the table also drops the triggers on it, so from here on only the contents are
  // checked.
  ASSERT_TRUE(cachedb::exec_statement("DROP TABLE state", db_));
  ASSERT_TRUE(cachedb::exec_statement("CREATE TABLE state (name TEXT, state TEXT, lockstate TEXT)", db_));
  ASSERT_TRUE(cachedb::insert_states(m, db_));
  EXPECT_EQ(rows(), (std::vector<std::string>{"/s/a|0|1", "/s/b|1|1", "/s/c|0|2"}));
}

TEST_F(PathStates, LargeBatchSpansSeveralStatements) {
  overlaystatemap m;
  // Spreads the values over states 0 to 6 and lock states 1 to 3; i = 9, for example, gives {2,
  // 1}.
  for (int i = 0; i < 40000; ++i) m["/s/f" + std::to_string(i)] = {i % 7, 1 + i % 3};
  ASSERT_TRUE(cachedb::insert_states(m, db_));
  cachedb::statement st(db_, "SELECT COUNT(*) FROM state");
  ASSERT_TRUE(st.next_row());
  EXPECT_EQ(st.int64(0), 40000);
  // The count query has been stepped only once and is still open, so it is closed before the same
  // connection deletes the rows.
  st.finalize();
  ASSERT_TRUE(cachedb::delete_states(m, db_));
  EXPECT_TRUE(rows().empty());
}

TEST_F(PathStates, FailedBatchLeavesNoRow) {
  // RAISE(ABORT) undoes only the statement it occurs in. If rows went in through earlier
  // statements, the batch has to roll them back itself for the table to end up empty.
  ASSERT_TRUE(cachedb::exec_statement(
      "CREATE TRIGGER no_c BEFORE INSERT ON state WHEN NEW.name='/s/c' BEGIN SELECT RAISE(ABORT, "
      "'no'); END",
      db_));
  logtap tap;
  EXPECT_FALSE(cachedb::insert_states({{"/s/a", {1, 1}}, {"/s/b", {1, 1}}, {"/s/c", {1, 1}}}, db_));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(tap.has(logtap::debug, get_message("CV2_ADD_STATES_TO_CACHE_ERROR"))) << tap.dump();

  ASSERT_TRUE(cachedb::exec_statement("DROP TABLE state", db_));
  // A second tap, so that the message of the failed batch cannot be mistaken for that of the
  // single insert, which names the path.
  logtap tap2;
  EXPECT_FALSE(cachedb::insert_state("/s/x", 1, 1, db_));
  EXPECT_TRUE(tap2.has(logtap::debug, get_message("CV2_ADD_STATE_TO_CACHE_ERROR", "/s/x")))
      << tap2.dump();
}

TEST_F(PathStates, DeleteStates) {
  EXPECT_TRUE(cachedb::delete_states({}, db_));
  ASSERT_TRUE(cachedb::insert_state("C://S/a", 2, 1, db_));
  ASSERT_TRUE(cachedb::insert_states({{"/s/b", {2, 1}}, {"/s/c", {1, 1}}}, db_));
  // Keys are looked up in their stored form.
  ASSERT_TRUE(cachedb::delete_states({{"C://S/a", {}}, {"/s/b", {}}}, db_));
  EXPECT_EQ(rows(), (std::vector<std::string>{"/s/c|1|1"}));
}

TEST_F(PathStates, StatesByStateInTableOrder) {
  ASSERT_TRUE(cachedb::insert_state("/s/one", 1, 1, db_));
  ASSERT_TRUE(cachedb::insert_state("/s/two", 2, 1, db_));
  ASSERT_TRUE(cachedb::insert_state("/s/three", 2, 3, db_));
  EXPECT_EQ(cachedb::read_states_by_state(2, db_), (std::vector<std::string>{"/s/two", "/s/three"}));
  EXPECT_TRUE(cachedb::read_states_by_state(4, db_).empty());
}

TEST_F(PathStates, SyncDirs) {
  ASSERT_TRUE(cachedb::insert_syncdir("/home/u/Sync", db_));
  ASSERT_TRUE(cachedb::insert_syncdir("/home/u/Sync", db_));
  EXPECT_EQ(rows("syncdir"), (std::vector<std::string>{"/home/u/Sync"}));
  // Deleting a folder that is not listed counts as success; false is kept for a statement that
  // fails, as with the dropped table below.
  EXPECT_TRUE(cachedb::delete_syncdir("/home/u/None", db_));
  EXPECT_TRUE(cachedb::delete_syncdir("/home/u/Sync", db_));
  EXPECT_TRUE(rows("syncdir").empty());

  ASSERT_TRUE(cachedb::exec_statement("DROP TABLE syncdir", db_));
  logtap tap;
  EXPECT_FALSE(cachedb::delete_syncdir("/home/u/Sync", db_));
  EXPECT_TRUE(tap.has(logtap::debug,
                      get_message("CV2_DELETE_TASKDIR_FROM_CACHE_ERROR", "/home/u/Sync")))
      << tap.dump();
  EXPECT_FALSE(cachedb::insert_syncdir("/home/u/Sync", db_));
  EXPECT_TRUE(tap.has(logtap::debug, get_message("CV2_ADD_TASKDIR_TO_CACHE_ERROR", "/home/u/Sync")))
      << tap.dump();
}
