/*
 * Searches and edits folder trees by following the nodes' own lists, without an index. The id and
 * name searches look at the given folder first and then go down one subfolder at a time, so among
 * duplicates the list order decides. `remove_file` and `remove_folder` share `remove_node`.
 * Pointers returned by the searches still belong to the tree and are valid only as long as their
 * node.
 */
#include "trees/foldersmanip.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "runtime/applogger.h"
#include "runtime/conversions.h"

namespace foldersmanip {
namespace {

bool name_matches(const std::string& stored, const std::string& name, bool nfc) {
  return nfc ? nfc_name_matches(stored, name) : stored == name;
}

// Erases before it deletes, so the list never holds a freed node. With `destroy` false the caller
// is left to own the node.
template <class Node>
bool remove_node(std::vector<Node*>& list, Node* node, bool destroy) {
  auto it = std::find(list.begin(), list.end(), node);
  if (it == list.end()) return false;
  list.erase(it);
  if (destroy)
    delete node;
  else
    node->parent = nullptr;
  return true;
}

}  // namespace

bool nfc_name_matches(const std::string& stored, const std::string& nfc_name) {
  // ASCII is its own normal form: compared as it is, without a normalised copy per name.
  if (is_ascii(stored)) return stored == nfc_name;
  // Only the stored side is normalised; `nfc_name` must already be in NFC.
  return normalize_nfc_utf8(stored) == nfc_name;
}

std::string get_path(const BaseFileInfo* node, int levels) {
  std::vector<const std::string*> names;
  for (const BaseFileInfo* n = node; n; n = n->parent) names.push_back(&n->name);
  std::string out;
  // The names were collected from the node upwards, so the loop runs backwards. For /r/a/b with
  // `levels` 1, three names leave `keep` at 2, and indexes 1 and 0 give "/a/b". A negative
  // `levels` counts as 0.
  const int keep = static_cast<int>(names.size()) - qMax(0, levels);
  for (int i = keep - 1; i >= 0; --i) out += "/" + *names[static_cast<std::size_t>(i)];
  return out;
}

FileInfoCustom* get_file_by_id(FolderInfoCustom* folder, std::int64_t id, bool recursive) {
  if (!folder) {
    log_info("[API] foldersmanip::get_file_by_id : Root folder invalide");
    return nullptr;
  }
  for (FileInfoCustom* f : folder->files)
    if (f && f->id == id) return f;
  if (!recursive) return nullptr;
  for (FolderInfoCustom* sub : folder->folders) {
    if (!sub) continue;
    if (FileInfoCustom* f = get_file_by_id(sub, id, true)) return f;
  }
  return nullptr;
}

FolderInfoCustom* get_folder_by_id(FolderInfoCustom* folder, std::int64_t id, bool recursive) {
  if (!folder) {
    log_info("[API] foldersmanip::get_folder_by_id : Root folder invalide");
    return nullptr;
  }
  if (folder->id == id) return folder;
  // The direct subfolders are checked before any descent, so a near match wins over a deeper one
  // in an earlier subfolder.
  for (FolderInfoCustom* sub : folder->folders)
    if (sub && sub->id == id) return sub;
  if (!recursive) return nullptr;
  for (FolderInfoCustom* sub : folder->folders) {
    if (!sub) continue;
    if (FolderInfoCustom* f = get_folder_by_id(sub, id, true)) return f;
  }
  return nullptr;
}

FileInfoCustom* get_file_by_name(FolderInfoCustom* folder, const std::string& name, bool recursive,
                                 bool nfc) {
  // A null folder gives null without the log line the other searches write.
  if (!folder) return nullptr;
  for (FileInfoCustom* f : folder->files)
    if (f && name_matches(f->name, name, nfc)) return f;
  if (!recursive) return nullptr;
  for (FolderInfoCustom* sub : folder->folders) {
    if (!sub) continue;
    if (FileInfoCustom* f = get_file_by_name(sub, name, true, nfc)) return f;
  }
  return nullptr;
}

FolderInfoCustom* get_folder_by_name(FolderInfoCustom* folder, const std::string& name,
                                     bool recursive, bool nfc) {
  if (!folder) {
    log_info("[API] foldersmanip::get_folder_by_name : Root folder invalide");
    return nullptr;
  }
  for (FolderInfoCustom* sub : folder->folders)
    if (sub && name_matches(sub->name, name, nfc)) return sub;
  if (!recursive) return nullptr;
  for (FolderInfoCustom* sub : folder->folders) {
    if (!sub) continue;
    if (FolderInfoCustom* f = get_folder_by_name(sub, name, true, nfc)) return f;
  }
  return nullptr;
}

bool remove_file(FolderInfoCustom* folder, FileInfoCustom* file, bool destroy) {
  if (!folder || !file) return true;
  return remove_node(folder->files, file, destroy);
}

bool remove_folder(FolderInfoCustom* folder, FolderInfoCustom* subfolder, bool destroy) {
  if (!folder || !subfolder) return true;
  return remove_node(folder->folders, subfolder, destroy);
}

std::size_t count_files(const FolderInfoCustom* folder) {
  if (!folder) return 0;
  std::size_t n = 0;
  for (const FileInfoCustom* f : folder->files)
    if (f) ++n;
  // A null subfolder goes through the recursion, which counts it as 0.
  for (const FolderInfoCustom* sub : folder->folders) n += count_files(sub);
  return n;
}

bool is_last_path_component(boost::filesystem::path::const_iterator it,
                            const boost::filesystem::path& path) {
  // The end iterator must not be advanced, so it is answered before `std::next`.
  if (it == path.end()) return false;
  return std::next(it) == path.end();
}

TreeNameLookup& name_lookup() {
  // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
  static TreeNameLookup* const lookup = new TreeNameLookup();
  return *lookup;
}

}  // namespace foldersmanip
