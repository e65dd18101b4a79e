/*
 * Holds a local and a remote folder tree per task and answers lookups by id, name, path and hash.
 * Each tree has maps from id to node and from holder and name hash to node, which must change
 * together with the nodes; the attach, drop, move, rename and rekey helpers do both. The lookups
 * take `mutex_`, find the task's entry, split the path into components and walk the tree through
 * the maps. Callers get copies, ids or paths rather than nodes, since a node may change or go once
 * the lock is released. The `_unlocked` methods expect the caller to hold `mutex_`.
 */
#include "trees/foldertrees.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "trees/foldersmanip.h"
#include "trees/foldertrees_detail.h"
#include "fs/folderlistsmanager.h"
#include "fs/pathqueries.h"
#include "fs/tasktrees.h"
#include "records/enginecommands.h"
#include "runtime/conversions.h"

using namespace foldertrees_detail;

namespace foldertrees_detail {

// Puts exactly one "/" between the two parts when `relative` has at most one leading slash:
// "/data/T" with "/a" or "a" gives "/data/T/a", and "/" with "/a" gives "/a". An empty `relative`
// gives the root unchanged.
std::string join_root(const std::string& root, const std::string& relative) {
  if (relative.empty()) return root;
  if (!root.empty() && root.back() == '/') return root + relative.substr(relative[0] == '/' ? 1 : 0);
  return relative[0] == '/' ? root + relative : root + "/" + relative;
}

// Level 1 leaves out the tree root's own name, because `root_path` already stands for that folder.
// Nodes of the remote tree get a path below the same local root.
std::string full_path_of(const folderlists& entry, const BaseFileInfo* node) {
  return join_root(entry.root_path, foldersmanip::get_path(node, 1));
}

// Splits a path into the names below the task root. Relative paths are taken as they are; absolute
// ones must be the root or lie below it, else the result is false. True with an empty `out` means
// the root itself, which an empty path names as well. With the root "/data/T/", the path
// "/data/T/a//b/." gives "a" and "b". A ".." is kept as an ordinary name.
bool components_of(const folderlists& entry, const std::string& path, std::vector<std::string>& out) {
  out.clear();
  std::string relative = path;
  if (!path.empty() && path[0] == '/') {
    std::string root = entry.root_path;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == root) return true;
    // The slash at the end keeps a sibling out: with the root "/data/T" the prefix is "/data/T/",
    // which "/data/Tx/a" does not start with. The root "/" already ends in one.
    const std::string prefix = root == "/" ? root : root + "/";
    if (p.compare(0, prefix.size(), prefix) != 0) return false;
    relative = p.substr(prefix.size());
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(start, slash - start);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    start = slash + 1;
  }
  return true;
}

std::string nfc(const std::string& text) { return normalize_nfc_utf8(text); }

int inherited_sync_type(int parent_type, int own) {
  // Must be tested before the mask 3, which a type of 7 also satisfies. A parent of 7 gives 7, a
  // parent of 3 gives 1, and a parent of 1 leaves `own` unchanged.
  if ((parent_type & 7) == 7) return 7;
  if ((parent_type & 3) == 3) return 1;
  return own;
}

void copy_node(const folderlists& entry, const BaseFileInfo* node, nodecopy& out) {
  // Clears what a reused `out` still holds, as guid, size and hash are set only for files, and
  // sync type and flags only for folders.
  out = nodecopy();
  out.name = node->name;
  out.id = node->id;
  // The live parent's id comes first: `rekey_folder` changes a folder's id without touching the
  // `parent_id` its children store.
  out.parent_id = node->parent ? node->parent->id : node->parent_id;
  out.full_path = full_path_of(entry, node);
  out.can_download = node->can_download;
  out.can_read = node->can_read;
  out.can_write = node->can_write;
  out.can_edit = node->can_edit;
  out.can_delete = node->can_delete;
  out.can_share = node->can_share;
  out.modification = node->modification;
  out.creation = node->creation;
  if (auto* file = dynamic_cast<const FileInfoCustom*>(node)) {
    out.guid = file->guid;
    out.size = file->size;
    out.hash = file->hash;
  } else if (auto* folder = dynamic_cast<const FolderInfoCustom*>(node)) {
    out.is_folder = true;
    out.sync_type = folder->sync_type;
    out.flags = folder->flags;
  }
}

// Bytes of every file below the folder; the nodes are only read.
std::uint64_t total_size(const FolderInfoCustom* folder) {
  std::uint64_t sum = 0;
  // An explicit stack replaces recursion, so a deep tree does not use up the call stack. The order
  // of the visits does not change the sum.
  std::vector<const FolderInfoCustom*> pending{folder};
  while (!pending.empty()) {
    const FolderInfoCustom* at = pending.back();
    pending.pop_back();
    for (const FileInfoCustom* f : at->files)
      if (f) sum += f->size;
    for (const FolderInfoCustom* sub : at->folders)
      if (sub) pending.push_back(sub);
  }
  return sum;
}

namespace {

// Nodes with id 0 stay out of the map, which is why `indexed` walks the tree for that id. Several
// nodes may share any other id, hence the multimap.
template <class Node>
void add_id(std::unordered_multimap<std::int64_t, Node*>& ids, Node* node) {
  if (node->id != 0) ids.emplace(node->id, node);
}

// Finds the entry by the node's present id and then by pointer, so another node with the same id
// keeps its own. It must therefore run before the id changes or the node is freed.
template <class Node>
void drop_id(std::unordered_multimap<std::int64_t, Node*>& ids, Node* node) {
  if (node->id == 0) return;
  auto range = ids.equal_range(node->id);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == node) {
      ids.erase(it);
      return;
    }
}

