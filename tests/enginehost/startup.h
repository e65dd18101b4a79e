#pragma once
// The start-up's part for the engine host, until the program's own start-up exists: what it
// does for each task (trees from the caches, the first sync or the cache comparison of a task
// already synchronised), over the entry points the start-up calls. The host's start runs it
// between the watchers and presync; tests may call its steps one by one.
#include <QString>

#include <memory>
#include <string>

#include "fs/fileinfo.h"

namespace startup {

// A copy of a folder tree (names, ids, rights, sync types, files with their hashes and dates).
std::unique_ptr<FolderInfoCustom> clone_tree(const FolderInfoCustom* folder);

// The node of `id` in the tree; null when it has none.
FolderInfoCustom* find_folder(FolderInfoCustom* tree, qint64 id);

// The task's recorded trees, with their files, as folderscache.db holds them.
std::unique_ptr<FolderInfoCustom> read_local_tree(int task_id);
std::unique_ptr<FolderInfoCustom> read_remote_tree(int task_id);

// Hands the task's recorded trees to the folder-tree registry (replacing what it held).
void load_trees(int task_id);

// The task's remote tree as the platform mapper builds it from the task's chosen folders (the
// task's root alone when none is stored), cut to the task's root folder; null when it failed.
std::unique_ptr<FolderInfoCustom> list_remote_tree(int task_id);

struct first_sync_outcome {
  bool listed = false;  // the remote tree could be listed (nothing else happened otherwise)
  bool transfers_queued = false;
  bool something_deleted = false;
  QString deleted_list;  // the list kept on the desktop; empty when it was removed
};

// The first synchronisation of a task: lists the remote tree, makes the local tree from it,
// runs the scan, keeps or removes the deleted-files list, writes both trees to folderscache.db
// and marks the task's initial sync done. The manager must exist.
first_sync_outcome first_sync(int task_id);

// The start-up comparison of a task whose initial sync is done: phase CacheCheck, the rights
// reconciliation, the recorded local tree against the disk (a folder moved meanwhile merged
// into one move), the differences queued as local events, the events the platform published
// since the last run fetched and queued, the folder-cache check and the selective-sync changes
// left running, phase Presync. The manager must exist. The local events it queued; -1 when
// there was no manager or no such task.
int compare_caches(int task_id);

// Every task's start as the start-up runs it once the watchers run: the copies a killed run
// left in its folder removed, the comparison or the first sync, then the overlays of the
// queued local events. False when a step failed.
bool start_tasks();

}  // namespace startup
