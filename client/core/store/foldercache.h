#pragma once
// Statement functions of the folder caches (folderscache.db: LocalFolders, RemoteFolders,
// LocalFiles, RemoteFiles, with the FolderRights rows of the remote folders). Each takes the
// open connection of the running operation; the operations themselves are cachemanager's.
#include <QtGlobal>

#include <vector>

struct sqlite3;
class FileInfoCustom;
class FolderInfoCustom;

namespace cachedb {

class statement;

// Table names chosen by the tree flag (true: the local tree).
const char* files_table(bool local);
const char* folders_table(bool local);

// A new record from the current row of a statement, filled by column name ("id", "guid",
// "name", "parent_id", "creation", "modification", "hash", "size"; for folders "sync_type").
// Owned by the caller; `parent` stays null.
FileInfoCustom* read_file_row(const statement& st);
FolderInfoCustom* read_folder_row(const statement& st);

// One file row ("INSERT" or "INSERT OR REPLACE"), with the record's effective parent id.
bool add_file(sqlite3* db, FileInfoCustom* file, int task_id, bool local, bool or_replace);

struct add_folder_options {
  bool own_transaction = true;
  bool or_replace = false;
  bool use_sync_types = false;
};
// A folder's whole subtree: its row and sync type, its subfolders depth first, its files.
// With own_transaction all of it is stored or none; otherwise it runs in the caller's.
bool add_folder(sqlite3* db, FolderInfoCustom* folder, int task_id, bool local,
                add_folder_options options);

// One FolderRights row (INSERT OR REPLACE); true when a row changed.
bool set_folder_rights(sqlite3* db, int task_id, qint64 folder_id, int sync_type);

// A folder with its files and its whole subtree, or null. A damaged cache whose parent chain
// loops is read once around the loop, never for ever.
FolderInfoCustom* get_folder(sqlite3* db, qint64 folder_id, int task_id, bool local);
// The files directly in a folder (owned by the caller), or null on failure.
std::vector<FileInfoCustom*>* read_folder_files(sqlite3* db, qint64 folder_id, int task_id,
                                                bool local);
// The subfolders of a folder with everything below them (owned by the caller), or null.
std::vector<FolderInfoCustom*>* read_subfolders(sqlite3* db, qint64 parent_id, int task_id,
                                                bool local);

}  // namespace cachedb