// The hash of the name's NFC form (ASCII is its own).
std::size_t name_hash(const std::string& name) {
  return std::hash<std::string>()(is_ascii(name) ? name : normalize_nfc_utf8(name));
}

// A node without a holder, such as the task root, gets no name entry. The holder's address is part
// of the key, so equal names in different folders have different keys.
template <class Node>
void add_name(std::unordered_multimap<namekey, Node*, namekeyhash>& names, const FolderInfoCustom* holder,
              Node* node) {
  if (holder) names.emplace(namekey{holder, name_hash(node->name)}, node);
}

// The key is computed from the node's present name, so this must run before a rename. Given a
// holder other than the one it was indexed under, it finds nothing and the old entry stays.
template <class Node>
void drop_name(std::unordered_multimap<namekey, Node*, namekeyhash>& names, const FolderInfoCustom* holder,
               Node* node) {
  if (!holder) return;
  auto range = names.equal_range(namekey{holder, name_hash(node->name)});
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == node) {
      names.erase(it);
      return;
    }
}

// One node holds the id: the index answers. Several: the walk decides which comes first.
template <class Node, class Walk>
Node* indexed(const std::unordered_multimap<std::int64_t, Node*>& ids, FolderInfoCustom* root, std::int64_t id,
              Walk walk) {
  // Id 0 is not in the map, and without a root there is nothing to index; the walk answers both
  // cases.
  if (!root || id == 0) return walk();
  auto range = ids.equal_range(id);
  // No entry means no such node, without a walk. This holds only while every change of the tree
  // also updates the map: an unindexed node would count as absent.
  if (range.first == range.second) return nullptr;
  if (std::next(range.first) == range.second) return range.first->second;
  return walk();
}

// Every folder of the subtree, the folder first.
template <class Visit>
void each_folder(FolderInfoCustom* top, Visit visit) {
  // The stack takes the last subfolder first, so the visits do not follow list order. Callers must
  // not depend on the order among siblings.
  std::vector<FolderInfoCustom*> pending{top};
  while (!pending.empty()) {
    FolderInfoCustom* at = pending.back();
    pending.pop_back();
    visit(at);
    for (FolderInfoCustom* sub : at->folders)
      if (sub) pending.push_back(sub);
  }
}

}  // namespace

FileInfoCustom* file_by_id(folderlists& entry, bool local, std::int64_t id) {
  FolderInfoCustom* root = local ? entry.local_tree.get() : entry.remote_tree.get();
  return indexed(entry.ids(local).files, root, id, [&] { return foldersmanip::get_file_by_id(root, id, true); });
}

FolderInfoCustom* folder_by_id(folderlists& entry, bool local, std::int64_t id) {
  FolderInfoCustom* root = local ? entry.local_tree.get() : entry.remote_tree.get();
  return indexed(entry.ids(local).folders, root, id, [&] { return foldersmanip::get_folder_by_id(root, id, true); });
}

FolderInfoCustom* local_folder_by_id(folderlists& entry, std::int64_t folder_id) {
  return folder_by_id(entry, true, folder_id);
}

namespace {
bool name_matches(const std::string& stored, const std::string& name, bool nfc) {
  return nfc ? foldersmanip::nfc_name_matches(stored, name) : stored == name;
}

// An NFC lookup's name is compared with the stored names' NFC forms as it is given, so it is
// its own key; a byte-for-byte lookup's key is its name's NFC form, as the stored name's is.
template <class Node, class Walk>
Node* named(const std::unordered_multimap<namekey, Node*, namekeyhash>& names, FolderInfoCustom* folder,
            const std::string& name, bool nfc, Walk walk) {
  // Without a folder the tree search gives the answer, including its log line for a folder lookup.
  if (!folder) return walk();
  const std::size_t hash = nfc ? std::hash<std::string>()(name) : name_hash(name);
  // The range holds every child whose name has this hash. Each is still compared by name, because
  // different names can share a hash, and so do the composed and decomposed forms of one name.
  auto range = names.equal_range(namekey{folder, hash});
  Node* found = nullptr;
  for (auto it = range.first; it != range.second; ++it) {
    if (!name_matches(it->second->name, name, nfc)) continue;
    // A second match means the map cannot tell which child comes first in the folder's list, so
    // the walk decides.
    if (found) return walk();
    found = it->second;
  }
  return found;
}
}  // namespace

FileInfoCustom* file_by_name(folderlists& entry, bool local, FolderInfoCustom* folder, const std::string& name,
                             bool nfc) {
  return named(entry.ids(local).file_names, folder, name, nfc,
               [&] { return foldersmanip::get_file_by_name(folder, name, false, nfc); });
}

FolderInfoCustom* folder_by_name(folderlists& entry, bool local, FolderInfoCustom* folder, const std::string& name,
                                 bool nfc) {
  return named(entry.ids(local).folder_names, folder, name, nfc,
               [&] { return foldersmanip::get_folder_by_name(folder, name, false, nfc); });
}

