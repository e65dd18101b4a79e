#pragma once
// What the store's clean-up of an old database asks of the sync engine above it: a folder's
// file or subfolder found by name in the engine's folder trees. The program's start-up hands
// the engine's (folder_names::use); tests hand their own.
#include <string>

class FileInfoCustom;
class FolderInfoCustom;

class FolderNameLookup {
 public:
  virtual ~FolderNameLookup() = default;
  // The first file of the folder named `name` (byte for byte; with `nfc`, by NFC form), or with
  // `recursive` the first match in the subfolders in turn; the record stays the folder's.
  virtual FileInfoCustom* fileByName(FolderInfoCustom* folder, const std::string& name, bool recursive,
                                     bool nfc) = 0;
  // The same for subfolders.
  virtual FolderInfoCustom* folderByName(FolderInfoCustom* folder, const std::string& name, bool recursive,
                                         bool nfc) = 0;
};

namespace folder_names {
// Handed once for the process (it outlives every store); a missing one is refused
// (std::invalid_argument). Before it is handed, a clean-up finds no match and keeps none of
// the duplicates.
void use(FolderNameLookup* lookup);
// Null before it is handed.
FolderNameLookup* handed();
}  // namespace folder_names
