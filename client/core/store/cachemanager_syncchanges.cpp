// Pending changes of the selective-sync selection (table Changes of folderscache.db).
#include <sqlite3.h>

#include <algorithm>

#include "records/enginecommands.h"
#include "store/cachedb_syncchanges.h"
#include "store/cachemanager.h"
#include "store/storelog.h"

namespace {

// Rows per compound statement: keeps the bound values far below the library's limit.
constexpr int kRowsPerStatement = 100;

// Takes a reference, so callers must rule out null pointers first: addSyncChange relies on
// has_null, setSyncChanges tests each pointer.
void log_new_change(const syncchange& c) {
  storelog::info(QStringLiteral("Nouveau changement de synchro, %0")
                     .replace(QStringLiteral("%0"), c.to_string(true))
                     .toStdString());
}

// Both list writers call this before insert_changes, which dereferences every pointer without a
// test.
bool has_null(const QList<syncchange*>& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const syncchange* c) { return !c; });
}

// "INSERT <verb> INTO Changes (...) VALUES (?, ?, ?, ?, ?), ..." for `rows` groups.
std::string insert_text(const char* head, int rows) {
  std::string text = std::string(head) +
                     " INTO Changes\n\t(task_id, target_id, parent_id, type, event_count)\n\tVALUES ";
  // rows must be at least 1, since with 0 the text would end at VALUES and not parse. The comma
  // goes before every group but the first, so 2 rows give two groups joined by one comma.
  for (int i = 0; i < rows; ++i) text += i ? ", (?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?)";
  return text;
}

// Inserts the changes in compound statements; false at the first statement that fails.
// `count_of` gives the bound event_count of a change (NULL or a number).
template <class CountOf>
bool insert_changes(sqlite3* db, const char* head, int task_id, const QList<syncchange*>& changes,
                    CountOf count_of) {
  // 250 changes go out as statements of 100, 100 and 50 rows. A failure in the third leaves the
  // first two executed, so callers open a transaction around this and commit only on true.
  for (int start = 0; start < changes.size(); start += kRowsPerStatement) {
    const int rows = std::min(kRowsPerStatement, changes.size() - start);
    cachedb::sqlparams params;
    params.reserve(static_cast<std::size_t>(rows) * 5);
    for (int i = start; i < start + rows; ++i) {
      const syncchange* c = changes[i];
      // The placeholders are positional: these five values must be pushed in the order of the
      // column list in insert_text. The task comes from the argument, not from the change itself.
      params.emplace_back(task_id);
      params.emplace_back(static_cast<unsigned long long>(c->target_id()));
      params.emplace_back(static_cast<unsigned long long>(c->parent_id()));
      params.emplace_back(static_cast<unsigned long long>(c->type()));
      params.push_back(count_of(*c));
    }
    if (!cachedb::exec_statement(insert_text(head, rows), db, params)) return false;
  }
  return true;
}

}  // namespace

// Columns are matched by name, so SELECT * works whatever the column order. A column that is
// absent or unknown leaves the default of the syncchange in place.
syncchange cachedb::read_sync_change_row(const statement& st) {
  syncchange c;
  const int columns = st.column_count();
  for (int col = 0; col < columns; ++col) {
    const std::string name = st.column_name(col);
    if (name == "id") {
      c.set_id(static_cast<quint64>(st.int64(col)));
    } else if (name == "task_id") {
      c.set_task_id(st.int32(col));
    } else if (name == "target_id") {
      c.set_target_id(static_cast<quint64>(st.int64(col)));
    } else if (name == "parent_id") {
      c.set_parent_id(static_cast<quint64>(st.int64(col)));
    } else if (name == "type") {
      // Only the low 16 bits are kept: a stored 0x10002 reads back as 2.
      c.set_type(static_cast<quint32>(st.int64(col) & 0xFFFF));
    } else if (name == "event_count") {
      // NULL must be tested before the number is read: SQLite converts NULL to 0, which would turn
      // a pending row into a finished one.
      if (st.is_null(col)) {
        c.set_state(syncchange::Pending);
      } else {
        const int n = st.int32(col);
        // A count of 3 reads as Running; 0 reads as Finished, and so does a negative count left by
        // decrementing past zero.
        c.set_state(n > 0 ? syncchange::Running : syncchange::Finished);
        c.set_event_count(n);
      }
    }
  }
  return c;
}