// Tries the NFC form of the name first and then the name as given, both byte for byte. A local
// name made of "e" and a combining accent first finds a remote "é", and only without one a remote
// name in the decomposed form. When the two forms are equal the second lookup is skipped.
FileInfoCustom* remote_file_by_local_name(folderlists& entry, FolderInfoCustom* folder, const std::string& name) {
  const std::string composed = nfc(name);
  FileInfoCustom* f = file_by_name(entry, false, folder, composed, false);
  return f || composed == name ? f : file_by_name(entry, false, folder, name, false);
}

FolderInfoCustom* remote_folder_by_local_name(folderlists& entry, FolderInfoCustom* folder, const std::string& name) {
  const std::string composed = nfc(name);
  FolderInfoCustom* f = folder_by_name(entry, false, folder, composed, false);
  // The condition groups as `(f || composed == name) ? f : ...`, so a null `f` is returned when
  // the name was already composed.
  return f || composed == name ? f : folder_by_name(entry, false, folder, name, false);
}

// `nfc_name` is hashed as it is given, so it must already be in NFC; a decomposed name would look
// under another key. Several files can match, as their stored forms may differ, and they come in
// the map's order rather than the folder's.
std::vector<FileInfoCustom*> files_with_nfc_name(folderlists& entry, bool local, FolderInfoCustom* folder,
                                                 const std::string& nfc_name) {
  std::vector<FileInfoCustom*> out;
  auto range = entry.ids(local).file_names.equal_range(namekey{folder, std::hash<std::string>()(nfc_name)});
  for (auto it = range.first; it != range.second; ++it)
    if (foldersmanip::nfc_name_matches(it->second->name, nfc_name)) out.push_back(it->second);
  return out;
}

namespace {
// `apply(ids, names, node, holder)` for the folder (held by its parent) and every node below it,
// with the maps of the node's kind and the folder whose list holds it.
template <class Apply>
void each_node(treeids& ids, FolderInfoCustom* folder, Apply apply) {
  if (!folder) return;
  // The top folder is handled apart because its holder lies outside the subtree. For a task root
  // the holder is null, which leaves it with an id entry and no name entry.
  apply(ids.folders, ids.folder_names, folder, folder->parent);
  each_folder(folder, [&](FolderInfoCustom* at) {
    for (FolderInfoCustom* sub : at->folders)
      if (sub) apply(ids.folders, ids.folder_names, sub, at);
    for (FileInfoCustom* f : at->files)
      if (f) apply(ids.files, ids.file_names, f, at);
  });
}

// Removes the entries of the whole subtree. The nodes must still have the ids, names and holders
// they were indexed with, and must not be freed yet, since the keys are computed from them.
void unindex_folder(treeids& ids, FolderInfoCustom* folder) {
  each_node(ids, folder, [](auto& map, auto& names, auto* node, FolderInfoCustom* holder) {
    drop_id(map, node);
    drop_name(names, holder, node);
  });
}

// Erases the pointer without freeing the node or changing its parent link. When the list does not
// hold the node, nothing changes and the result is false.
template <class Node>
bool take_out(std::vector<Node*>& list, Node* node) {
  auto it = std::find(list.begin(), list.end(), node);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}
}  // namespace

// Adds entries without looking for existing ones: indexing a subtree twice would give each node
// two entries, and lookups would then fall back to walks. `index_faults` reports this as a node
// held twice.
void index_folder(treeids& ids, FolderInfoCustom* folder) {
  each_node(ids, folder, [](auto& map, auto& names, auto* node, FolderInfoCustom* holder) {
    add_id(map, node);
    add_name(names, holder, node);
  });
}

void index_tree(treeids& ids, FolderInfoCustom* root) {
  if (!root) return;
  // Sized first: a task's tree fills the maps at once, which would otherwise grow step by step.
  std::size_t files = 0, folders = 0;
  each_folder(root, [&](FolderInfoCustom* at) {
    files += at->files.size();
    folders += at->folders.size();
  });
  ids.files.reserve(ids.files.size() + files);
  ids.file_names.reserve(ids.file_names.size() + files);
  // One more than the subfolders counted, for the root itself. The name map below needs no such
  // place, because the root has no holder.
  ids.folders.reserve(ids.folders.size() + folders + 1);
  ids.folder_names.reserve(ids.folder_names.size() + folders);
  index_folder(ids, root);
}

// The old entry goes while the file still has its old id, and the new one is added after the
// change. In the other order `drop_id` would search under the new id and leave the old entry
// behind. The name map does not depend on ids.
void rekey_file(treeids& ids, FileInfoCustom* file, std::int64_t id) {
  if (file->id == id) return;
  drop_id(ids.files, file);
  file->id = id;
  add_id(ids.files, file);
}

// Changes only this folder's id entry. The nodes below keep theirs, and their name entries use the
// folder's address, which stays the same.
void rekey_folder(treeids& ids, FolderInfoCustom* folder, std::int64_t id) {
  if (folder->id == id) return;
  drop_id(ids.folders, folder);
  folder->id = id;
  add_id(ids.folders, folder);
}

// Hands the file over to the folder's list. It must not be in another list or be indexed already,
// since neither is checked. `parent_id` is left as the caller set it.
void attach_file(folderlists& entry, bool local, FolderInfoCustom* folder, FileInfoCustom* file) {
  file->parent = folder;
  folder->files.push_back(file);
  add_id(entry.ids(local).files, file);
  add_name(entry.ids(local).file_names, folder, file);
}

