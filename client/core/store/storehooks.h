#pragma once
// Services of the sync engine that the store calls. That library sits above this one and
// installs the hooks when it starts; tests install their own.
#include <functional>
#include <string>

class FileInfoCustom;
class FolderInfoCustom;

namespace hooks {

struct foldersmanip {
  // The first file of the folder named `name` (byte for byte; with `nfc`, by NFC form), or with
  // `recursive` the first match in the subfolders in turn; the record stays the folder's.
  using GetFileByName = std::function<FileInfoCustom*(FolderInfoCustom* folder,
                                                      const std::string& name, bool recursive,
                                                      bool nfc)>;
  // The same for subfolders.
  using GetFolderByName = std::function<FolderInfoCustom*(FolderInfoCustom* folder,
                                                          const std::string& name, bool recursive,
                                                          bool nfc)>;
  static void install_get_file_by_name(GetFileByName fn);
  static void install_get_folder_by_name(GetFolderByName fn);
  // Not installed: none.
  static FileInfoCustom* get_file_by_name(FolderInfoCustom* folder, const std::string& name,
                                          bool recursive, bool nfc);
  static FolderInfoCustom* get_folder_by_name(FolderInfoCustom* folder, const std::string& name,
                                              bool recursive, bool nfc);
};

}  // namespace hooks
