/*
 * Rewrites the local rights entries from a folder upwards. The path first selects the sync task
 * whose root contains it, then the remote tree supplies the folder's id, and the climb ends when
 * an id is 0. Without a matching task or a known id no rights are touched.
 */
#include "fs/rightsrepair.h"

#include "fs/fileinfo.h"
#include "fs/folderlistsmanager.h"
#include "fs/ntfsrights.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "store/configurationmanager.h"

namespace fenwa::ntfs {

void resolve_w0m0d0(const std::string& folder) {
  log_debug(QStringLiteral("[FSR] Resolution des problemes de W0M0D0"));
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  auto* trees = folderlistsmanager::get_instance();
  int task_id = 0;
  bool found = false;
  for (const auto& task : config.tasks) {
    const std::string root = trees->get_root_path_unlocked(task.id);
    if (!root.empty() && genericfilesystem::is_inside(root, folder, true)) {
      task_id = task.id;
      found = true;
      break;
    }
  }
  if (!found) {
    log_debug(QStringLiteral("[FSR] Le dossier n'a pas pu etre associ a une tache de synchro"));
    return;
  }
  // The remote tree (selector 0) knows the platform's id of each folder it holds.
  qint64 id = trees->get_id_by_path_unlocked(task_id, folder, false, true, 0);
  std::string current = folder;
  // id and current must climb together: apply_distant_rights gets the platform's id from info and
  // the local folder from current. Cleaning comes first, so the old entries are gone before new
  // ones are written.
  while (id != 0) {
    clean_folder_rights(current);
    FolderInfoCustom info;
    info.id = id;
    apply_distant_rights(current, &info);
    id = trees->get_folder_parent_id_unlocked(task_id, id, 0);
    current = genericfilesystem::parent_path(current);
  }
}

}  // namespace fenwa::ntfs