void attach_folder(folderlists& entry, bool local, FolderInfoCustom* folder, FolderInfoCustom* sub) {
  // Set before `index_folder`, which reads the parent to build the name entry of `sub`. The whole
  // subtree below `sub` is indexed with it, so none of its nodes may have entries yet.
  sub->parent = folder;
  folder->folders.push_back(sub);
  index_folder(entry.ids(local), sub);
}

// A node its parent's list does not hold is left where it is: freed, it would still be listed.
void drop_file_node(folderlists& entry, bool local, FileInfoCustom* file) {
  // Both entries go before the delete, because their keys come from the file's id, name and
  // parent, and a lookup would otherwise return a freed node.
  drop_id(entry.ids(local).files, file);
  drop_name(entry.ids(local).file_names, file->parent, file);
  if (!file->parent || take_out(file->parent->files, file)) delete file;
}

void drop_folder_node(folderlists& entry, bool local, FolderInfoCustom* folder) {
  // The entries of the whole subtree go first, since deleting the folder also frees the nodes
  // below it.
  unindex_folder(entry.ids(local), folder);
  if (!folder->parent || take_out(folder->parent->folders, folder)) delete folder;
}

namespace {
// Moves a node between folders by changing its list, its parent and its one name entry. The id
// entry stays valid, and so do the entries of the nodes below a moved folder, whose holders keep
// their addresses. A null `from` just adds the node to `to`.
template <class Node>
bool move_in(std::vector<Node*> FolderInfoCustom::*list, std::unordered_multimap<namekey, Node*, namekeyhash>& names,
             Node* node, FolderInfoCustom* from, FolderInfoCustom* to) {
  // Fails before anything is changed, so a node that `from` does not hold keeps its parent and its
  // entries.
  if (from && !take_out(from->*list, node)) return false;
  drop_name(names, from, node);
  node->parent = to;
  (to->*list).push_back(node);
  add_name(names, to, node);
  return true;
}
}  // namespace

bool move_file_node(folderlists& entry, bool local, FileInfoCustom* file, FolderInfoCustom* from,
                    FolderInfoCustom* to) {
  return move_in(&FolderInfoCustom::files, entry.ids(local).file_names, file, from, to);
}

// Does not check whether `to` lies inside `folder`. The caller must rule that out, as such a move
// would cut the subtree off from the root.
bool move_folder_node(folderlists& entry, bool local, FolderInfoCustom* folder, FolderInfoCustom* from,
                      FolderInfoCustom* to) {
  return move_in(&FolderInfoCustom::folders, entry.ids(local).folder_names, folder, from, to);
}

namespace {
// Drops the entry under the old name before assigning the new one, because the key is computed
// from the name the node has at that moment. An equal name returns early; the comparison is by
// bytes, so a change from the decomposed to the composed form is still stored.
template <class Node>
void rename_in(std::unordered_multimap<namekey, Node*, namekeyhash>& names, Node* node, const std::string& name) {
  if (node->name == name) return;
  drop_name(names, node->parent, node);
  node->name = name;
  add_name(names, node->parent, node);
}
}  // namespace

void rename_node(folderlists& entry, bool local, FileInfoCustom* file, const std::string& name) {
  rename_in(entry.ids(local).file_names, file, name);
}

// The children need no update: their keys hold this folder's address and not its name, and full
// paths are built from the nodes on request.
void rename_node(folderlists& entry, bool local, FolderInfoCustom* folder, const std::string& name) {
  rename_in(entry.ids(local).folder_names, folder, name);
}

}  // namespace foldertrees_detail

namespace {
// Guards only the `instance` pointer. The entries and trees have the registry's own `mutex_`.
std::mutex instance_mutex;
foldertrees* instance = nullptr;

// `e` must not be null. The result is null when the task has no such tree.
FolderInfoCustom* root_of(folderlists* e, bool local) {
  return local ? e->local_tree.get() : e->remote_tree.get();
}

// The file (or with want_folder the folder) the components name, walking subfolders; the
// remote tree's lookups compare NFC forms of the components.
BaseFileInfo* walk(folderlists* e, const std::vector<std::string>& parts, TreeIndex tree, bool want_folder) {
  const bool local = tree == LocalTreeIndex;
  FolderInfoCustom* at = root_of(e, local);
  if (!at) return nullptr;
  // The root path names a folder, so a search for a file gives null here.
  if (parts.empty()) return want_folder ? at : nullptr;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    // Only the last component may be a file. For "a/b" without `want_folder`, "a" is looked up as
    // a folder and "b" as a file inside it; a folder named "b" is not returned.
    if (i + 1 == parts.size() && !want_folder)
      return local ? file_by_name(*e, true, at, name, false) : remote_file_by_local_name(*e, at, name);
    at = local ? folder_by_name(*e, true, at, name, false) : remote_folder_by_local_name(*e, at, name);
    if (!at) return nullptr;
  }
  return at;
}

// The folder the path names in the selected tree (the root for the root path); null when none.
BaseFileInfo* folder_at(folderlists* e, const std::string& path, TreeIndex tree) {
  std::vector<std::string> parts;
  // A path outside the task root is treated like one that does not exist.
  if (!components_of(*e, path, parts)) return nullptr;
  return walk(e, parts, tree, true);
}

