#pragma once
// Row reader of the table Changes of folderscache.db.
#include "records/syncchange.h"
#include "store/cachedb.h"

namespace cachedb {

// Reads the current row of a statement on Changes, column by column by name: "id",
// "target_id", "parent_id", "type" (low 16 bits) and "event_count" (NULL: Pending;
// above 0: Running; otherwise Finished). Other columns are ignored.
syncchange read_sync_change_row(const statement& st);

}  // namespace cachedb
