// Statement functions of the table eventnumber (config.db). Every value is bound; the event
// id is kept as decimal text in its TEXT column, as the table has always held it.
#include "store/cachedb_eventnumbers.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "runtime/conversions.h"
#include "runtime/translations.h"
#include "store/cachedb.h"
#include "store/storelog.h"

namespace {

// Width of the table as config_db_statements creates it: taskid, eventid, status, attempt,
// lastretrydate. The readers take columns by position, so they refuse a result of another width
// before read_row indexes into it.
constexpr int kEventNumberColumns = 5;
// Rows of one compound insert: the counter grows by 3 a row and stops before 500.
constexpr int kCounterPerRow = 3;
// A row is added while counter + 3 stays under 500: at 495 it still fits and brings the counter to
// 498, at 498 it would reach 501 and starts a new statement. One statement so carries at most 166
// rows, or 830 bound values, well under SQLite's default limit of 500 terms in a compound SELECT.
constexpr int kCounterLimit = 500;
// Ids of one batch deletion statement.
constexpr int kIdsPerDelete = 500;

// Entities carry signed ids and batches unsigned ones. Both functions give the same digits up to
// 2^63-1, which lets the signed lookups find a row that a batch wrote, since eventid is compared
// as text.
std::string signed_text(qint64 v) { return std::to_string(v); }
std::string unsigned_text(quint64 v) { return std::to_string(v); }

// The stored word has to stay the one read_row compares with, exactly "true" for a set flag.
std::string status_text(bool processed) { return bool_to_string(processed); }

// Runs a writer in its own transaction; on failure logs `failure` + the error text.
bool write_in_transaction(sqlite3* db, const std::string& text, const cachedb::sqlparams& params,
                          const std::string& failure) {
  cachedb::transaction tr(db);
  // A commit that fails takes the same path as a failed statement: log, roll back, return false.
  if (cachedb::exec_with_retry(text, db, params) && tr.commit()) return true;
  // The error text is built before the rollback, because another statement on the connection can
  // replace SQLite's last error.
  storelog::error(failure + cachedb::error_text(db));
  tr.rollback();
  return false;
}

bool delete_with_key(sqlite3* db, const std::string& text, const cachedb::sqlparams& params) {
  if (cachedb::exec_with_retry(text, db, params)) return true;
  storelog::error(get_message("CV2_DELETE_EVENTNUMBERS_FROM_CACHE_ERROR"));
  return false;
}

// Which fields a reader fills.
enum class fields { all, last, sorted };

// Fills `e` from the current row in the order event id, processed, task id, attempt, date;
// false at the first number that does not read, with the fields before it filled.
bool read_row(sqlite3_stmt* st, RemoteEventEntity& e, fields which) {
  // The conversions throw on text that is no number; the catch below turns that into the false
  // that ends a reader's loop.
  try {
    e.eventId = static_cast<qint64>(string_to_int64(cachedb::column_text(st, 1)));
    // Any status other than exactly "true" counts as not set, so an odd status does not stop the
    // reading as an odd number does.
    e.setCancelled(cachedb::column_text(st, 2) == "true");
    if (which == fields::sorted) return true;
    e.taskId = static_cast<qint32>(string_to_uint(cachedb::column_text(st, 0)));
    // Stops before the attempt column, so a row whose attempt does not read still counts towards
    // the highest id.
    if (which == fields::last) return true;
    e.retryDays = static_cast<qint32>(string_to_uint(cachedb::column_text(st, 3)));
    e.setDateText(cachedb::column_text(st, 4));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Takes the first row alone. With no row, or a result of another width, the caller gets the entity
// as constructed.
RemoteEventEntity read_one(sqlite3* db, const std::string& text, const cachedb::sqlparams& params) {
  RemoteEventEntity e(RemoteOriginPlatform);
  cachedb::statement st(db, text, params);
  if (!st.prepared() || st.column_count() != kEventNumberColumns) return e;
  if (st.next_row()) read_row(st.handle(), e, fields::all);
  return e;
}

QList<RemoteEventEntity> read_list(sqlite3* db, const std::string& text, const cachedb::sqlparams& params) {
  QList<RemoteEventEntity> out;
  cachedb::statement st(db, text, params);
  if (!st.prepared() || st.column_count() != kEventNumberColumns) return out;
  while (st.next_row()) {
    RemoteEventEntity e(RemoteOriginPlatform);
    // Rows read before the bad one stay in the list, and the caller gets no sign that it ended
    // early.
    if (!read_row(st.handle(), e, fields::all)) break;
    out.append(e);
  }
  return out;
}

}  // namespace

namespace cachedb {

// The INSERT names no columns, so the five values must stand in the order of the table definition.
bool insert_eventnumber(const RemoteEventEntity& e, sqlite3* db) {
  return write_in_transaction(
      db, "INSERT INTO eventnumber VALUES(?, ?, ?, ?, ?);",
      {e.taskId, signed_text(e.eventId), status_text(e.cancelled), std::to_string(e.retryDays), e.dateText()},
      "[DB] Impossible d'ajouter un evenement dans la table eventnumber : ");
}

// The task id is bound twice, as new value and as key. An UPDATE that matches no row is no error
// in SQLite, so success does not prove that the event was stored before.
bool update_eventnumber(const RemoteEventEntity& e, sqlite3* db) {
  return write_in_transaction(
      db,
      "UPDATE eventnumber SET status=?, taskid=?, attempt=?, lastretrydate=? WHERE eventid=? AND taskid=?;",
      {status_text(e.cancelled), e.taskId, std::to_string(e.retryDays), e.dateText(), signed_text(e.eventId),
       e.taskId},
      "[DB] Impossible de mettre a jour un evenement dans la table eventnumber (evid=" + signed_text(e.eventId) +
          ") : ");
}

bool update_eventnumber_with_task(const RemoteEventEntity& e, sqlite3* db) {
  return write_in_transaction(
      db, "UPDATE eventnumber SET status=?, attempt=?, lastretrydate=? WHERE eventid=? AND taskid=?;",
      {status_text(e.cancelled), std::to_string(e.retryDays), e.dateText(), signed_text(e.eventId), e.taskId},
      "[DB] Impossible de mettre a jour un evenement with_task dans la table eventnumber (evid=" +
          signed_text(e.eventId) + ") : ");
}

// Matches on the event id alone, so rows of several tasks with that id all go. Unlike the
// deletions below, it writes no log line of its own.
bool delete_eventnumber(qint64 event_id, sqlite3* db) {
  return exec_with_retry("DELETE FROM eventnumber WHERE eventid=?;", db, {signed_text(event_id)});
}

bool delete_task_eventnumbers(int task_id, sqlite3* db) {
  return delete_with_key(db, "DELETE FROM eventnumber WHERE taskid=?", {task_id});
}

// The CAST makes SQLite compare numbers: as text, "9" is greater than "10". With ids 9, 10, 11 and
// event_id 10, just 11 is deleted; the row of event_id itself stays.
bool delete_eventnumbers_after(int task_id, qint64 event_id, sqlite3* db) {
  return delete_with_key(db, "DELETE FROM eventnumber WHERE taskid=? AND CAST(eventid AS NUMERIC) > ?",
                         {task_id, static_cast<long long>(event_id)});
}

bool delete_eventnumbers_before(int task_id, qint64 event_id, sqlite3* db) {
  return delete_with_key(db, "DELETE FROM eventnumber WHERE taskid=? AND CAST(eventid AS NUMERIC) < ?",
                         {task_id, static_cast<long long>(event_id)});
}

bool delete_all_eventnumbers(sqlite3* db) { return delete_with_key(db, "DELETE FROM eventnumber", {}); }

// Works in slices of 500 ids: 1200 ids give three statements of 500, 500 and 200, with the task id
// bound once more in each.
bool delete_batch_eventnumbers(int task_id, const QList<quint64>& event_ids, bool own_transaction,
                               sqlite3* db) {
  if (event_ids.isEmpty()) return true;
  std::unique_ptr<transaction> tr;
  // A caller that already holds a transaction passes false, since SQLite refuses a BEGIN inside an
  // open one. The commit, and the rollback after a false, are then that caller's duty.
  if (own_transaction) tr.reset(new transaction(db));
  for (int start = 0; start < event_ids.size(); start += kIdsPerDelete) {
    const int n = std::min(kIdsPerDelete, event_ids.size() - start);
    std::string text = "DELETE FROM eventnumber WHERE taskid=? AND eventid IN (";
    sqlparams params{task_id};
    for (int i = 0; i < n; ++i) {
      text += i ? ", ?" : "?";
      // Must be the same text form that insert_eventnumber_batch stores, as the IN list compares
      // text with text.
      params.emplace_back(unsigned_text(event_ids[start + i]));
    }
    text += ");";
    if (!exec_with_retry(text, db, params)) {
      storelog::debug(get_message("CV2_DELETE_EVENTNUMBERS_FROM_CACHE_ERROR"));
      return false;  // the guard rolls back its own transaction
    }
  }
  return tr ? tr->commit() : true;
}

bool insert_eventnumber_batch(const eventnumberbatch* batch, sqlite3* db) {
  if (!batch) return false;
  transaction tr(db);
  for (auto task = batch->constBegin(); task != batch->constEnd(); ++task) {
    const int task_id = task.key();
    const QHash<quint64, bool>& events = task.value();
    // The table has no unique key, so without this deletion a second save of an id would add a
    // second row beside the old one.
    if (!delete_batch_eventnumbers(task_id, events.keys(), false, db)) return false;

    std::string text;
    sqlparams params;
    int counter = 0;
    // Captures by reference, so a call runs whatever text and params hold at that moment. The
    // logged counter is three times the number of rows, 12 for four rows.
    auto run_statement = [&]() {
      if (exec_with_retry(text, db, params)) return true;
      storelog::debug(get_message("CV2_ADD_EVENTNUMBERS_TO_CACHE_ERROR", error_text(db),
                                  std::to_string(counter)));
      return false;
    };
    for (auto ev = events.constBegin(); ev != events.constEnd(); ++ev) {
      if (counter + kCounterPerRow >= kCounterLimit) {
        // This row would pass the limit: it begins the next statement.
        if (!run_statement()) return false;
        text.clear();
        params.clear();
        counter = 0;
      }
      // The first SELECT names the columns and the others follow by position. UNION drops equal
      // rows, but the ids are keys of one hash, so no two rows here are equal.
      text += counter == 0 ? "INSERT INTO eventnumber SELECT ? AS taskid, ? AS eventid, ? AS status, "
                             "? AS attempt, ? AS lastretrydate"
                           : " UNION SELECT ?, ?, ?, ?, ?";
      params.emplace_back(task_id);
      params.emplace_back(unsigned_text(ev.key()));
      params.emplace_back(status_text(ev.value()));
      params.emplace_back("0");
      params.emplace_back("");
      counter += kCounterPerRow;
    }
    // Runs the rows left since the last full statement. The counter is 0 here just when the task
    // has no events.
    if (counter > 0 && !run_statement()) return false;
  }
  return tr.commit();
}

// Looks at no task id: when several tasks hold the event, it returns whichever row SQLite gives
// first.
RemoteEventEntity read_eventnumber(qint64 event_id, sqlite3* db) {
  return read_one(db, "SELECT * FROM eventnumber WHERE eventid=?;", {signed_text(event_id)});
}

RemoteEventEntity read_task_eventnumber(qint64 event_id, int task_id, sqlite3* db) {
  return read_one(db, "SELECT * FROM eventnumber WHERE eventid=? AND taskid=?;",
                  {signed_text(event_id), task_id});
}

QList<RemoteEventEntity> read_task_eventnumbers(int task_id, sqlite3* db) {
  return read_list(db, "SELECT * FROM eventnumber WHERE taskid=?;", {task_id});
}

QList<RemoteEventEntity> read_all_eventnumbers(sqlite3* db) {
  return read_list(db, "SELECT * FROM eventnumber;", {});
}

qint64 read_last_eventnumber(sqlite3* db) {
  statement st(db, "SELECT * FROM eventnumber;");
  if (!st.prepared() || st.column_count() != kEventNumberColumns) return 0;
  qint64 highest = 0;
  while (st.next_row()) {
    RemoteEventEntity e(RemoteOriginPlatform);
    // One unreadable row gives 0 for the whole table, so a highest id taken from part of the rows
    // is never returned.
    if (!read_row(st.handle(), e, fields::last)) return 0;
    if (e.eventId > highest) highest = e.eventId;
  }
  st.finalize();
  // The loop also ends when a step fails, so the connection is asked afterwards whether the
  // reading really reached its end.
  return succeeded(db) ? highest : 0;
}

// An empty list means that the task has no rows; null means failure, even after some rows were
// read. The CAST sorts 9 before 10.
eventnumberlist* read_sorted_eventnumbers(int task_id, sqlite3* db) {
  statement st(db, "SELECT * FROM eventnumber WHERE taskid=? ORDER BY CAST(eventid AS NUMERIC) ASC;", {task_id});
  if (!st.prepared() || st.column_count() != kEventNumberColumns) return nullptr;
  std::unique_ptr<eventnumberlist> list(new eventnumberlist);
  while (st.next_row()) {
    RemoteEventEntity e(RemoteOriginPlatform);
    if (!read_row(st.handle(), e, fields::sorted)) return nullptr;
    list->emplace_back(e.eventId, e.cancelled);
  }
  st.finalize();
  if (!succeeded(db)) return nullptr;
  // Until here the unique_ptr frees the list on the early returns; from here the caller must
  // delete it.
  return list.release();
}

}  // namespace cachedb