// Goes through the whole subtree, as no map is keyed by hash. The paths come out depth first in
// list order, and the hash is compared byte for byte, so its letters must have the same case.
void files_with_hash(const folderlists& e, FolderInfoCustom* folder, const std::string& md5,
                     std::vector<std::string>& out) {
  for (FileInfoCustom* f : folder->files)
    if (f && f->hash == md5) out.push_back(full_path_of(e, f));
  for (FolderInfoCustom* sub : folder->folders)
    if (sub) files_with_hash(e, sub, md5, out);
}
}  // namespace

foldertrees* foldertrees::get_instance() {
  std::lock_guard<std::mutex> g(instance_mutex);
  if (!instance) instance = new foldertrees();
  return instance;
}

// Frees the registry, so pointers from earlier `get_instance` calls must no longer be in use. The
// next `get_instance` starts with an empty one.
void foldertrees::drop_instance() {
  std::lock_guard<std::mutex> g(instance_mutex);
  delete instance;
  instance = nullptr;
}

// Gives the top folder its platform id and repeats that id in its direct children; deeper nodes
// refer to their own parents. The id is written without touching any map, so this belongs before
// `add_task`. Once the tree is indexed, `rekey_folder` has to change the id.
void foldertrees::make_task_root(FolderInfoCustom& root, std::int64_t remote_root_id) {
  root.id = remote_root_id;
  root.parent_id = 0;
  root.parent = nullptr;
  for (FolderInfoCustom* sub : root.folders)
    if (sub) sub->parent_id = remote_root_id;
  for (FileInfoCustom* file : root.files)
    if (file) file->parent_id = remote_root_id;
}

void foldertrees::add_task(std::int32_t task_id, const std::string& root_path,
                           std::unique_ptr<FolderInfoCustom> local_tree, std::unique_ptr<FolderInfoCustom> remote_tree) {
  // Held while the indexes are built: a lookup meanwhile waits for the entry rather than finding
  // no task.
  std::lock_guard<std::mutex> g(mutex_);
  auto e = std::make_unique<folderlists>();
  e->task_id = task_id;
  e->root_path = root_path;
  e->local_tree = std::move(local_tree);
  e->remote_tree = std::move(remote_tree);
  // Each tree's index is its own: the two are built side by side (a task's start over a large
  // tree waited on each in turn).
  if (e->remote_tree) {
    // The lambda uses `e` by reference, so `e` must outlive the thread. Should the local indexing
    // throw, the future is destroyed before `e` and its destructor waits for the thread. The two
    // sides write to separate maps and need no lock between them.
    std::future<void> remote =
        std::async(std::launch::async, [&e] { index_tree(e->remote_ids, e->remote_tree.get()); });
    index_tree(e->local_ids, e->local_tree.get());
    // Waits until the remote index is complete and rethrows what its thread threw, so the entry is
    // added only with both indexes built.
    remote.get();
  } else {
    // A null local tree is accepted too: `index_tree` returns at once for it.
    index_tree(e->local_ids, e->local_tree.get());
  }
  entries_.push_back(std::move(e));
}

// Frees the entry together with both trees and their maps. An unknown task id changes nothing.
void foldertrees::remove_task(std::int32_t task_id) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->task_id == task_id; });
  if (it != entries_.end()) entries_.erase(it);
}

// The caller holds `mutex_`, and the pointer may be used only as long as it does, because
// `remove_task` frees the entry. If two entries had the same task id, the first one added would
// answer.
folderlists* foldertrees::find_entry_unlocked(std::int32_t task_id) {
  for (auto& e : entries_)
    if (e->task_id == task_id) return e.get();
  return nullptr;
}

// For callers that already hold `mutex_`. Calling `get_root_path` in that state would deadlock, as
// a `std::mutex` cannot be locked twice by one thread.
std::string foldertrees::get_root_path_unlocked(std::int32_t task_id) {
  folderlists* e = find_entry_unlocked(task_id);
  return e ? e->root_path : std::string();
}

std::string foldertrees::get_root_path(std::int32_t task_id) {
  std::lock_guard<std::mutex> g(mutex_);
  return get_root_path_unlocked(task_id);
}

std::int64_t foldertrees::get_root_folder_id(std::int32_t task_id, bool remote) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return 0;
  // Without a remote tree the local root's id is given even when the remote one was asked for. 0
  // means there is no task or no tree.
  FolderInfoCustom* root = remote && e->remote_tree ? e->remote_tree.get() : e->local_tree.get();
  return root ? root->id : 0;
}

bool foldertrees::contains_file(std::int32_t task_id, std::int64_t file_id, bool local) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  return e && file_by_id(*e, local, file_id);
}

bool foldertrees::contains_folder(std::int32_t task_id, std::int64_t folder_id, bool local) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  return e && folder_by_id(*e, local, folder_id);
}

std::int64_t foldertrees::get_file_parent_id(std::int32_t task_id, std::int64_t file_id, bool local) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return 0;
  FileInfoCustom* f = file_by_id(*e, local, file_id);
  // The id comes from the parent link and not from the stored `parent_id`. 0 stands for an unknown
  // task, an unknown file or a file without a parent.
  return f && f->parent ? f->parent->id : 0;
}

std::int64_t foldertrees::get_folder_parent_id_unlocked(std::int32_t task_id, std::int64_t folder_id, bool local) {
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return 0;
  FolderInfoCustom* f = folder_by_id(*e, local, folder_id);
  // The task root has no parent and gives 0, the same answer as for an unknown folder.
  return f && f->parent ? f->parent->id : 0;
}

