/*
 * Tests how the store keeps the per-task state of remote events in the eventnumber table: adding,
 * saving, updating, deleting, reading back, batch writing and logging. Most tests act through
 * store_ and then check the result with plain SQL on the same database file, so a fault in the
 * store's readers can't hide one in its writers. SQL also plants rows, triggers or table shapes
 * that the store's own calls would not produce. Tests about restarts drop the cachemanager
 * instance and fetch a new one, after which the former store_ pointer must not be used.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <boost/thread/thread.hpp>

#include <memory>
#include <string>
#include <vector>

#include "records/enginecommands.h"
#include "store/cachedb_eventnumbers.h"
#include "store/cachemanager.h"
#include "store/eventnumbers.h"
#include "logcapture.h"
#include "enginedoubles.h"
#include "store_fixture.h"
#include "testenv.h"

namespace {

class EventNumbersTest : public StoreTest {
 protected:
  // gtest destroys the fixture's members only after TearDown, so handed_ is released by hand to
  // make it go before the base class cleans up.
  void TearDown() override {
    handed_.reset();
    StoreTest::TearDown();
  }
  std::string db() const { return config_db_path(); }
  // "task|event|status|attempt|date" per row, ordered by task then numeric event id.
  std::vector<std::string> table() const {
    std::vector<std::string> out;
    // Event ids are stored as text, hence the cast: as plain text '12' would sort before '5'.
    for (const auto& r : rows(db(), "SELECT taskid, eventid, status, attempt, lastretrydate FROM eventnumber "
                                    "ORDER BY taskid, CAST(eventid AS NUMERIC)")) {
      out.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4]);
    }
    return out;
  }
  // Runs setup statements that the store has no call for. A failed ASSERT_EQ leaves only this
  // helper, so the calling test carries on after the failure.
  void sql(const std::string& text) {
    sqlite3* c = raw_open(db());
    ASSERT_EQ(sqlite3_exec(c, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
    sqlite3_close(c);
  }
  // Builds the record behind one row: `processed` ends up in the status column as 'true' or
  // 'false', `attempt` in attempt and `date` in lastretrydate.
  static RemoteEventEntity event(qint64 id, int task, bool processed = false, int attempt = 0,
                                 const char* date = "") {
    RemoteEventEntity e(RemoteOriginGenerated);
    e.eventId = id;
    e.taskId = task;
    e.setCancelled(processed);
    e.retryDays = attempt;
    e.setDateText(date);
    return e;
  }
  // The engine's running tasks.
  void tasks(std::vector<int> ids) {
    // Without this reset the assignment below would construct the new commands_handed while the
    // previous one still exists.
    handed_.reset();
    // The ids are captured by copy because the function stored in engine_ is called after this
    // parameter is gone.
    engine_.tasks = [ids] {
      QList<synctask> out;
      for (int id : ids) {
        synctask t;
        t.taskId = id;
        out.append(t);
      }
      return out;
    };
    handed_ = std::make_unique<commands_handed>(engine_);
  }
  // Declared before handed_, which is built on it: members are destroyed in reverse order, so
  // handed_ goes first.
  commands_double engine_;
  std::unique_ptr<commands_handed> handed_;
};

}  // namespace

TEST_F(EventNumbersTest, AddingInsertsOrUpdatesTheRowOfItsTask) {
  // Ids of 0 or below count as success but write nothing, whichever mode the second argument
  // selects.
  EXPECT_TRUE(store_->addEventNumber(event(0, 1), false));
  EXPECT_TRUE(store_->addEventNumber(event(-4, 1), true));
  EXPECT_EQ(count(db(), "eventnumber"), 0);

  // With false, the row is looked up by task and event together: 7 for task 2 and 7 for task 1 are
  // two inserts, and the second 7 for task 1 rewrites the existing row, leaving two rows.
  EXPECT_TRUE(store_->addEventNumber(event(7, 2), false));
  EXPECT_TRUE(store_->addEventNumber(event(7, 1), false));  // another task: a row of its own
  EXPECT_TRUE(store_->addEventNumber(event(7, 1, true, 2, "05/06/2024"), false));  // updated
  EXPECT_EQ(table(), (std::vector<std::string>{"1|7|true|2|05/06/2024", "2|7|false|0|"}));

  // The table accepts duplicates, so this adds a second row for task 1 and event 7 and makes three
  // in all.
  EXPECT_TRUE(store_->addEventNumber(event(7, 1), true));  // insert-only does not look
  EXPECT_EQ(count(db(), "eventnumber"), 3);
}

TEST_F(EventNumbersTest, ReadsBackRecordsWithTheirFields) {
  // 2^40 + 3 = 1099511627779; cut to 32 bits it would read back as 3.
  const qint64 big = (qint64(1) << 40) + 3;
  store_->addEventNumber(event(big, 3, true, 2, "01/12/2025"), true);
  store_->addEventNumber(event(big, 4), true);
  // The lookup uses the event id alone. Two tasks hold this id, and the row of task 3, added
  // first, is the one returned.
  RemoteEventEntity e = store_->getEventNumber(big);
  // The record was built as RemoteOriginGenerated, but the table has no column for the origin, so
  // what is read back carries the platform origin.
  EXPECT_EQ(e.origin, RemoteOriginPlatform);
  EXPECT_EQ(e.eventId, big);
  EXPECT_EQ(e.taskId, 3);
  EXPECT_TRUE(e.cancelled);
  EXPECT_EQ(e.retryDays, 2);
  EXPECT_EQ(e.dateText(), "01/12/2025");
  // An unknown id gives a record with eventId 0 rather than an error.
  EXPECT_EQ(store_->getEventNumber(99).eventId, 0);
  EXPECT_EQ(store_->getEventNumbers(4).size(), 1);
  EXPECT_EQ(store_->getAllEventNumbers().size(), 2);
}

TEST_F(EventNumbersTest, SavingMarksOtherTasksWithoutTouchingTheirRows) {
  // The 0 is no usable task id: the expected tables below show that it gets no row.
  tasks({1, 0, 2, 3, 4});
  store_->addEventNumber(event(50, 3, false, 1, ""), true);  // task 3 has its own row
  // A day and month that differ and are both below 10 show the stored form, day first and
  // zero-padded: 09/03/2024.
  const QDateTime day(QDate(2024, 3, 9), QTime(0, 0));

  // No row for its own task: nothing for it, and the others are marked.
  EXPECT_TRUE(store_->saveEventNumber(50, true, 1, 2, day, false));
  EXPECT_EQ(table(), (std::vector<std::string>{"2|50|true|2|09/03/2024", "3|50|false|1|",
                                               "4|50|true|2|09/03/2024"}));
  // Not processed: only the own row would change.
  EXPECT_TRUE(store_->saveEventNumber(50, false, 3, 5, day, false));
  // Index 1 is task 3's row, as the rows are sorted by task. Its attempt goes from 1 to 5, and
  // tasks 2 and 4 keep their values.
  EXPECT_EQ(table()[1], "3|50|false|5|09/03/2024");
  EXPECT_EQ(count(db(), "eventnumber"), 3);
  // Ids not above 0 are ignored unless forced.
  EXPECT_TRUE(store_->saveEventNumber(0, true, 1, 0, QDateTime(), false));
  EXPECT_EQ(count(db(), "eventnumber"), 3);
}

TEST_F(EventNumbersTest, ForcedSaveOfIdZeroUpdatesOnlyItsOwnRows) {
  tasks({1, 2});
  // Planted with SQL because addEventNumber skips id 0.
  sql("INSERT INTO eventnumber VALUES(1, '0', 'false', '0', '')");
  // Task 2 is running too, yet a forced save of id 0 gives it no row, unlike a save of a positive
  // id. The null date is stored as empty text.
  EXPECT_TRUE(store_->saveEventNumber(0, true, 1, 4, QDateTime(), true));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|0|true|4|"}));
}

TEST_F(EventNumbersTest, UpdatesAndDeletionsPerTaskAndEvent) {
  // Both tasks get the same four ids, eight rows in all, so a statement that forgets its task
  // condition shows up in the other task's rows.
  for (int task : {1, 2}) {
    for (qint64 ev : {5, 9, 10, 12}) store_->addEventNumber(event(ev, task), true);
  }
  EXPECT_TRUE(store_->updateEventNumberWithTask(event(9, 2, true, 3, "02/01/2026")));
  EXPECT_EQ(rows(db(), "SELECT status, attempt, lastretrydate FROM eventnumber WHERE taskid=2 AND eventid='9'")[0],
            (std::vector<std::string>{"true", "3", "02/01/2026"}));
  EXPECT_EQ(rows(db(), "SELECT status FROM eventnumber WHERE taskid=1 AND eventid='9'")[0][0], "false");

  EXPECT_TRUE(store_->deleteEventNumber(10));  // every task's row
  EXPECT_EQ(count(db(), "eventnumber"), 6);
  EXPECT_TRUE(store_->delete_eventnumbers_after(1, 0));  // nothing
  EXPECT_EQ(count(db(), "eventnumber"), 6);
  // Compared as text, '12' is smaller than '5' and would survive; the numeric comparison removes
  // it along with 9.
  EXPECT_TRUE(store_->delete_eventnumbers_after(1, 5));  // numerically above 5: 9, 12
  EXPECT_EQ(table(), (std::vector<std::string>{"1|5|false|0|", "2|5|false|0|", "2|9|true|3|02/01/2026",
                                               "2|12|false|0|"}));
  sql("INSERT INTO eventnumber VALUES(2, '-3', 'false', '0', '')");
  // Zero is a valid limit here, whereas delete_eventnumbers_after treats it as nothing to do. Only
  // -3 goes, which brings five rows back to four.
  EXPECT_TRUE(store_->delete_eventnumbers_before(2, 0));  // only ids below 0
  EXPECT_EQ(count(db(), "eventnumber"), 4);
  EXPECT_TRUE(store_->delete_eventnumbers_before(2, -1));  // negative: nothing at all
  // The limit itself is excluded and only task 2 is affected: its 5 and 9 go, its 12 stays, and so
  // does task 1's 5.
  EXPECT_TRUE(store_->delete_eventnumbers_before(2, 10));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|5|false|0|", "2|12|false|0|"}));
  EXPECT_TRUE(store_->delete_eventnumbers(1));
  EXPECT_EQ(table(), (std::vector<std::string>{"2|12|false|0|"}));
  EXPECT_TRUE(store_->deleteAllEventNumbers());
  EXPECT_EQ(count(db(), "eventnumber"), 0);
}

TEST_F(EventNumbersTest, ResumePointIsFoundAfterARestart) {
  // The resume point is the highest event id over all tasks, and 0 for an empty table.
  EXPECT_EQ(store_->getEventNumberList(), 0);
  store_->addEventNumber(event(5, 1), true);
  store_->addEventNumber(event(12, 1, true), true);
  store_->addEventNumber(event(9, 2), true);
  const qint64 big = (qint64(1) << 35) + 1;  // beyond 32 bits
  store_->addEventNumber(event(big, 3), true);

  // A restart: a new store over the same files.
  cachemanager::dropInstance();
  // store_ still points to the dropped instance until it is reassigned here.
  store_ = cachemanager::getInstance();
  EXPECT_EQ(store_->getEventNumberList(), big);
  store_->deleteEventNumber(big);
  // Event 12 is already processed and still counts: the flag plays no part in the resume point.
  EXPECT_EQ(store_->getEventNumberList(), 12);

  store_->addEventNumber(event(10, 1), true);
  std::unique_ptr<eventnumberlist> sorted(store_->getEventNumbersSorted(1));
  ASSERT_TRUE(sorted);
  // Event 10 was added last but sits between 5 and 12, so the order is numeric and not that of
  // insertion. Event 9 belongs to task 2 and is left out.
  EXPECT_EQ(*sorted, (eventnumberlist{{5, false}, {10, false}, {12, true}}));
  // A task without rows gives an empty list, not null; null is what a failed read returns. The
  // caller owns the list in either case.
  std::unique_ptr<eventnumberlist> none(store_->getEventNumbersSorted(8));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(EventNumbersTest, ReadingStopsAtARowThatDoesNotConvert) {
  // The attempt 'abc' of event 4 is not a number. Reading ends there and keeps what came before,
  // so event 5 is not reached although its own row is valid.
  sql("INSERT INTO eventnumber VALUES(1, '3', 'true', '1', ''), (1, '4', 'false', 'abc', ''),"
      " (1, '5', 'false', '0', '')");
  const QList<RemoteEventEntity> got = store_->getEventNumbers(1);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got.front().eventId, 3);
  // The resume point reads only ids, flags and tasks: the row reads.
  EXPECT_EQ(store_->getEventNumberList(), 5);
  sql("INSERT INTO eventnumber VALUES('x', '6', 'false', '0', '')");
  // An unreadable task makes the whole result 0, not the highest id read so far, which would be 5.
  EXPECT_EQ(store_->getEventNumberList(), 0);
}

TEST_F(EventNumbersTest, TableOfAnotherShapeReadsEmpty) {
  sql("DROP TABLE eventnumber");
  // The attempt and lastretrydate columns are absent. Even the resume point, which needs neither
  // of them, then reads as 0.
  sql("CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT)");
  sql("INSERT INTO eventnumber VALUES(1, '5', 'true')");
  EXPECT_EQ(store_->getEventNumber(5).eventId, 0);
  EXPECT_TRUE(store_->getAllEventNumbers().isEmpty());
  EXPECT_EQ(store_->getEventNumberList(), 0);
  EXPECT_EQ(store_->getEventNumbersSorted(1), nullptr);
}

TEST_F(EventNumbersTest, BatchIsWrittenInOneTransaction) {
  store_->addEventNumber(event(3, 1, false, 2, "01/01/2024"), true);
  store_->addEventNumber(event(3, 2), true);
  eventnumberbatch batch;
  // Even ids are processed and odd ones are not, so 3 must come back as false and 400 as true.
  for (quint64 ev = 1; ev <= 400; ++ev) batch[1][ev] = (ev % 2) == 0;
  batch[2][(quint64(1) << 40)] = true;

  // Count the statements on a connection of the test's own.
  sqlite3* c = cachedb::open_database(db());
  ASSERT_TRUE(c);
  std::vector<std::string> statements;
  // The callback can't capture, as SQLite takes a plain function pointer; the vector therefore
  // travels through the context argument and has to outlive the connection, which is closed before
  // the counting.
  sqlite3_trace_v2(c, SQLITE_TRACE_STMT, [](unsigned, void* ctx, void* p, void*) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    static_cast<std::vector<std::string>*>(ctx)->push_back(text ? text : "");
    return 0;
  }, &statements);
  ASSERT_TRUE(cachedb::insert_eventnumber_batch(&batch, c));
  cachedb::close_database(c);
  int inserts = 0, deletes = 0, begins = 0, commits = 0;
  for (const auto& s : statements) {
    if (s.rfind("INSERT", 0) == 0) ++inserts;
    if (s.rfind("DELETE", 0) == 0) ++deletes;
    if (s.rfind("BEGIN", 0) == 0) ++begins;
    if (s.rfind("COMMIT", 0) == 0) ++commits;
  }
  // One INSERT carries at most 166 rows of a single task: 400 - 2 * 166 leaves 68 for the third.
  EXPECT_EQ(inserts, 4);  // 166 + 166 + 68 rows of task 1, one row of task 2
  // One DELETE per task clears all of its listed ids, 400 of them for task 1.
  EXPECT_EQ(deletes, 2);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(commits, 1);

  EXPECT_EQ(count(db(), "eventnumber WHERE taskid=1"), 400);
  // The earlier row of a listed id was replaced by the batch's.
  EXPECT_EQ(rows(db(), "SELECT status, attempt, lastretrydate FROM eventnumber WHERE taskid=1 AND eventid='3'"),
            (std::vector<std::vector<std::string>>{{"false", "0", ""}}));
  EXPECT_EQ(rows(db(), "SELECT status FROM eventnumber WHERE taskid=1 AND eventid='400'")[0][0], "true");
  // Task 2's earlier event 3 stays because the batch lists 3 only under task 1. The other id is
  // 2^40.
  EXPECT_EQ(rows(db(), "SELECT eventid FROM eventnumber WHERE taskid=2 ORDER BY CAST(eventid AS NUMERIC)"),
            (std::vector<std::vector<std::string>>{{"3"}, {"1099511627776"}}));
}

TEST_F(EventNumbersTest, FailedBatchLeavesTheTableAsItWas) {
  store_->addEventNumber(event(3, 1, true), true);
  // A row of the last statement is refused: every statement of the batch is undone.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON eventnumber WHEN NEW.eventid='390' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  eventnumberbatch batch;
  // All flags are false while the existing row 3 is true, so a deletion or a replacement that was
  // not rolled back would be visible. Id 390 falls in the third INSERT, after 332 rows have gone
  // in.
  for (quint64 ev = 1; ev <= 400; ++ev) batch[1][ev] = false;
  EXPECT_FALSE(store_->add_eventnumbers(&batch));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|3|true|0|"}));
  EXPECT_FALSE(store_->add_eventnumbers(nullptr));
}

TEST_F(EventNumbersTest, SaverWithAnEmptyQueueWritesNothing) {
  // Comparing the file's bytes also catches a write that leaves the row count at 0.
  const std::string before = testenv::read_file(db());
  eventnumberqueue::getInstance();
  auto handler = std::make_shared<eventnumbershandler>();
  // A boost thread, because the saver is stopped by interruption, which std::thread lacks. The
  // lambda holds its own reference to the handler for as long as it runs.
  boost::thread saver([handler] { handler->run(); });
  // Let it make a few passes: every batch it takes is empty.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2300);
  testenv::wait_until([&] { return std::chrono::steady_clock::now() >= until; }, 5000);
  saver.interrupt();
  // The time limit turns a saver that ignores the interruption into a test failure instead of a
  // hang.
  ASSERT_TRUE(saver.try_join_for(boost::chrono::seconds(20)));
  EXPECT_EQ(count(db(), "eventnumber"), 0);
  EXPECT_EQ(testenv::read_file(db()), before);
  // The queue hands over a fresh empty batch each time.
  std::unique_ptr<eventnumberbatch> a(eventnumberqueue::getInstance()->takeBatch());
  std::unique_ptr<eventnumberbatch> b(eventnumberqueue::getInstance()->takeBatch());
  ASSERT_TRUE(a && b);
  // Both batches are still alive here, so the addresses differ only if they are separate objects
  // and not one reused allocation.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->isEmpty());
  eventnumberqueue::dropInstance();
}

TEST_F(EventNumbersTest, FailuresAreLoggedWithTheirTexts) {
  LogCapture log;
  // Deletes nothing with a limit of 0, but its debug line is still expected below.
  EXPECT_TRUE(store_->delete_eventnumbers_after(1, 0));
  EXPECT_TRUE(store_->delete_eventnumbers_before(1, 4));
  // Each trigger aborts with a text of its own, which lets the log checks tie SQLite's message to
  // the insert or the update that failed.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON eventnumber BEGIN SELECT RAISE(ABORT, 'refused'); END");
  sql("CREATE TRIGGER refuse_update BEFORE UPDATE ON eventnumber BEGIN SELECT RAISE(ABORT, 'no update'); END");
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON eventnumber BEGIN SELECT RAISE(ABORT, 'no delete'); END");
  EXPECT_FALSE(store_->addEventNumber(event(8, 1), true));
  sql("DROP TRIGGER refuse");
  // Update and delete triggers fire per row, so on an empty table both calls would succeed; this
  // row gives them something to refuse.
  sql("INSERT INTO eventnumber VALUES(1, '8', 'false', '0', '')");
  EXPECT_FALSE(store_->updateEventNumber(event(8, 1, true)));
  EXPECT_FALSE(store_->delete_eventnumbers(1));
  const std::string text = log.text();
  EXPECT_NE(text.find("[DBG] Suppression des evenements superieur a evid=0"), std::string::npos);
  EXPECT_NE(text.find("[DBG] Suppression des evenements depuis evid=4"), std::string::npos);
  EXPECT_NE(text.find("[DB] Impossible d'ajouter un evenement dans la table eventnumber : refused"), std::string::npos);
  EXPECT_NE(text.find("[DB] Impossible de mettre a jour un evenement dans la table eventnumber (evid=8) : no update"),
            std::string::npos);
  EXPECT_NE(text.find("[SQL] Erreur lors de la suppression de numéros d'événements dans la configuration de "
                      "l'application"),
            std::string::npos);
  EXPECT_EQ(rows(db(), "SELECT status FROM eventnumber")[0][0], "false");
}

// The numbers are looked up by event id on every remote event: the lookups, updates and batch
// deletions search an index, also in a file made before the index existed, and find the same rows.
TEST_F(EventNumbersTest, LookupsByEventIdSearchAnIndexAlsoInAnOlderFile) {
  const auto plan = [this](const std::string& query) {
    std::string out;
    // The last column of EXPLAIN QUERY PLAN holds the readable step, such as the index that is
    // searched.
    for (const auto& r : rows(db(), "EXPLAIN QUERY PLAN " + query)) out += r.back() + "\n";
    return out;
  };
  const std::string lookups[] = {
      "SELECT * FROM eventnumber WHERE eventid='7';",
      "UPDATE eventnumber SET status='true' WHERE eventid='7' AND taskid=1;",
      "DELETE FROM eventnumber WHERE taskid=1 AND eventid IN ('6','7','8');",
  };
  // The searched text is only the beginning of the index name, which continues with _taskid_idx.
  for (const std::string& q : lookups) EXPECT_NE(plan(q).find("USING INDEX eventnumber_eventid"), std::string::npos) << q;

  // A file of an earlier start, without the index: the next start gives it one.
  sql("DROP INDEX eventnumber_eventid_taskid_idx;");
  // Event 7 goes to task 1 + 7 % 2 = 2 and is unprocessed as 7 % 3 = 1; event 9 is processed as 9
  // % 3 = 0. The checks at the end rely on these values.
  for (int id = 1; id <= 20; ++id) store_->addEventNumber(event(id, 1 + id % 2, id % 3 == 0), true);
  // Proves that the index is really gone, so that finding it after the restart means the new start
  // created it.
  EXPECT_EQ(plan(lookups[0]).find("USING INDEX eventnumber_eventid"), std::string::npos);
  cachemanager::dropInstance();
  store_ = cachemanager::getInstance();
  for (const std::string& q : lookups) EXPECT_NE(plan(q).find("USING INDEX eventnumber_eventid"), std::string::npos) << q;
  EXPECT_EQ(store_->getEventNumber(7).taskId, 2);
  EXPECT_FALSE(store_->getEventNumber(7).cancelled);
  EXPECT_TRUE(store_->getEventNumber(9).cancelled);
  EXPECT_EQ(store_->getEventNumber(21).eventId, 0);
  EXPECT_EQ(table().size(), 20u);
}
