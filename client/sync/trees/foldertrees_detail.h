#pragma once
// Helpers shared by the folder-tree registry's sources; every one runs under the registry's
// mutex (or on nodes no other thread sees).
#include <string>
#include <vector>

#include "trees/foldertrees.h"
#include "records/localevent.h"
#include "transfer/transferguards.h"

namespace foldertrees_detail {

// root + "/a/b" (a relative path as foldersmanip::get_path gives it), one separator.
std::string join_root(const std::string& root, const std::string& relative);
// Where the node lies (or would lie) below the task root.
std::string full_path_of(const folderlists& entry, const BaseFileInfo* node);
// The names of the path below the task root: an absolute path must be the root or below it
// (false otherwise), any other path is taken relative to the root.
bool components_of(const folderlists& entry, const std::string& path, std::vector<std::string>& out);
std::string nfc(const std::string& text);
// The sync type a child takes from its parent: 7 under a full parent, 1 under a partial one,
// else its own.
int inherited_sync_type(int parent_type, int own);
// The node of that id in the selected tree, as the depth-first walk of foldersmanip would find
// it: through the entry's index when one node holds the id, by the walk when several do.
FileInfoCustom* file_by_id(folderlists& entry, bool local, std::int64_t id);
FolderInfoCustom* folder_by_id(folderlists& entry, bool local, std::int64_t id);
// The local-tree folder of that id (the task's remote root's id names its root).
FolderInfoCustom* local_folder_by_id(folderlists& entry, std::int64_t folder_id);
// Keeping the index in step: a node (with everything below a folder) linked into the tree or
// about to leave it, and a node whose id is about to change.
void index_file(treeids& ids, FileInfoCustom* file);
void unindex_file(treeids& ids, FileInfoCustom* file);
void index_folder(treeids& ids, FolderInfoCustom* folder);
void unindex_folder(treeids& ids, FolderInfoCustom* folder);
void rekey_file(treeids& ids, FileInfoCustom* file, std::int64_t id);
void rekey_folder(treeids& ids, FolderInfoCustom* folder, std::int64_t id);
// Copies a node's own fields.
void copy_node(const folderlists& entry, const BaseFileInfo* node, nodecopy& out);

}  // namespace foldertrees_detail