std::int64_t foldertrees::get_folder_parent_id(std::int32_t task_id, std::int64_t folder_id, bool local) {
  std::lock_guard<std::mutex> g(mutex_);
  return get_folder_parent_id_unlocked(task_id, folder_id, local);
}

std::string foldertrees::get_file_path(std::int32_t task_id, std::int64_t file_id, bool local) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {};
  FileInfoCustom* f = file_by_id(*e, local, file_id);
  // For a file of the remote tree this is the place it has below the local root, whether or not it
  // exists on disk.
  return f ? full_path_of(*e, f) : std::string();
}

std::string foldertrees::get_local_folder_path(std::int32_t task_id, std::int64_t folder_id) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {};
  FolderInfoCustom* f = local_folder_by_id(*e, folder_id);
  return f ? full_path_of(*e, f) : std::string();
}

bool foldertrees::find_node_by_path(std::int32_t task_id, const std::string& path, TreeIndex tree, nodecopy& out) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  std::vector<std::string> parts;
  if (!e || !components_of(*e, path, parts)) return false;
  // Looks for files only, so a path that names a folder gives false. On false `out` keeps what it
  // held.
  BaseFileInfo* node = walk(e, parts, tree, false);
  if (!node) return false;
  // Copied while the lock is held; afterwards the node may be renamed, moved or freed.
  copy_node(*e, node, out);
  return true;
}

bool foldertrees::find_folder_by_path(std::int32_t task_id, const std::string& path, TreeIndex tree, nodecopy& out) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  BaseFileInfo* node = e ? folder_at(e, path, tree) : nullptr;
  if (!node) return false;
  copy_node(*e, node, out);
  return true;
}

bool foldertrees::find_folder_with_total_size(std::int32_t task_id, const std::string& path, TreeIndex tree,
                                              nodecopy& out) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  // The cast holds because `folder_at` asks `walk` for a folder, which returns only folder nodes
  // or null.
  auto* node = static_cast<FolderInfoCustom*>(e ? folder_at(e, path, tree) : nullptr);
  if (!node) return false;
  copy_node(*e, node, out);
  // Set after `copy_node`, which resets `out` and fills the size only for files.
  out.size = total_size(node);
  return true;
}

// Copies the nodes below the root, the root itself not included. A folder is copied when its
// parent is visited, before its own children, so a caller that rebuilds the tree meets each parent
// first. An unknown task or an absent tree gives an empty list.
std::vector<nodecopy> foldertrees::copy_nodes(std::int32_t task_id, TreeIndex tree) {
  std::vector<nodecopy> out;
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  FolderInfoCustom* top = e ? root_of(e, tree == LocalTreeIndex) : nullptr;
  if (!top) return out;
  std::vector<const FolderInfoCustom*> pending{top};
  while (!pending.empty()) {
    const FolderInfoCustom* folder = pending.back();
    pending.pop_back();
    for (const FileInfoCustom* f : folder->files) {
      if (!f) continue;
      out.emplace_back();
      copy_node(*e, f, out.back());
    }
    for (const FolderInfoCustom* sub : folder->folders) {
      if (!sub) continue;
      out.emplace_back();
      copy_node(*e, sub, out.back());
      pending.push_back(sub);
    }
  }
  return out;
}

bool foldertrees::set_folder_dates(std::int32_t task_id, const std::string& path, TreeIndex tree,
                                   const QDateTime& creation, const datetimevalue& modification) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  BaseFileInfo* node = e ? folder_at(e, path, tree) : nullptr;
  if (!node) return false;
  // The maps do not depend on dates, so the node can be changed in place.
  node->creation = creation;
  node->modification = modification;
  return true;
}

// Gives the id of the folder or file a path names, or 0 when there is none. For "a/b", "a" must be
// a folder; "b" is then tried as a folder if `folders` is set and after that as a file if `files`
// is set. With both set, a folder wins over a file of the same name.
std::int64_t foldertrees::get_id_by_path_unlocked(std::int32_t task_id, const std::string& path, bool files,
                                                  bool folders, TreeIndex tree) {
  if (!files && !folders) return 0;
  folderlists* e = find_entry_unlocked(task_id);
  std::vector<std::string> parts;
  if (!e || !components_of(*e, path, parts)) return 0;
  const bool local = tree == LocalTreeIndex;
  FolderInfoCustom* at = root_of(e, local);
  if (!at) return 0;
  // The root path gives the root's id even when only files were asked for.
  if (parts.empty()) return at->id;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    FolderInfoCustom* sub =
        local ? folder_by_name(*e, true, at, name, false) : remote_folder_by_local_name(*e, at, name);
    if (i + 1 < parts.size()) {
      if (!sub) return 0;
      at = sub;
      continue;
    }
    if (folders && sub) return sub->id;
    if (files) {
      FileInfoCustom* f = local ? file_by_name(*e, true, at, name, false) : remote_file_by_local_name(*e, at, name);
      return f ? f->id : 0;
    }
  }
  return 0;
}

std::int64_t foldertrees::get_id_by_path(std::int32_t task_id, const std::string& path, bool files, bool folders,
                                         TreeIndex tree) {
  std::lock_guard<std::mutex> g(mutex_);
  return get_id_by_path_unlocked(task_id, path, files, folders, tree);
}

