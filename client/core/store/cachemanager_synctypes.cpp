// Folder sync types (table FolderRights of folderscache.db) and the path queries on the cached
// trees. Path walks compare the built paths with the requested one exactly (no LIKE patterns),
// so names holding "%", "_" or letters of another case never widen a walk.
#include <sqlite3.h>

#include <algorithm>

#include "fs/fileinfo.h"
#include "store/cachedb_synctypes.h"
#include "store/foldercache.h"
#include "store/synctype.h"
#include "store/cachemanager.h"

namespace {

constexpr int kRowsPerStatement = 300;

const char* file_table(bool local) { return cachedb::files_table(local); }
const char* folder_table(bool local) { return cachedb::folders_table(local); }

// Walk from the task's root row (?1: its id, ?4: the task) down along the prefixes of ?2
// ("/" + P + "/"), the root having the empty path, through the rows of the task only.
std::string folder_walk(const char* table) {
  return std::string("WITH CTE(id, parent_id, path) AS (\n\tSELECT id, parent_id, '' FROM ") + table +
         "\n\t\tWHERE id=?1 AND task_id=?4\n\tUNION ALL\n\tSELECT f.id, f.parent_id, CTE.path || '/' || f.name\n\t\tFROM CTE INNER JOIN " +
         table + " f\n\t\tON CTE.id=f.parent_id\n\t\t\tWHERE f.task_id=?4\n\t\t\t\tAND "
         "substr(?2, 1, length(CTE.path || '/' || f.name || '/')) = CTE.path || '/' || f.name || '/'\n)";
}

// Walk from every file named as the last element of "/" + P (?3; ?1 is "/" + P) up through the
// parents as long as the joined names still end ?1; the first column carries the id of the file
// the walk began at. The start is found through the files' name index: matching the end of ?1
// against every row read the whole table on each lookup, and the engine looks up each local
// event's path.
std::string file_walk(bool local) {
  return std::string("WITH CTE(file_id, id, parent_id, path) AS (\n\tSELECT id, id, parent_id, name FROM ") +
         file_table(local) +
         "\n\t\tWHERE name = ?3\n\tUNION ALL\n\t\tSELECT CTE.file_id, f.id, f.parent_id, f.name || '/' || CTE.path\n\t\t\tFROM CTE INNER JOIN " +
         folder_table(local) +
         " f\n\t\t\tON CTE.parent_id = f.id\n\t\t\t\tWHERE substr(?1, -length('/' || f.name || '/' || CTE.path)) = '/' || f.name || '/' || CTE.path\n)";
}

std::string std_of(const QString& s) { return s.toStdString(); }

// The last element of "/" + P: a name holds no "/", so a file whose name ends "/" + P is a file
// of that name.
std::string last_element(const std::string& p) { return p.substr(p.rfind('/') + 1); }

}  // namespace

int cachemanager::getFolderSyncType(int task_id, qint64 folder_id) {
  return run(dbfile::folderscache, 0, [&](sqlite3* db) {
    cachedb::statement st(db, "SELECT sync_type FROM FolderRights\n\tWHERE folder_id=?\n\t\tAND task_id=?",
                          {folder_id, task_id});
    if (!st.prepared() || !st.next_row()) return 0;
    return st.int32(0) & 0xFF;
  }, "getFolderSyncType");
}

int cachemanager::getFolderSyncType(int task_id, const QString& path) {
  const std::string p = std_of(relativeTaskPath(task_id, path));
  const qint64 root = taskRootId(task_id);
  return run(dbfile::folderscache, 0, [&](sqlite3* db) {
    const std::string text = folder_walk("LocalFolders") +
                             " SELECT sync_type FROM FolderRights r\n   JOIN CTE\n       ON CTE.id=r.folder_id\n       AND r.task_id=?4\n       AND path=?3";
    cachedb::statement st(db, text, {root, "/" + p + "/", "/" + p, task_id});
    if (!st.prepared() || !st.next_row()) return 0;
    return st.int32(0) & 0xFF;
  }, "getFolderSyncType");
}

bool cachemanager::setFolderSyncType(int task_id, const QList<FolderInfoCustom*>& folders,
                                     const int* sync_type) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    if (!sync_type) return false;
    return cachedb::set_folders_rights(task_id, folders, *sync_type, db);
  }, "setFolderSyncType");
}

bool cachedb::set_folders_rights(int task_id, const QList<FolderInfoCustom*>& folders, int sync_type,
                                 sqlite3* db) {
  if (folders.isEmpty()) return false;
  for (const FolderInfoCustom* f : folders) {
    if (!f) return false;
  }
  // All rows or none: a folder without a RemoteFolders row fails the whole call.
  transaction tr(db);
  int changed = 0;
  for (int start = 0; start < folders.size(); start += kRowsPerStatement) {
    const int rows = std::min(kRowsPerStatement, folders.size() - start);
    std::string text = "INSERT OR REPLACE INTO FolderRights (task_id, folder_id, sync_type) VALUES ";
    sqlparams params;
    for (int i = 0; i < rows; ++i) {
      text += i ? ", (?, ?, ?)" : "(?, ?, ?)";
      params.emplace_back(task_id);
      params.emplace_back(static_cast<long long>(folders[start + i]->id));
      params.emplace_back(sync_type);
    }
    if (!exec_statement(text, db, params)) return false;
    changed += changes(db);
  }
  return tr.commit() && changed > 0;
}