// Returns the new row's id, or 0 on failure. event_count is not in the column list, so the row
// starts with that column's default.
qint64 cachemanager::addSyncChange(int task_id, quint64 target_id, quint64 parent_id, quint32 type) {
  return run<qint64>(dbfile::folderscache, 0, [&](sqlite3* db) -> qint64 {
    cachedb::statement st(db,
                          "INSERT INTO Changes\n\t(task_id, target_id, parent_id, type)\n\t"
                          "VALUES (?, ?, ?, ?)",
                          {task_id, static_cast<unsigned long long>(target_id),
                           static_cast<unsigned long long>(parent_id),
                           static_cast<unsigned long long>(type)});
    if (!st.prepared()) return 0;
    // This is a plain INSERT, so a row that breaks a constraint ends here with 0 instead of being
    // skipped as in the list overload.
    if (st.step() != cachedb::statement::done_code()) return 0;
    // The id belongs to the connection's latest insert, so it is read inside the same run, before
    // another insert can replace it.
    return sqlite3_last_insert_rowid(db);
  }, "addSyncChange");
}

bool cachemanager::addSyncChange(int task_id, const QList<syncchange*>& changes) {
  if (changes.isEmpty() || has_null(changes)) {
    // Nothing to store: the statement would have no group. Still a [CCH] line when the file
    // is missing, as for any other call.
    return run(dbfile::folderscache, false, [](sqlite3*) { return false; }, "addSyncChange");
  }
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    // A change already stored (same task, target and type) is skipped; the others go in.
    cachedb::transaction tr(db);
    // Only a count of exactly 0 is kept; any other count is stored as NULL. A change with count 5
    // therefore goes in as pending, whereas setSyncChanges would store the 5.
    bool ok = insert_changes(db, "INSERT OR IGNORE", task_id, changes, [](const syncchange& c) {
      return c.event_count() == 0 ? cachedb::sqlvalue(0) : cachedb::sqlvalue();
    });
    ok = ok && tr.commit();
    // Logged whatever the outcome, so a line shows a change that was requested, not proof that it
    // was stored.
    for (const syncchange* c : changes) log_new_change(*c);
    return ok;
  }, "addSyncChange");
}

// An empty list is refused with false and deletes nothing, so this call cannot be used to clear a
// task.
bool cachemanager::setSyncChanges(int task_id, const QList<syncchange*>& changes) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    storelog::info(QStringLiteral("Remplacement changements de synchro, nombre=%0")
                       .replace(QStringLiteral("%0"), QString::number(changes.size()))
                       .toStdString());
    // Logging comes before the list is checked, hence the null test on each pointer.
    for (const syncchange* c : changes) {
      if (c) log_new_change(*c);
    }
    // The task's changes become exactly the list, or are left as they were; other tasks'
    // changes are theirs and stay.
    if (changes.isEmpty() || has_null(changes)) return false;
    // Opened before the DELETE, so that the old rows are not given up unless the new ones go in
    // too; every failure below returns without a commit.
    cachedb::transaction tr(db);
    if (!cachedb::exec_statement("DELETE FROM Changes WHERE task_id=?", db, {task_id})) return false;
    // Without OR IGNORE, two entries for the same task, target and type fail the whole
    // replacement. Counts of 0 and above are stored as they are, negative ones as NULL.
    if (!insert_changes(db, "INSERT", task_id, changes, [](const syncchange& c) {
          return c.event_count() < 0 ? cachedb::sqlvalue() : cachedb::sqlvalue(c.event_count());
        })) {
      return false;
    }
    return tr.commit();
  }, "setSyncChanges");
}

bool cachemanager::deleteSyncChange(quint64 change_id) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    return cachedb::exec_statement("DELETE FROM Changes WHERE id=?", db,
                                   {static_cast<unsigned long long>(change_id)});
  }, "deleteSyncChange");
}

