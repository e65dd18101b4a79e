#pragma once
// "dltoroot": files lying directly in a remote root folder whose content (by hash) also lies
// deeper in the same tree, downloaded to the wrong place; reported, and with "fix" deleted
// for good.
#include <memory>
#include <string>
#include <vector>

#include "remotetreeprocedure.h"

class dl_to_root_deleter : public remote_tree_procedure {
 public:
  // The first file of the folder's tree with that hash: a folder's own files in list order
  // before its subfolders in list order; null when none.
  static FileInfoCustom* find_by_hash(const std::string& hash, FolderInfoCustom& folder);

 protected:
  void walk(FolderInfoCustom& root, bool fix) override;

 private:
  // The root folder's own files, taken out of the listed tree so that only deeper files are
  // searched.
  std::vector<std::unique_ptr<FileInfoCustom>> root_files;
};
