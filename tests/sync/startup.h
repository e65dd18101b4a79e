#pragma once
// The start-up's part for the engine tests, until the program's own start-up exists: what it
// does for one task (first sync, or the cache comparison of a task already synchronised), over
// the entry points the start-up calls.
#include <QString>

#include <memory>
#include <string>

#include "enginedriver.h"
#include "fs/fileinfo.h"

namespace startup {

// A copy of a folder tree (names, ids, rights, sync types, files with their hashes and dates).
std::unique_ptr<FolderInfoCustom> clone_tree(const FolderInfoCustom* folder);

// The node of `id` in the tree; null when it has none.
FolderInfoCustom* find_folder(FolderInfoCustom* tree, qint64 id);

// The task's remote tree as the platform mapper builds it from the task's chosen folders (the
// task's root alone when none is stored), cut to the task's root folder; null when it failed.
std::unique_ptr<FolderInfoCustom> list_remote_tree(int task_id);

struct first_sync_outcome {
  bool transfers_queued = false;
  bool something_deleted = false;
  QString deleted_list;  // the list kept on the desktop; empty when it was removed
};

// The first synchronisation of a task: lists the remote tree, makes the local tree from it,
// runs the scan, keeps or removes the deleted-files list and marks the task's initial sync
// done. The manager must exist.
first_sync_outcome first_sync(int task_id);

// The start-up comparison of a task whose initial sync is done: phase CacheCheck, the recorded
// local tree against the disk, the differences queued as local events, phase Presync. The
// manager must exist. The events it queued.
int compare_caches(int task_id);

}  // namespace startup
