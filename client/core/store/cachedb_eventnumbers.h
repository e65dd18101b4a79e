#pragma once
// Statement functions on the table eventnumber of config.db. The connection is the last
// argument; the caller holds the config lock (cachemanager::run) or, at start-up, all locks.
#include <QHash>
#include <QList>
#include <QtGlobal>

#include <list>
#include <utility>

#include "records/remoteevententity.h"

struct sqlite3;

// Per task id, the event ids and their processed flags of one save.
using eventnumberbatch = QHash<int, QHash<quint64, bool>>;

// Event ids with their processed flags, ascending by event id.
using eventnumberlist = std::list<std::pair<qint64, bool>>;

namespace cachedb {

// Writers, each in its own transaction under the busy rule; a failure is logged at ERROR.
bool insert_eventnumber(const RemoteEventEntity& event, sqlite3* db);
bool update_eventnumber(const RemoteEventEntity& event, sqlite3* db);
bool update_eventnumber_with_task(const RemoteEventEntity& event, sqlite3* db);

// Deletions, outside any transaction, under the busy rule.
bool delete_eventnumber(qint64 event_id, sqlite3* db);
bool delete_task_eventnumbers(int task_id, sqlite3* db);
bool delete_eventnumbers_after(int task_id, qint64 event_id, sqlite3* db);
bool delete_eventnumbers_before(int task_id, qint64 event_id, sqlite3* db);
bool delete_all_eventnumbers(sqlite3* db);
// The rows of the task whose ids are listed; with `own_transaction` in a transaction of its own.
bool delete_batch_eventnumbers(int task_id, const QList<quint64>& event_ids, bool own_transaction,
                               sqlite3* db);

// Writes a whole batch in one transaction: per task, the listed ids are deleted and written
// again with their flags (attempt 0, no retry date). False (nothing written) when `batch` is null.
bool insert_eventnumber_batch(const eventnumberbatch* batch, sqlite3* db);

// Readers. A result that has not the table's five columns reads as empty; reading stops at
// the first row whose numbers do not read as numbers.
RemoteEventEntity read_eventnumber(qint64 event_id, sqlite3* db);
RemoteEventEntity read_task_eventnumber(qint64 event_id, int task_id, sqlite3* db);
QList<RemoteEventEntity> read_task_eventnumbers(int task_id, sqlite3* db);
QList<RemoteEventEntity> read_all_eventnumbers(sqlite3* db);
// The highest event id above 0 of any task; 0 when none or when the reading failed.
qint64 read_last_eventnumber(sqlite3* db);
// The task's ids in numeric order; null when the reading failed. Owned by the caller.
eventnumberlist* read_sorted_eventnumbers(int task_id, sqlite3* db);

}  // namespace cachedb