bool cachemanager::deleteSyncChange(const QList<quint64>& change_ids) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    // An empty list counts as success here, while the list form of addSyncChange returns false for
    // one.
    if (change_ids.isEmpty()) return true;
    cachedb::transaction tr(db);
    for (int start = 0; start < change_ids.size(); start += kRowsPerStatement) {
      const int n = std::min(kRowsPerStatement, change_ids.size() - start);
      std::string text = "DELETE FROM Changes WHERE id IN (";
      cachedb::sqlparams params;
      for (int i = 0; i < n; ++i) {
        // Three ids give "?,?,?"; the ids themselves are bound, never written into the text.
        text += i ? ",?" : "?";
        params.emplace_back(static_cast<unsigned long long>(change_ids[start + i]));
      }
      text += ")";
      if (!cachedb::exec_statement(text, db, params)) return false;
    }
    return tr.commit();
  }, "deleteSyncChange");
}

bool cachemanager::getSyncChanges(int task_id, QList<syncchange>& out) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    cachedb::statement st(db, "SELECT * FROM Changes\n\tWHERE task_id=?\n\tORDER BY id", {task_id});
    if (!st.prepared()) return false;
    // Rows are gathered here first so that a read failing halfway leaves out untouched. On success
    // they are appended, and entries the caller already had stay.
    QList<syncchange> rows;
    while (st.next_row()) rows.append(cachedb::read_sync_change_row(st));
    // The loop stops the same way after the last row and on an error; the check on the connection
    // after this tells them apart.
    st.finalize();
    if (!cachedb::succeeded(db)) return false;
    out.append(rows);
    return true;
  }, "getSyncChanges");
}

// Steps through the changes of all tasks by id: with rows 3 and 7, passing 3 gives 7 and passing 7
// gives false. False also covers a failed query, and out is then unchanged.
bool cachemanager::getNextSyncChange(quint64 change_id, syncchange& out) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    cachedb::statement st(db, "SELECT * FROM Changes\n\tWHERE id>?\n\tORDER BY id\n\tLIMIT 1",
                          {static_cast<unsigned long long>(change_id)});
    if (!st.prepared() || !st.next_row()) return false;
    out = cachedb::read_sync_change_row(st);
    return true;
  }, "getNextSyncChange");
}

bool cachemanager::hasUnfinishedSyncChanges() {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    // Only NULL counts match: rows with counts 5 and 0 give false, although the 5 is still
    // running.
    cachedb::statement st(db, "SELECT 1 FROM Changes\n\tWHERE event_count IS NULL\n\tLIMIT 1");
    return st.prepared() && st.next_row();
  }, "hasUnfinishedSyncChanges");
}

// Setting 0 makes the change read as Finished but posts no event; only decrementEventCount does
// that.
bool cachemanager::setEventCount(quint64 change_id, int count) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    return cachedb::exec_statement("UPDATE Changes SET event_count=? WHERE id=?", db,
                                   {count, static_cast<unsigned long long>(change_id)});
  }, "setEventCount");
}

bool cachemanager::decrementEventCount(quint64 change_id, int amount, bool check) {
  bool finished = false;
  int task_id = 0;
  const bool ok = run(dbfile::folderscache, false, [&](sqlite3* db) {
    // The subtraction is done in SQL, so no count is read and written back separately. NULL minus
    // a number stays NULL, so a pending change stays pending.
    if (!cachedb::exec_statement("UPDATE Changes SET event_count=event_count-? WHERE id=?", db,
                                 {amount, static_cast<unsigned long long>(change_id)})) {
      return false;
    }
    if (!check) return true;
    // A count of 2 less 2 gives 0 and matches. NULL<1 is not true in SQL, so a pending change
    // never matches, nor does an unknown id.
    cachedb::statement st(db, "SELECT task_id FROM Changes WHERE id=? AND event_count<1 LIMIT 1",
                          {static_cast<unsigned long long>(change_id)});
    if (!st.prepared()) return false;
    finished = st.next_row();
    if (finished) task_id = st.int32(0);
    return true;
  }, "decrementEventCount");
  // The engine is woken once the folderscache lock is released, so that whatever the engine
  // holds or takes while it queues the event can never wait on this lock in a cycle.
  // The wake-up names the change's own task.
  if (ok && finished) engine_commands::get().postSyncChangeEvent(task_id);
  return ok;
}

// Running changes of every task go back to pending: counts 4, 0 and NULL become NULL, 0 and NULL.
bool cachemanager::resetSyncChanges() {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    return cachedb::exec_statement("UPDATE Changes SET event_count=NULL  WHERE event_count>0", db);
  }, "resetSyncChanges");
}
