#pragma once
// "junkfiles": the files and folders desktop systems leave behind (thumbnail caches, folder
// view settings, trash, index and event-log folders) in one remote folder tree; reported, and
// with "fix" deleted as the client's trash setting says.
#include <string>

#include "remotetreeprocedure.h"

// Whole names, case-sensitive.
bool is_junk_file_name(const std::string& name);
bool is_junk_folder_name(const std::string& name);

class junk_files_deleter : public remote_tree_procedure {
 protected:
  void walk(FolderInfoCustom& root, bool fix) override { scan_folder(root, fix); }

 private:
  // The folder's junk files, then its subfolders in list order: a junk folder is reported
  // as a whole, any other is walked.
  void scan_folder(FolderInfoCustom& folder, bool fix);
};
