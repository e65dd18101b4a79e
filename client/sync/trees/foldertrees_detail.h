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
// The child of the folder (of the selected tree) that foldersmanip's lookup by name would find,
// byte for byte or, with `nfc`, by the stored name's NFC form: through the entry's index when
// one child matches, by the walk of the folder's list when several do (the first wins).
FileInfoCustom* file_by_name(folderlists& entry, bool local, FolderInfoCustom* folder, const std::string& name,
                             bool nfc);
FolderInfoCustom* folder_by_name(folderlists& entry, bool local, FolderInfoCustom* folder, const std::string& name,
                                 bool nfc);
// A name of a local path in the remote tree: in its NFC form, the platform's usual spelling,
// else as spelled here (the platform keeps the name this client sent, composed or not).
FileInfoCustom* remote_file_by_local_name(folderlists& entry, FolderInfoCustom* folder, const std::string& name);
FolderInfoCustom* remote_folder_by_local_name(folderlists& entry, FolderInfoCustom* folder, const std::string& name);
// The files of the folder whose NFC form is `nfc_name`, in no set order (the index's candidates
// that match).
std::vector<FileInfoCustom*> files_with_nfc_name(folderlists& entry, bool local, FolderInfoCustom* folder,
                                                 const std::string& nfc_name);
// A whole tree taken over by the entry: every node below the folder indexed.
void index_folder(treeids& ids, FolderInfoCustom* folder);
// A task's whole tree taken over: the same, the maps sized for it first.
void index_tree(treeids& ids, FolderInfoCustom* root);
// A node whose id is about to change.
void rekey_file(treeids& ids, FileInfoCustom* file, std::int64_t id);
void rekey_folder(treeids& ids, FolderInfoCustom* folder, std::int64_t id);

// Once a tree belongs to an entry, its nodes join, leave, move and change their names only
// through these, which keep the entry's indexes in step.
// A node new to the tree (a folder with everything below it) joins the end of the folder's list.
void attach_file(folderlists& entry, bool local, FolderInfoCustom* folder, FileInfoCustom* file);
void attach_folder(folderlists& entry, bool local, FolderInfoCustom* folder, FolderInfoCustom* sub);
// The node leaves the tree and is freed, a folder with everything below it (never the root); a
// node without a parent is only freed.
void drop_file_node(folderlists& entry, bool local, FileInfoCustom* file);
void drop_folder_node(folderlists& entry, bool local, FolderInfoCustom* folder);
// The node leaves `from`'s list (when `from` is given) and joins the end of `to`'s; false, and
// nothing changes, when `from` does not hold it.
bool move_file_node(folderlists& entry, bool local, FileInfoCustom* file, FolderInfoCustom* from,
                    FolderInfoCustom* to);
bool move_folder_node(folderlists& entry, bool local, FolderInfoCustom* folder, FolderInfoCustom* from,
                      FolderInfoCustom* to);
void rename_node(folderlists& entry, bool local, FileInfoCustom* file, const std::string& name);
void rename_node(folderlists& entry, bool local, FolderInfoCustom* folder, const std::string& name);
// Copies a node's own fields.
void copy_node(const folderlists& entry, const BaseFileInfo* node, nodecopy& out);

}  // namespace foldertrees_detail
