/*
 * Walks the remote tree depth first, comparing names with two fixed lists, and reports or deletes
 * what matches. The starting folder's own name is not tested, so it is walked whatever it is
 * called.
 */
#include "junkfilesdeleter.h"

#include "procedurelog.h"
#include "trees/foldersmanip.h"

using namespace procedures;

bool is_junk_file_name(const std::string& name) { return name == ".DS_Store" || name == "Thumbs.db"; }

bool is_junk_folder_name(const std::string& name) {
  return name == ".Trash" || name == ".Spotlight-V100" || name == ".Trashes" || name == ".fseventsd";
}

void junk_files_deleter::scan_folder(FolderInfoCustom& folder, bool fix) {
  for (FileInfoCustom* f : folder.files) {
    if (!f || !is_junk_file_name(f->name)) continue;
    log_key(debug, "CV2_JUNK_FILES_DELETER_FILE_FOUND", foldersmanip::get_path(f, 1));
    if (fix) client.delete_file(f->id);
  }
  for (FolderInfoCustom* sub : folder.folders) {
    if (!sub) continue;
    if (!is_junk_folder_name(sub->name)) {
      scan_folder(*sub, fix);
      continue;
    }
    // Reported and deleted as one item; its contents are not visited, so they add no lines of
    // their own.
    log_key(debug, "CV2_JUNK_FILES_DELETER_FOLDER_FOUND", foldersmanip::get_path(sub, 1));
    if (fix) client.delete_folder(sub->id);
  }
}