bool cachemanager::enableFolderSyncType(int task_id, qint64 folder_id, const int* bits) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    if (!bits) return false;
    if (!cachedb::exec_statement(
            "UPDATE FolderRights SET sync_type=(sync_type | ?) WHERE folder_id=? AND task_id=?", db,
            {*bits, folder_id, task_id})) {
      return false;
    }
    // No row yet: create it with exactly these bits (refused for a folder RemoteFolders lacks).
    if (cachedb::changes(db) == 0) return cachedb::set_folder_rights(db, task_id, folder_id, *bits);
    return true;
  }, "enableFolderSyncType");
}

bool cachemanager::disableFolderSyncType(int task_id, qint64 folder_id, const int* bits) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    if (!bits) return false;
    return cachedb::exec_statement(
        "UPDATE FolderRights SET sync_type=(sync_type & ~?) WHERE folder_id=? AND task_id=?", db,
        {*bits, folder_id, task_id});
  }, "disableFolderSyncType");
}

QList<qint64> cachemanager::getFoldersWithSyncContent(int task_id) {
  return run(dbfile::folderscache, QList<qint64>(), [&](sqlite3* db) {
    QList<qint64> ids;
    cachedb::statement st(db, "SELECT folder_id FROM FolderRights WHERE task_id=? AND (sync_type & ?) != 0",
                          {task_id, SyncFolders | SyncFiles});
    if (!st.prepared()) return ids;
    while (st.next_row()) ids.append(st.int64(0));
    return ids;
  }, "getFoldersWithSyncContent");
}

bool cachemanager::getFileIdByPath(const QString& path, int task_id, bool local) {
  const std::string p = std_of(relativeTaskPath(task_id, path));
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    cachedb::statement st(db, file_walk(local) + " SELECT 1 FROM CTE WHERE path=?2 LIMIT 1\n",
                          {"/" + p, p, last_element(p)});
    return st.prepared() && st.next_row();
  });
}

FileInfoCustom* cachemanager::getFileByPath(const QString& path, int task_id, bool local) {
  const std::string p = std_of(relativeTaskPath(task_id, path));
  return run<FileInfoCustom*>(dbfile::folderscache, nullptr, [&](sqlite3* db) -> FileInfoCustom* {
    const std::string table = file_table(local);
    cachedb::statement st(db,
                          file_walk(local) + " SELECT * FROM " + table + "\n\tWHERE id=(SELECT file_id FROM CTE WHERE path=?2 LIMIT 1)",
                          {"/" + p, p, last_element(p)});
    if (!st.prepared() || !st.next_row()) return nullptr;
    return cachedb::read_file_row(st);
  });
}

bool cachemanager::getFolderIdByPath(const QString& path, int task_id, bool local) {
  const std::string p = std_of(relativeTaskPath(task_id, path));
  const qint64 root = taskRootId(task_id);
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    cachedb::statement st(db, folder_walk(folder_table(local)) + " SELECT 1 FROM CTE WHERE path=?3 LIMIT 1\n",
                          {root, "/" + p + "/", "/" + p, task_id});
    return st.prepared() && st.next_row();
  });
}

FolderInfoCustom* cachemanager::getFolderByPath(const QString& path, int task_id, bool local) {
  const std::string p = std_of(relativeTaskPath(task_id, path));
  const qint64 root = taskRootId(task_id);
  return run<FolderInfoCustom*>(dbfile::folderscache, nullptr, [&](sqlite3* db) -> FolderInfoCustom* {
    const std::string table = folder_table(local);
    cachedb::statement st(db,
                          folder_walk(table.c_str()) + " SELECT " + table + ".* FROM " + table +
                              "\n\tINNER JOIN CTE\n\t\tON CTE.id=" + table + ".id\n\t\t\tAND " + table +
                              ".task_id=?4\n\t\t\tAND path=?3",
                          {root, "/" + p + "/", "/" + p, task_id});
    if (!st.prepared() || !st.next_row()) return nullptr;
    return cachedb::read_folder_row(st);
  });
}

qint64 cachemanager::getLocalFolderIdByPath(int task_id, const QString& path) {
  const std::string p = std_of(relativeTaskPath(task_id, path));
  const qint64 root = taskRootId(task_id);
  return run<qint64>(dbfile::folderscache, 0, [&](sqlite3* db) -> qint64 {
    cachedb::statement st(db, folder_walk("LocalFolders") + " SELECT id FROM CTE\n\t\tWHERE path=?3",
                          {root, "/" + p + "/", "/" + p, task_id});
    if (!st.prepared() || !st.next_row()) return 0;
    return st.int64(0);
  });
}

bool cachemanager::getSubfolderIds(int task_id, qint64 folder_id, QSet<qint64>& ids, bool recursive,
                                   bool local) {
  return run(dbfile::folderscache, false, [&](sqlite3* db) {
    const std::string table = folder_table(local);
    std::string text;
    cachedb::sqlparams params;
    if (recursive) {
      // UNION (not UNION ALL): a damaged tree whose parent links loop still ends.
      // The folder itself is left out even when a loop leads back to it.
      text = "WITH CTE(id, parent_id) AS (\n\tSELECT id, parent_id FROM " + table +
             "\n\t\tWHERE parent_id = ?1\n\tUNION\n\t\tSELECT f.id, f.parent_id\n\t\t\tFROM CTE INNER JOIN " + table +
             " f\n\t\t\tON CTE.id = f.parent_id\n) SELECT id FROM CTE WHERE id<>?1";
      params = {folder_id};
    } else {
      text = "SELECT id FROM " + table + "\n\tWHERE parent_id=?\n\t\tAND task_id=?";
      params = {folder_id, task_id};
    }
    cachedb::statement st(db, text, params);
    if (!st.prepared()) return false;
    while (st.next_row()) ids.insert(st.int64(0));
    return true;
  });
}
