/*
 * Looks for files of the root folder that also exist deeper in the tree. The walk first moves the
 * root's own files into root_files, then searches what is left of the tree for each one's hash. It
 * is always the root file that is deleted, never the deeper one.
 */
#include "dltorootdeleter.h"

#include "procedurelog.h"
#include "trees/foldersmanip.h"

using namespace procedures;

FileInfoCustom* dl_to_root_deleter::find_by_hash(const std::string& hash, FolderInfoCustom& folder) {
  for (FileInfoCustom* f : folder.files)
    if (f && f->hash == hash) return f;
  for (FolderInfoCustom* sub : folder.folders) {
    if (!sub) continue;
    if (FileInfoCustom* f = find_by_hash(hash, *sub)) return f;
  }
  return nullptr;
}

void dl_to_root_deleter::walk(FolderInfoCustom& root, bool fix) {
  for (FileInfoCustom* f : root.files)
    if (f) root_files.emplace_back(f);
  // Were the files still listed here, each one would find itself by its own hash.
  root.files.clear();

  std::uint32_t found = 0;
  for (const auto& file : root_files) {
    // An empty hash would match any other file that has none.
    if (file->hash.empty()) continue;
    const FileInfoCustom* deeper = find_by_hash(file->hash, root);
    if (!deeper) continue;
    log_key(debug, "CV2_DL_TO_ROOT_DELETER_FOUND", id_text(file->id), id_text(deeper->id),
            foldersmanip::get_path(file.get(), 1), foldersmanip::get_path(deeper, 1));
    ++found;
    if (fix) client.delete_file(file->id, false);
  }
  log_key(debug, "CV2_DL_TO_ROOT_DELETER_STATS", std::to_string(found), std::to_string(root_files.size()));
  // The tree goes after the walk: the kept files must not point into it.
  for (const auto& file : root_files) file->parent = nullptr;
}