// Status 0 means the file was found, with its hash in the result's second field; 1 means that
// nothing was found or the path is the root or outside it; 2 means that the path names a folder.
folderoperationresult foldertrees::get_file_hash_by_path(std::int32_t task_id, const std::string& path, bool remote) {
  std::lock_guard<std::mutex> g(mutex_);
  folderoperationresult r{1, {}};
  folderlists* e = find_entry_unlocked(task_id);
  std::vector<std::string> parts;
  if (!e || !components_of(*e, path, parts) || parts.empty()) return r;
  FolderInfoCustom* at = root_of(e, !remote);
  if (!at) return r;
  const auto folder_named = [&](FolderInfoCustom* in, const std::string& name) {
    return remote ? remote_folder_by_local_name(*e, in, name) : folder_by_name(*e, true, in, name, false);
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (i + 1 < parts.size()) {
      at = folder_named(at, name);
      if (!at) return r;
      continue;
    }
    FileInfoCustom* f = remote ? remote_file_by_local_name(*e, at, name) : file_by_name(*e, true, at, name, false);
    // The file is tried before the folder, so with both under one name the result is the file's
    // hash.
    if (f) return {0, f->hash};
    if (folder_named(at, name)) return {2, {}};
  }
  return r;
}

std::vector<std::string> foldertrees::find_local_files_by_hash(std::int32_t task_id, const std::string& md5) {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> out;
  folderlists* e = find_entry_unlocked(task_id);
  // Searches the local tree only. An unknown task or hash gives an empty list.
  if (e && e->local_tree) files_with_hash(*e, e->local_tree.get(), md5, out);
  return out;
}

// Compares the maps with the trees in both directions and returns a line per difference. An empty
// list means that they agree or that the task is unknown. It walks both trees several times under
// the lock, so other lookups wait meanwhile.
std::vector<std::string> foldertrees::index_faults(std::int32_t task_id) {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> out;
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return out;
  for (bool local : {true, false}) {
    const std::string side = local ? "local " : "remote ";
    std::set<std::pair<std::int64_t, const void*>> files, folders;
    if (FolderInfoCustom* root = root_of(e, local))
      each_folder(root, [&](FolderInfoCustom* at) {
        // Skips id 0 as `add_id` does; otherwise every such node would be reported as not indexed.
        if (at->id != 0) folders.emplace(at->id, at);
        for (FileInfoCustom* f : at->files)
          if (f && f->id != 0) files.emplace(f->id, f);
      });
    // Only the ids of what the index holds wrongly are named: its node may be gone.
    auto compare = [&](const auto& index, const auto& walked, const std::string& kind) {
      // The set merges equal entries, so a node indexed twice under one id shows only in the size
      // check at the end.
      std::set<std::pair<std::int64_t, const void*>> held;
      for (const auto& [id, node] : index) held.emplace(id, node);
      for (const auto& [id, node] : walked)
        if (!held.count({id, node})) out.push_back(side + kind + " " + std::to_string(id) + " is not indexed");
      for (const auto& [id, node] : held)
        if (!walked.count({id, node})) out.push_back(side + kind + " " + std::to_string(id) + " is indexed but not in the tree");
      if (held.size() != index.size()) out.push_back(side + kind + " index holds a node twice");
    };
    compare(e->ids(local).files, files, "file");
    compare(e->ids(local).folders, folders, "folder");

    // By name: every child of every folder under its folder and its name as it is now.
    using named = std::tuple<const void*, std::size_t, const void*>;
    // The key repeats what the name map stores: holder, name hash and node. The path is kept for
    // the message only. A name changed from "a" to "b" without `rename_node` gives two lines: the
    // entry for "b" is absent, and the one for "a" is out of date.
    std::map<named, std::string> files_named, folders_named;
    if (FolderInfoCustom* root = root_of(e, local))
      each_folder(root, [&](FolderInfoCustom* at) {
        // The root is not collected, as it has no holder and so no name entry.
        for (FolderInfoCustom* sub : at->folders)
          if (sub) folders_named.emplace(named{at, name_hash(sub->name), sub}, full_path_of(*e, sub));
        for (FileInfoCustom* f : at->files)
          if (f) files_named.emplace(named{at, name_hash(f->name), f}, full_path_of(*e, f));
      });
    auto compare_names = [&](const auto& index, const std::map<named, std::string>& walked, const std::string& kind) {
      std::set<named> held;
      for (const auto& [key, node] : index) held.emplace(key.folder, key.hash, node);
      for (const auto& [key, path] : walked)
        if (!held.count(key)) out.push_back(side + kind + " " + path + " is not indexed by its name in its folder");
      for (const named& key : held)
        if (!walked.count(key)) out.push_back(side + kind + " index by name holds a node under a folder or name it no longer has");
      if (held.size() != index.size()) out.push_back(side + kind + " index by name holds a node twice");
    };
    compare_names(e->ids(local).file_names, files_named, "file");
    compare_names(e->ids(local).folder_names, folders_named, "folder");
  }
  return out;
}

// ---- the lower libraries' entry ----
// In fs/tasktrees.h a tree number 1 is the local tree and any other the remote one.

