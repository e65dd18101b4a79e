#pragma once
// Statement function of the folder sync types (FolderRights of folderscache.db).
#include <QList>

struct sqlite3;
class FolderInfoCustom;

namespace cachedb {

// INSERT OR REPLACE of one FolderRights row per folder with the same sync type, all rows or
// none; true when at least one row changed. An empty list or a null entry gives false.
bool set_folders_rights(int task_id, const QList<FolderInfoCustom*>& folders, int sync_type, sqlite3* db);

}  // namespace cachedb
