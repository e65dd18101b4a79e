// Operations on the event numbers of config.db.
#include "records/enginecommands.h"
#include "store/cachedb_eventnumbers.h"
#include "store/cachemanager.h"
#include "store/storelog.h"

// Each operation here hands one or more cachedb statement functions to run() on config.db, so the
// statements of one call share a single hold of that file's lock. When the file cannot be opened,
// the caller gets the empty value passed to run(): false, 0, null, an empty list or a newly built
// entity. Saving one event's outcome is the exception to the single call: it takes the lock
// several times and asks the engine for its task list in between, with no lock held by the
// operation itself.
bool cachemanager::addEventNumber(const RemoteEventEntity& event, bool insert_only) {
  if (event.eventId < 1) return true;
  return run(dbfile::config, false, [&](sqlite3* db) {
    if (insert_only) return cachedb::insert_eventnumber(event, db);
    const RemoteEventEntity row = cachedb::read_task_eventnumber(event.eventId, event.taskId, db);
    // Both ids must match for the row to count as found; the lookup and the write that follows
    // share one lock hold, so no other thread can add the row in between.
    if (row.eventId == event.eventId && row.taskId == event.taskId) {
      return cachedb::update_eventnumber(event, db);
    }
    return cachedb::insert_eventnumber(event, db);
  });
}

bool cachemanager::saveEventNumber(qint64 event_id, bool processed, int task_id, int attempt,
                                   const QDateTime& date, bool force) {
  // With force, an id of 0 still reaches the update of the task's own row, but the loop below then
  // skips every other task.
  if (event_id <= 0 && !force) return true;
  auto record = [&](int task) {
    RemoteEventEntity e(RemoteOriginUnknown);
    e.eventId = event_id;
    // The processed mark is stored as the entity's cancelled flag.
    e.setCancelled(processed);
    e.taskId = task;
    e.retryDays = attempt;
    e.lastRetryDate = date;
    return e;
  };
  const RemoteEventEntity own = record(task_id);
  // This operation never inserts a row for its own task: an update that matches none succeeds.
  if (!run(dbfile::config, false, [&](sqlite3* db) { return cachedb::update_eventnumber(own, db); })) {
    // A failure on the task's own row ends the call before any other task's row is touched.
    return false;
  }
  // Only a processed event is spread to the other tasks; a failed attempt stays with the task that
  // made it.
  if (!processed) return true;

  // The task list is taken afresh at every step: tasks may come and go between the passes.
  for (int i = 0;; ++i) {
    const QList<synctask> tasks = engine_commands::get().getTasks();
    if (i >= tasks.size()) break;
    const int other = tasks.at(i).taskId;
    if (other == 0 || other == task_id || event_id <= 0) continue;
    const RemoteEventEntity existing =
        run(dbfile::config, RemoteEventEntity(RemoteOriginPlatform),
            [&](sqlite3* db) { return cachedb::read_task_eventnumber(event_id, other, db); });
    if (existing.taskId == other && existing.eventId == event_id) continue;  // keeps its own row
    RemoteEventEntity done = record(other);
    done.setCancelled(true);
    run(dbfile::config, false, [&](sqlite3* db) {
      // The row is looked up again because the lock was released after the first check, and
      // another thread may have added it since.
      const RemoteEventEntity row = cachedb::read_task_eventnumber(event_id, other, db);
      if (row.taskId == other && row.eventId == event_id) return cachedb::update_eventnumber(done, db);
      return cachedb::insert_eventnumber(done, db);
    });
  }
  return true;
}

bool cachemanager::updateEventNumber(const RemoteEventEntity& event) {
  return run(dbfile::config, false, [&](sqlite3* db) { return cachedb::update_eventnumber(event, db); });
}

bool cachemanager::updateEventNumberWithTask(const RemoteEventEntity& event) {
  return run(dbfile::config, false,
             [&](sqlite3* db) { return cachedb::update_eventnumber_with_task(event, db); });
}

bool cachemanager::deleteEventNumber(qint64 event_id) {
  return run(dbfile::config, false, [&](sqlite3* db) { return cachedb::delete_eventnumber(event_id, db); });
}

bool cachemanager::delete_eventnumbers(int task_id) {
  return run(dbfile::config, false,
             [&](sqlite3* db) { return cachedb::delete_task_eventnumbers(task_id, db); });
}

bool cachemanager::delete_eventnumbers_after(int task_id, qint64 event_id) {
  storelog::info("[DBG] Suppression des evenements superieur a evid=" + std::to_string(event_id));
  // An id of 0 or below deletes nothing and still counts as success.
  if (event_id <= 0) return true;
  return run(dbfile::config, false,
             [&](sqlite3* db) { return cachedb::delete_eventnumbers_after(task_id, event_id, db); });
}

bool cachemanager::delete_eventnumbers_before(int task_id, qint64 event_id) {
  storelog::info("[DBG] Suppression des evenements depuis evid=" + std::to_string(event_id));
  // Unlike delete_eventnumbers_after, an id of 0 goes on to the statement; only negative ids stop
  // here.
  if (event_id < 0) return true;
  return run(dbfile::config, false,
             [&](sqlite3* db) { return cachedb::delete_eventnumbers_before(task_id, event_id, db); });
}

bool cachemanager::deleteAllEventNumbers() {
  return run(dbfile::config, false, [&](sqlite3* db) { return cachedb::delete_all_eventnumbers(db); });
}

RemoteEventEntity cachemanager::getEventNumber(qint64 event_id) {
  return run(dbfile::config, RemoteEventEntity(RemoteOriginPlatform),
             [&](sqlite3* db) { return cachedb::read_eventnumber(event_id, db); });
}

QList<RemoteEventEntity> cachemanager::getEventNumbers(int task_id) {
  return run(dbfile::config, QList<RemoteEventEntity>(),
             [&](sqlite3* db) { return cachedb::read_task_eventnumbers(task_id, db); });
}

QList<RemoteEventEntity> cachemanager::getAllEventNumbers() {
  return run(dbfile::config, QList<RemoteEventEntity>(),
             [&](sqlite3* db) { return cachedb::read_all_eventnumbers(db); });
}

qint64 cachemanager::getEventNumberList() {
  // The type is named because a plain 0 would make the result an int, too narrow for an id such as
  // 5000000000.
  return run<qint64>(dbfile::config, 0, [&](sqlite3* db) { return cachedb::read_last_eventnumber(db); });
}

eventnumberlist* cachemanager::getEventNumbersSorted(int task_id) {
  return run<eventnumberlist*>(dbfile::config, nullptr,
                               [&](sqlite3* db) { return cachedb::read_sorted_eventnumbers(task_id, db); });
}

bool cachemanager::add_eventnumbers(const eventnumberbatch* batch) {
  // The whole batch is written under one hold of the lock, so no other thread's operation on
  // config.db runs between its rows.
  return run(dbfile::config, false, [&](sqlite3* db) { return cachedb::insert_eventnumber_batch(batch, db); });
}