namespace {
TreeIndex index_of(int tree) { return tree == folderlistsmanager::local_tree ? LocalTreeIndex : RemoteTreeIndex; }

// What a record copy for the lower libraries takes of a node copy, files and folders alike.
void fill_record(const nodecopy& c, BaseFileInfo& f) {
  // Copies the fields that both kinds share. The parent link is left alone, so the record stands
  // apart from the tree and can be kept after the lock is released.
  f.name = c.name;
  f.id = c.id;
  f.parent_id = c.parent_id;
  f.local_path = QString::fromStdString(c.full_path);
  f.modification = c.modification;
  f.creation = c.creation;
}

// The registry as the lower libraries reach it; each call finds the registry when it runs.
class EngineTaskTrees final : public TaskTrees {
 public:
  std::string get_root_path(int task) override { return foldertrees::get_instance()->get_root_path(task); }
  // Runs while the caller holds `mutex_`. `get_instance` locks only `instance_mutex`, so it does
  // not collide with that lock.
  std::string get_root_path_unlocked(int task) override {
    return foldertrees::get_instance()->get_root_path_unlocked(task);
  }
  qint64 get_id_by_path_unlocked(int task, const std::string& path, bool file, bool folder, int tree) override {
    return foldertrees::get_instance()->get_id_by_path_unlocked(task, path, file, folder, index_of(tree));
  }
  qint64 get_folder_parent_id_unlocked(int task, qint64 id, int tree) override {
    return foldertrees::get_instance()->get_folder_parent_id_unlocked(task, id, tree == folderlistsmanager::local_tree);
  }
  void remove_local_file(int task, quint64 id) override {
    foldertrees::get_instance()->remove_local_file(task, static_cast<std::int64_t>(id), DiskKeep);
  }
  bool remove_remote_file(int task, quint64 id) override {
    return foldertrees::get_instance()->remove_remote_file(task, static_cast<std::int64_t>(id));
  }
  void remove_local_folder(int task, quint64 id) override {
    foldertrees::get_instance()->remove_local_folder(task, static_cast<std::int64_t>(id), DiskKeep);
  }
  void remove_remote_folder(int task, quint64 id) override {
    foldertrees::get_instance()->remove_remote_folder(task, static_cast<std::int64_t>(id));
  }
  void remove_local_path(int task, const std::string& path) override {
    foldertrees::get_instance()->remove_local_path(task, path, DiskKeep);
  }
  int delete_remote_path(int task, const std::string& path, apifunctions* client) override {
    return static_cast<int>(foldertrees::get_instance()->delete_remote_path(task, path, client, true).status);
  }
  std::pair<int, std::string> get_file_hash_by_path(int task, const std::string& path, bool remote) override {
    folderoperationresult r = foldertrees::get_instance()->get_file_hash_by_path(task, path, remote);
    // The second field carries the file's hash here, although it is called `path`.
    return std::make_pair(static_cast<int>(r.status), r.path);
  }
  qint64 get_id_by_path(int task, const std::string& path, bool file, bool folder, int tree) override {
    return foldertrees::get_instance()->get_id_by_path(task, path, file, folder, index_of(tree));
  }
  qint64 get_root_folder_id(int task, bool remote) override {
    return foldertrees::get_instance()->get_root_folder_id(task, remote);
  }
  std::vector<std::string> find_local_files_by_hash(int task, const std::string& md5) override {
    return foldertrees::get_instance()->find_local_files_by_hash(task, md5);
  }
  std::unique_ptr<BaseFileInfo> find_node_by_path(int task, const std::string& path, int tree) override {
    nodecopy c;
    // The lock is held only inside this call; the record below is built from the copy and belongs
    // to the caller.
    if (!foldertrees::get_instance()->find_node_by_path(task, path, index_of(tree), c)) return nullptr;
    auto f = std::make_unique<FileInfoCustom>();
    fill_record(c, *f);
    f->guid = c.guid;
    f->size = c.size;
    f->hash = c.hash;
    return f;
  }
  std::unique_ptr<FolderInfoCustom> find_folder_by_path(int task, const std::string& path, int tree) override {
    nodecopy c;
    // Unlike the file version above, this sums the whole subtree for the record's size, so its
    // cost grows with the folder.
    if (!foldertrees::get_instance()->find_folder_with_total_size(task, path, index_of(tree), c)) return nullptr;
    auto f = std::make_unique<FolderInfoCustom>();
    fill_record(c, *f);
    f->flags = c.flags;
    f->size = c.size;
    f->sync_type = c.sync_type;
    return f;
  }
  std::string find_normalization_variant_name(int task, qint64 folder, const std::string& name) override {
    return foldertrees::get_instance()->find_normalization_variant_name(task, folder, name);
  }
  std::string get_local_folder_path(int task, qint64 folder) override {
    return foldertrees::get_instance()->get_local_folder_path(task, folder);
  }
  bool has_normalization_conflict(int task, const std::string& path) override {
    return foldertrees::get_instance()->has_normalization_conflict(task, path);
  }
  void add_remote_file_to_lists(int task, const std::string& path, const FileInfoCustom& file, apifunctions* client,
                                const boost::posix_time::ptime& content_time) override {
    foldertrees::get_instance()->add_remote_file_to_lists(task, path, file, client, content_time);
  }
};
}  // namespace

TaskTrees& foldertrees::task_trees() {
  // Never deleted, and it keeps no pointer to the registry, so the reference stays valid across
  // `drop_instance`.
  static EngineTaskTrees* const trees = new EngineTaskTrees();
  return *trees;
}

