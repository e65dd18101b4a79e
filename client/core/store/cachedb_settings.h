#pragma once
// Statement functions on the config.db tables settings, task, SyncFolders, tasksync,
// property and version. Each runs on a connection that its caller opened.
#include <QList>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/configuration.h"

struct sqlite3;

// Element of the list that cachemanager::getAllTaskSync returns.
struct tasksyncentry {
  int taskid = 0;
  bool alreadysync = false;
};

namespace cachedb {

// The settings row and the task rows as a new record; null when the row is missing or holds
// an invalid value, or when there is no task row.
std::unique_ptr<configuration> read_settings(sqlite3* db);
// Replaces the settings row (one transaction), then brings the task table in line with the
// record's task list (a second transaction).
bool write_settings(const configuration& record, sqlite3* db);
// "DELETE FROM settings" under the busy rule.
bool delete_settings(sqlite3* db);

// The task rows in table order; nothing when the table has no row or cannot be read.
std::optional<std::vector<taskconfig>> read_tasks(sqlite3* db);
// Deletes, updates and inserts task rows so that they match the list. Writes nothing and
// gives false while the table is empty.
bool write_tasks(const std::vector<taskconfig>& tasks, sqlite3* db);
// Deletes the tasks' event numbers and rows; with own_transaction in one transaction of its
// own, otherwise inside the caller's.
bool delete_tasks(const std::vector<int>& ids, bool own_transaction, sqlite3* db);
// Inserts (or replaces, by local folder) one task; the new row id, 0 on failure.
int insert_task(const taskconfig& task, sqlite3* db);
bool delete_task(int task_id, sqlite3* db);

bool insert_sync_folders(int task_id, const QList<qint64>& folder_ids, sqlite3* db);
QList<qint64> read_sync_folders(int task_id, sqlite3* db);

// The first settings row's accountid; nothing when there is no row.
std::optional<std::string> read_account_id(sqlite3* db);

// True when the query ran; found tells whether the name has a row (value untouched if not).
bool read_property(const std::string& name, std::string& value, bool& found, sqlite3* db);
// Replaces the name's rows by one row, in one transaction.
bool write_property(const std::string& name, const std::string& value, sqlite3* db);
bool delete_property(const std::string& name, sqlite3* db);

bool insert_tasksync(int task_id, const std::string& priority, bool already_synced, sqlite3* db);
bool delete_tasksync(int task_id, sqlite3* db);
// 1 found, -1 no row (out-values untouched), 0 failure.
int read_tasksync(int task_id, std::string& priority, bool& already_synced, sqlite3* db);
QList<tasksyncentry> read_all_tasksync(sqlite3* db);
bool update_tasksync(int task_id, bool already_synced, const std::string& priority, sqlite3* db);
bool update_tasksync_synced(int task_id, bool already_synced, sqlite3* db);

// The version row as three unsigned numbers; false when there is no row or a value is not a
// number.
bool read_version(unsigned& major, unsigned& minor, unsigned& debug, sqlite3* db);
// Replaces the version row; with own_transaction in a transaction of its own, otherwise
// inside the caller's.
bool write_version(unsigned major, unsigned minor, unsigned debug, sqlite3* db,
                   bool own_transaction = true);

// Text forms of the settings row (exposed for the version steps and the tests).
// A speed limit as stored: the shortest decimal text that reads back as the same number.
std::string speed_to_text(double value);
// Reads a text the way a stream reads an unsigned int: leading blanks skipped, the digits
// read, the rest ignored. False when the text has no leading number or the number does not
// fit an unsigned int; a leading minus sign gives false with negative set.
bool read_unsigned(const std::string& text, unsigned& value, bool* negative = nullptr);

}  // namespace cachedb
