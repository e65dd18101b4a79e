#pragma once
// Lookups over the in-memory folder nodes of the folder trees. None takes a lock: the caller
// holds whatever guards the tree. Null entries of a node's lists are skipped.
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>

#include "fs/fileinfo.h"
#include "store/foldernames.h"

namespace foldersmanip {

// "/" and the names from the tree's root down to the node ("/r/a/b"), the `levels` top-most
// names left out: 1 gives the path below the task root ("/a/b"); nothing left gives "".
std::string get_path(const BaseFileInfo* node, int levels);

// The first file of the folder with that id, else with `recursive` the first one found in the
// subfolders, depth first in list order. A null folder logs and gives null.
FileInfoCustom* get_file_by_id(FolderInfoCustom* folder, std::int64_t id, bool recursive);
// The folder itself when its id matches, else the first direct subfolder with that id, else
// with `recursive` the first one found below each subfolder in turn.
FolderInfoCustom* get_folder_by_id(FolderInfoCustom* folder, std::int64_t id, bool recursive);
// Whether a stored name's NFC form is `nfc_name`.
bool nfc_name_matches(const std::string& stored, const std::string& nfc_name);
// The first file whose name equals `name` byte for byte (with `nfc`, the stored names are
// brought to NFC first), else with `recursive` searched in each subfolder in turn.
FileInfoCustom* get_file_by_name(FolderInfoCustom* folder, const std::string& name, bool recursive,
                                 bool nfc);
FolderInfoCustom* get_folder_by_name(FolderInfoCustom* folder, const std::string& name,
                                     bool recursive, bool nfc);

// Takes the node out of the folder's list, keeping the others' order; with `destroy` the node
// is deleted, else it loses its parent link. False when the node is not in the list; true
// when folder or node is null.
bool remove_file(FolderInfoCustom* folder, FileInfoCustom* file, bool destroy);
bool remove_folder(FolderInfoCustom* folder, FolderInfoCustom* subfolder, bool destroy);
// Files in the folder and every folder below it; 0 for null.
std::size_t count_files(const FolderInfoCustom* folder);

// True when `it` stands on the last component of `path`.
bool is_last_path_component(boost::filesystem::path::const_iterator it,
                            const boost::filesystem::path& path);

// The name lookups above, as the store asks for them.
class TreeNameLookup final : public FolderNameLookup {
 public:
  FileInfoCustom* fileByName(FolderInfoCustom* folder, const std::string& name, bool recursive, bool nfc) override {
    return get_file_by_name(folder, name, recursive, nfc);
  }
  FolderInfoCustom* folderByName(FolderInfoCustom* folder, const std::string& name, bool recursive,
                                 bool nfc) override {
    return get_folder_by_name(folder, name, recursive, nfc);
  }
};

// The one the engine hands the store; it lives as long as the process.
TreeNameLookup& name_lookup();

}  // namespace foldersmanip
