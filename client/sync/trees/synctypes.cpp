// Folder sync types: their text, the pseudo folder ids, the overlay state they give, and their
// changes in the store and in both trees.
#include <QDir>
#include <QStringList>

#include "trees/foldertrees.h"
#include "runtime/applogger.h"
#include "runtime/overlaystates.h"
#include "store/cachemanager.h"

// The widest match wins: 7 is tested before 3 and 3 before 1, so 5 gives "PlaceHolder" with its
// bit 4 left unsaid. 0x13 gives "Virtual|Partial".
std::string sync_type_text(std::int32_t sync_type) {
  QStringList words;
  if (sync_type & 0x10) words << QStringLiteral("Virtual");
  if ((sync_type & 7) == 7) {
    words << QStringLiteral("Full");
  } else if ((sync_type & 3) == 3) {
    words << QStringLiteral("Partial");
  } else if (sync_type & 1) {
    words << QStringLiteral("PlaceHolder");
  } else if (sync_type == 0) {
    words << QStringLiteral("NoSYnc");
  } else {
    // Here bit 1 is clear and the value is not zero: 6 gives "Folders|Files", and 0x10 alone adds
    // nothing after "Virtual".
    if (sync_type & 2) words << QStringLiteral("Folders");
    if (sync_type & 4) words << QStringLiteral("Files");
  }
  return words.join(QLatin1Char('|')).toStdString();
}

std::string folder_id_text(std::int64_t folder_id) {
  switch (folder_id) {
    case 0: return "ERROR";
    case -1: return "ROOT";
    case -2: return "SHARED";
    case -3: return "COMPANY";
    default: return std::to_string(folder_id);
  }
}

bool is_shared_or_company_root_id(std::int64_t folder_id) { return folder_id == -2 || folder_id == -3; }

// Bits 1 and 2 alone decide: 3 and 7 give 1, 1 and 5 give 5, and without bit 1 the result is 6,
// whatever else is set.
int overlay_state_for_sync_type(std::int32_t sync_type) {
  if ((sync_type & 3) == 3) return 1;
  if (sync_type & 1) return 5;
  return 6;
}

int overlay_state_for_path(std::int32_t task_id, const std::string& path) {
  return overlay_state_for_qpath(task_id, QString::fromStdString(path));
}

int overlay_state_for_qpath(std::int32_t task_id, const QString& path) {
  return overlay_state_for_sync_type(cachemanager::getInstance()->getFolderSyncType(task_id, path) & 0xFF);
}

int overlay_state_for_folder(std::int32_t task_id, std::int64_t folder_id) {
  return overlay_state_for_sync_type(cachemanager::getInstance()->getFolderSyncType(task_id, folder_id) & 0xFF);
}

void update_overlay_from_sync_type(std::int32_t task_id, std::int64_t folder_id, const std::string& path,
                                   std::int32_t sync_type) {
  const std::string where = path.empty() ? foldertrees::get_instance()->get_local_folder_path(task_id, folder_id) : path;
  // A type of 0 means the stored one is read, so passing 0 cannot by itself force state 6.
  if (sync_type == 0) sync_type = cachemanager::getInstance()->getFolderSyncType(task_id, folder_id);
  const int state = overlay_state_for_sync_type(sync_type);
  // State 6 is logged as an error but still set below.
  if (state == 6)
    log_info(QStringLiteral("erreur overlay : '%1' sync type=%2").arg(QString::fromStdString(where)).arg(sync_type));
  overlay_states::setSyncState(task_id, where, state, true);
}

void enable_folder_sync_type_everywhere(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits) {
  // The store gets the address of the local copy, so both trees receive whatever value it leaves
  // in `bits`; the caller's own is untouched.
  cachemanager::getInstance()->enableFolderSyncType(task_id, folder_id, &bits);
  foldertrees::get_instance()->change_sync_type_both(task_id, folder_id, bits, true);
}

void disable_folder_sync_type_everywhere(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits) {
  cachemanager::getInstance()->disableFolderSyncType(task_id, folder_id, &bits);
  foldertrees::get_instance()->change_sync_type_both(task_id, folder_id, bits, false);
}

// Works from the leaves up, overwriting `size` in each subfolder before its parent adds it: files
// of 10 and 20 beside a subfolder holding 5 give 35. Null entries are skipped.
void compute_folder_size(FolderInfoCustom& folder) {
  std::uint64_t total = 0;
  for (FolderInfoCustom* sub : folder.folders) {
    if (!sub) continue;
    compute_folder_size(*sub);
    total += sub->size;
  }
  for (FileInfoCustom* f : folder.files)
    if (f) total += f->size;
  folder.size = total;
}

void set_local_path_under(FileInfoCustom& file, const QString& folder) {
  // A name that is already absolute is kept as it is, without `folder`.
  file.local_path = QDir(folder).absoluteFilePath(QString::fromStdString(file.name));
}
