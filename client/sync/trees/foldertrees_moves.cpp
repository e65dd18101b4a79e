// Moves, renames and removals of the folder trees, with the disk and the platform following.
#include <boost/filesystem.hpp>

#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "trees/foldertrees_detail.h"
#include "events/pendingoperations.h"
#include "events/rawevents.h"
#include "api/apifunctions.h"
#include "fs/fileoperations.h"
#include "fs/namevalidator.h"
#include "fs/pathqueries.h"
#include "records/enginecommands.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"
#include "runtime/longpaths.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/errormanager.h"

using namespace foldertrees_detail;

namespace {

bool move_folder_by_id(folderlists* e, bool local, std::int64_t folder_id, std::int64_t new_parent_id) {
  FolderInfoCustom* folder = folder_by_id(*e, local, folder_id);
  if (!folder) return false;
  FolderInfoCustom* old_parent = folder_by_id(*e, local, folder->parent_id);
  FolderInfoCustom* new_parent = folder_by_id(*e, local, new_parent_id);
  if (!old_parent || !new_parent || old_parent == folder || new_parent == folder) return false;
  // Never below itself.
  for (FolderInfoCustom* up = new_parent; up; up = up->parent)
    if (up == folder) return false;
  if (!move_folder_node(*e, local, folder, old_parent, new_parent)) return false;
  folder->parent_id = new_parent_id;
  if (!cachemanager::getInstance()->updateFolder(folder, e->task_id, local)) {
    log_info(local ? "[DBG] Impossible de mettre a jour le nom du fichier local lors de son renommage dans folderscache.db"
                   : "[DBG] Impossible de mettre a jour le nom du fichier distant lors de son renommage dans folderscache.db");
    return false;
  }
  return true;
}

bool rename_folder_node(folderlists* e, bool local, std::int64_t folder_id, const std::string& name) {
  FolderInfoCustom* folder = folder_by_id(*e, local, folder_id);
  if (!folder) {
    log_info((local ? "[DBG] Impossible de trouver le dossier local pour renommage, dossier="
                    : "[DBG] Impossible de trouver le dossier distant pour renommage, dossier=") +
             std::to_string(folder_id));
    return false;
  }
  rename_node(*e, local, folder, name);
  if (!cachemanager::getInstance()->updateFolder(folder, e->task_id, local)) {
    log_info(local ? "[DBG] Impossible de mettre a jour le nom du fichier local lors de son renommage dans folderscache.db"
                   : "[DBG] Impossible de mettre a jour le nom du fichier distant lors de son renommage dans folderscache.db");
    return false;
  }
  return true;
}

// The place a platform name takes in a local folder: one element, inside the task root.
bool local_target(const folderlists& e, const std::string& folder, const std::string& name, std::string& out) {
  if (namevalidator::join_name(folder, name, out) && namevalidator::stays_inside(e.root_path, out)) return true;
  const std::string shown = folder + "/" + name;
  log_warning(QStringLiteral("[Evt] Nom distant invalide pour un chemin local : ") + QString::fromStdString(shown));
  error_manager::instance()->add_invalid_remote_name_error(shown, e.task_id);
  return false;
}

// A move never replaces what is already at its destination.
bool destination_taken(const std::string& from, const std::string& to) {
  if (!genericfilesystem::exists(to)) return false;
  log_warning(QStringLiteral("[Evt] Deplacement refuse, la destination existe deja : \"") + QString::fromStdString(from) +
              QStringLiteral("\" -> \"") + QString::fromStdString(to) + QStringLiteral("\""));
  return true;
}

const char* folder_answer_name(ApiResponse answer) {
  switch (answer) {
    case ApiResponse::ok: return "Ok";
    case ApiResponse::not_found: return "FolderNotFound";
    case ApiResponse::forbidden: return "PermissionDenied";
    case ApiResponse::payment_required: return "PaymentRequired";
    case ApiResponse::unauthorized: return "InvalidAccount";
    case ApiResponse::unknown_error: return "Unknown";
    default: return "";
  }
}

const char* file_answer_name(DeleteFileResult answer) {
  switch (answer) {
    case DeleteFileResult::NotFound: return "NotFound";
    case DeleteFileResult::Ok: return "Ok";
    case DeleteFileResult::Conflicted: return "Conflicted";
    case DeleteFileResult::PermissionDenied: return "PermissionDenied";
    case DeleteFileResult::PaymentRequired: return "PaymentRequired";
    case DeleteFileResult::InvalidAccount: return "InvalidAccount";
    default: return "Unknown";
  }
}

int status_of_record(ApiResponse answer) {
  if (answer == ApiResponse::not_found) return FolderOpRemoteNotFound;
  if (answer == ApiResponse::forbidden) return FolderOpRemoteForbidden;
  return FolderOpFailed;
}

// A deletion the disk (or the Trash) refused: the item stays where it is.
void log_kept(const std::string& path) {
  log_warning(QStringLiteral("[Evt] Suppression locale impossible, l'element reste en place : \"") +
              QString::fromStdString(path) + QStringLiteral("\""));
}

void drop_folder(folderlists* e, bool local, FolderInfoCustom* folder) {
  cachemanager::getInstance()->delete_folder(folder->id, e->task_id, local);
  if (folder->parent) drop_folder_node(*e, local, folder);
}

void drop_file(folderlists* e, bool local, FileInfoCustom* file) {
  cachemanager::getInstance()->delete_file(file->id, e->task_id, local);
  drop_file_node(*e, local, file);
}

// The file at a moved file's old place is another file of the platform's, at that name in that
// folder with the very content found here: one brought down there while the move waited, or one
// the trees lost to a power cut since. It is no change of the moved file made here. A file with
// the recorded size and date is the moved file as recorded, and costs no question.
bool another_platform_file_at(const std::string& old_path, const FileInfoCustom& local, const FileInfoCustom& remote,
                              const std::string& platform_hash, apifunctions* client) {
  boost::system::error_code ec;
  if (!remote.parent || !boost::filesystem::is_regular_file(boost::filesystem::symlink_status(old_path, ec)))
    return false;
  const boost::posix_time::ptime disk = genericfilesystem::last_write_time(old_path);
  datetimevalue recorded = local.modification;
  const boost::posix_time::ptime kept = recorded.time();
  if (genericfilesystem::file_size(old_path) == local.size && !disk.is_special() && !kept.is_special() &&
      (disk > kept ? disk - kept : kept - disk) <= boost::posix_time::seconds(1))
    return false;
  const std::string md5 = md5_file_hex(old_path);
  if (md5.empty() || md5 == local.hash || md5 == platform_hash) return false;
  const file_result there = client->get_file_by_path(remote.parent->id, remote.name);
  return there.first && there.first->id != remote.id && there.first->hash == md5;
}

}  // namespace

bool foldertrees::move_local_folder_node(std::int32_t task_id, std::int64_t folder_id, std::int64_t new_parent_id) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  return e && move_folder_by_id(e, true, folder_id, new_parent_id);
}

bool foldertrees::move_remote_folder_node(std::int32_t task_id, std::int64_t folder_id, std::int64_t new_parent_id) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  return e && e->remote_tree && move_folder_by_id(e, false, folder_id, new_parent_id);
}

bool foldertrees::move_remote_file_node(std::int32_t task_id, std::int64_t file_id, std::int64_t new_parent_id,
                                        const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e || !e->remote_tree || name.empty()) return false;
  FileInfoCustom* file = file_by_id(*e, false, file_id);
  FolderInfoCustom* to = folder_by_id(*e, false, new_parent_id);
  if (!file || !file->parent || !to) return false;
  FileInfoCustom* there = file_by_name(*e, false, to, name, false);
  if (there && there != file) return false;
  if (!move_file_node(*e, false, file, file->parent, to)) return false;
  file->parent_id = to->id;
  rename_node(*e, false, file, name);
  if (!cachemanager::getInstance()->updateFile(file, task_id, false)) {
    log_info("[DBG] Impossible de mettre a jour le fichier distant deplace dans folderscache.db");
    return false;
  }
  return true;
}

bool foldertrees::rename_local_folder(std::int32_t task_id, std::int64_t folder_id, const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  return e && rename_folder_node(e, true, folder_id, name);
}

bool foldertrees::rename_remote_folder(std::int32_t task_id, std::int64_t folder_id, const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  return e && rename_folder_node(e, false, folder_id, name);
}

folderoperationresult foldertrees::apply_remote_file_move(std::int32_t task_id, std::int64_t file_id,
                                                          std::int64_t new_parent_id, apifunctions* client,
                                                          std::unique_ptr<FileInfoCustom>* fetched,
                                                          bool moved_here_too) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {FolderOpNoTask, {}};
  FolderInfoCustom* remote_parent = folder_by_id(*e, false, new_parent_id);
  if (!remote_parent) return {FolderOpNewParentNotInRemote, {}};
  FileInfoCustom* remote = file_by_id(*e, false, file_id);
  FileInfoCustom* local = file_by_id(*e, true, file_id);
  if (!remote || !local) return {FolderOpNotInTree, {}};
  FolderInfoCustom* local_parent = local_folder_by_id(*e, new_parent_id);
  if (!local_parent || !client) return {FolderOpFailed, {}};
  file_result record = client->get_latest_file_infos(file_id, true);
  if (!record.first) return {status_of_record(record.second), {}};
  // An event that the file's later moves overtook (one tried again after them) names a folder
  // the file has left: the file goes where the platform has it, or stays in its folder while that
  // one is not here; the later move's own event follows.
  const std::int64_t now_in = record.first->parent_id;
  if (now_in > 0 && now_in != new_parent_id) {
    FolderInfoCustom* remote_now = folder_by_id(*e, false, now_in);
    FolderInfoCustom* local_now = remote_now ? local_folder_by_id(*e, now_in) : nullptr;
    remote_parent = local_now ? remote_now : remote->parent;
    local_parent = local_now ? local_now : local->parent;
    if (!remote_parent || !local_parent) return {FolderOpFailed, {}};
  }

  const std::string old_path = full_path_of(*e, local);
  std::string new_path;
  if (!local_target(*e, full_path_of(*e, local_parent), record.first->name, new_path))
    return {FolderOpInvalidLocalName, join_root(full_path_of(*e, local_parent), "/" + record.first->name)};
  bool in_place = false;
  bool old_place_taken = false;
  if (old_path != new_path) {
    if (check_path_length(new_path)) return {FolderOpPathTooLong, new_path};
    // A folder at the file's place is the user's, who replaced the file by it: no file of the
    // platform's to move there, as when the file is gone; the folder never follows the rename.
    if (genericfilesystem::is_directory(old_path)) return {FolderOpFailed, {}};
    // Another platform file at the old place stays there, as when the old place is empty: moved,
    // it would go up as the moved file's content and leave its own name empty for good.
    old_place_taken = another_platform_file_at(old_path, *local, *remote, record.first->hash, client);
    if (old_place_taken)
      log_info(QStringLiteral("[Evt] Un autre fichier de la plateforme occupe l'ancienne place, il y reste : \"") +
               QString::fromStdString(old_path) + QStringLiteral("\""));
    // The file stands at its new place already and its old place is empty: a move made here
    // before a power cut took its records back, told again by the feed. What stands there is
    // the file when it is a plain file no tree knows there, with content the file had (recorded
    // here, or the platform's), or whatever its content when the user's own move put it there:
    // set aside, it would be a copy nobody made.
    boost::system::error_code ec;
    std::string md5;
    const bool unknown_file_there =
        (old_place_taken || !genericfilesystem::exists(old_path)) &&
        boost::filesystem::is_regular_file(boost::filesystem::symlink_status(new_path, ec)) &&
        get_id_by_path_unlocked(task_id, new_path, true, true, LocalTreeIndex) == 0;
    if (unknown_file_there && !moved_here_too) md5 = md5_file_hex(new_path);
    in_place = (unknown_file_there && moved_here_too && !old_place_taken) ||
               (!md5.empty() && (md5 == local->hash || md5 == record.first->hash));
    if (in_place)
      log_info(QStringLiteral("[Evt] Fichier deja a sa nouvelle place, rien a deplacer : \"") +
               QString::fromStdString(old_path) + QStringLiteral("\" -> \"") + QString::fromStdString(new_path) +
               QStringLiteral("\""));
    if (!in_place && destination_taken(old_path, new_path)) return {FolderOpDestinationTaken, new_path};
  }
  if (old_path != new_path && !in_place && !old_place_taken) {
    // The engine's own move: the watcher's echo of it is dropped.
    auto* store = raweventqueues::get_instance();
    auto source = std::make_unique<rawlocalevent>(old_path, RawMoveSource, task_id);
    auto target = std::make_unique<rawlocalevent>(new_path, RawMoveTarget, task_id);
    const raweventbase* held_source = source.get();
    const raweventbase* held_target = target.get();
    store->hold(std::move(source));
    store->hold(std::move(target));
    // The watcher reports the move as a move, or as the source's deletion and the target's
    // creation.
    const LocalEvent gone = own_change(task_id, old_path, LocalDelete);
    const LocalEvent added = own_change(task_id, new_path, LocalAdd);
    const LocalEvent moving = own_move(task_id, old_path, new_path);
    engine_commands::get().addOwnChange(gone);
    engine_commands::get().addOwnChange(added);
    engine_commands::get().addOwnChange(moving);
    unsigned error = 0;
    const bool moved = genericfilesystem::move(old_path, new_path, error);
    store->release(held_source);
    store->release(held_target);
    if (!moved) {
      engine_commands::get().removeOwnChange(gone);
      engine_commands::get().removeOwnChange(added);
      engine_commands::get().removeOwnChange(moving);
      return {error == genericfilesystem::move_sharing_violation ? FolderOpFileInUse : FolderOpFailed, {}};
    }
  }
  auto* cache = cachemanager::getInstance();
  move_file_node(*e, false, remote, remote->parent, remote_parent);
  remote->parent_id = remote_parent->id;
  rename_node(*e, false, remote, record.first->name);
  remote->creation = record.first->creation;
  remote->modification = record.first->modification;
  cache->updateFile(remote, task_id, false);

  move_file_node(*e, true, local, local->parent, local_parent);
  local->parent_id = local_parent->id;
  rename_node(*e, true, local, record.first->name);
  if (genericfilesystem::exists(new_path)) {
    const auto created = genericfilesystem::creation_time(new_path);
    local->creation = created.is_not_a_date_time() ? record.first->creation : ptime_to_qdatetime(created);
    // A recorded date stays with the recorded size and MD5 (a move keeps the file's date): the
    // disk's date may be a user's edit not handled yet, which would then pass for synchronised.
    if (local->modification.time().is_special()) {
      local->modification = datetimevalue();
      local->modification.set_time(genericfilesystem::last_write_time(new_path));
    }
  }
  // No copy of the moved file is here: its record claims no content, and the download that
  // follows brings the platform's.
  if (old_place_taken && !in_place) local->hash.clear();
  cache->updateFile(local, task_id, true);
  if (fetched) *fetched = std::move(record.first);
  return {FolderOpDone, {}};
}

folderoperationresult foldertrees::apply_remote_folder_move(std::int32_t task_id, std::int64_t folder_id,
                                                            std::int64_t new_parent_id, apifunctions* client) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {FolderOpNoTask, {}};
  if (!client) return {FolderOpFailed, {}};
  folder_result record = client->get_folder_infos(folder_id, 0, ListDated);
  if (!record.first) return {status_of_record(record.second), {}};
  auto* cache = cachemanager::getInstance();
  if (e->remote_tree && e->remote_tree->id == folder_id) {
    rename_node(*e, false, e->remote_tree.get(), record.first->name);
    cache->renameFolder(task_id, folder_id, record.first->name, false);
    record.first->parent_id = e->remote_tree->parent_id;
    cache->update_folder_dates(record.first.get(), task_id, false);
    return {FolderOpDone, {}};
  }
  FolderInfoCustom* remote_parent = folder_by_id(*e, false, new_parent_id);
  if (!remote_parent) return {FolderOpNewParentNotInRemote, {}};
  FolderInfoCustom* remote = folder_by_id(*e, false, folder_id);
  if (!remote) return {FolderOpNotInTree, {}};
  FolderInfoCustom* local = folder_by_id(*e, true, folder_id);
  FolderInfoCustom* local_parent = local_folder_by_id(*e, new_parent_id);
  if (!local || !local_parent || local == e->local_tree.get()) return {FolderOpFailed, {}};
  for (FolderInfoCustom* up = local_parent; up; up = up->parent)
    if (up == local) return {FolderOpFailed, {}};

  const std::string old_path = full_path_of(*e, local);
  std::string new_path;
  if (!local_target(*e, full_path_of(*e, local_parent), record.first->name, new_path))
    return {FolderOpInvalidLocalName, join_root(full_path_of(*e, local_parent), "/" + record.first->name)};
  bool moved_on_disk = false;
  if (old_path != new_path) {
    if (check_path_length(new_path)) return {FolderOpPathTooLong, new_path};
    // A file at the folder's place is the user's, who replaced the folder by it: no folder of
    // the platform's to move there, as when the folder is gone; the file never follows the move.
    if (genericfilesystem::exists(old_path) && !genericfilesystem::is_directory(old_path)) return {FolderOpFailed, {}};
    if (destination_taken(old_path, new_path)) return {FolderOpDestinationTaken, new_path};
    // A file the local tree holds at that name (moved aside here, its move not handled yet): the
    // folder waits for it, or the trees would hold both at one place of the disk.
    if (get_id_by_path_unlocked(task_id, new_path, true, false, LocalTreeIndex) != 0)
      return {FolderOpDestinationTaken, new_path};
    // The watcher reports the move as a move, or as the source's deletion and the creation of
    // the target and of everything below it.
    std::vector<LocalEvent> owns;
    owns.push_back(own_move(task_id, old_path, new_path));
    owns.push_back(own_change(task_id, old_path, LocalDelete));
    owns.push_back(own_change(task_id, new_path, LocalAdd));
    std::vector<std::string> listed;
    genericfilesystem::list_folder(old_path, listed, true);
    const std::string old_slash = genericfilesystem::normalise(old_path) + "/";
    for (const std::string& entry : listed) {
      const std::string normal = genericfilesystem::normalise(entry);
      if (normal.compare(0, old_slash.size(), old_slash) != 0) continue;
      const std::string below = normal.substr(old_slash.size());
      if (!below.empty()) owns.push_back(own_change(task_id, new_path + "/" + below, LocalAdd));
    }
    for (const LocalEvent& own : owns) engine_commands::get().addOwnChange(own);
    unsigned error = 0;
    if (!genericfilesystem::move(old_path, new_path, error)) {
      for (const LocalEvent& own : owns) engine_commands::get().removeOwnChange(own);
      if (error == genericfilesystem::move_denied_all_rights) return {FolderOpMoveDeniedAllRights, {}};
      if (error == genericfilesystem::move_right_missing) return {FolderOpMoveRightMissing, {}};
      return {FolderOpFailed, {}};
    }
    moved_on_disk = true;
  }
  for (auto [node, parent, is_local] : {std::make_tuple(remote, remote_parent, false),
                                        std::make_tuple(local, local_parent, true)}) {
    move_folder_node(*e, is_local, node, node->parent, parent);
    node->parent_id = parent->id;
    rename_node(*e, is_local, node, record.first->name);
    cache->updateFolder(node, task_id, is_local);
  }
  if (moved_on_disk) {
    auto partial = std::make_unique<evpartialsync>(task_id);
    partial->folders.push_back(static_cast<std::uint64_t>(folder_id));
    PendingOperationRegistry::getInstance()->add(std::move(partial));
  }
  return {FolderOpDone, {}};
}

folderoperationresult foldertrees::remove_local_file_unlocked(std::int32_t task_id, std::int64_t file_id,
                                                              int disk_mode) {
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {FolderOpNoTask, {}};
  if (file_id == 0) return {FolderOpDone, {}};
  FileInfoCustom* file = file_by_id(*e, true, file_id);
  if (!file) return {FolderOpNotInTree, {}};
  if (disk_mode == DiskDelete || disk_mode == DiskToTrash) {
    const std::string path = full_path_of(*e, file);
    if (genericfilesystem::exists(path)) {
      const std::string md5 = md5_file_hex(path);
      // A file changed here since it was recorded stays on disk. A deletion reported as failed
      // that still took the file away lets the row go with it.
      if (!md5.empty() && md5 == file->hash && !delete_fle_or_folder(path, disk_mode == DiskToTrash, false) &&
          genericfilesystem::exists(path)) {
        log_kept(path);
        return {FolderOpLocalDeleteFailed, {}};
      }
    }
  }
  drop_file(e, true, file);
  return {FolderOpDone, {}};
}

folderoperationresult foldertrees::remove_local_file(std::int32_t task_id, std::int64_t file_id, int disk_mode) {
  std::lock_guard<std::mutex> g(mutex_);
  return remove_local_file_unlocked(task_id, file_id, disk_mode);
}

bool foldertrees::remove_remote_file(std::int32_t task_id, std::int64_t file_id) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e || file_id == 0) return false;
  FileInfoCustom* file = file_by_id(*e, false, file_id);
  if (!file) return false;
  drop_file(e, false, file);
  return true;
}

folderoperationresult foldertrees::remove_local_folder_unlocked(folderlists* e, std::int64_t folder_id, int disk_mode) {
  if (!e) return {FolderOpNoTask, {}};
  if (folder_id == 0) return {FolderOpFailed, {}};
  FolderInfoCustom* folder = folder_by_id(*e, true, folder_id);
  if (!folder) return {FolderOpNotInTree, {}};
  folderoperationresult r{FolderOpDone, full_path_of(*e, folder)};
  if (folder == e->local_tree.get()) return {FolderOpFailed, r.path};  // never the task root
  if ((disk_mode == DiskDelete || disk_mode == DiskToTrash) &&
      !delete_fle_or_folder(r.path, disk_mode == DiskToTrash, false) && genericfilesystem::exists(r.path)) {
    log_kept(r.path);
    r.status = FolderOpFailed;
    return r;
  }
  drop_folder(e, true, folder);
  return r;
}

folderoperationresult foldertrees::remove_local_folder(std::int32_t task_id, std::int64_t folder_id, int disk_mode) {
  std::lock_guard<std::mutex> g(mutex_);
  return remove_local_folder_unlocked(find_entry_unlocked(task_id), folder_id, disk_mode);
}

folderoperationresult foldertrees::remove_remote_folder_unlocked(folderlists* e, std::int64_t folder_id) {
  if (!e) return {FolderOpNoTask, {}};
  if (folder_id == 0) return {FolderOpFailed, {}};
  FolderInfoCustom* folder = folder_by_id(*e, false, folder_id);
  if (!folder) return {FolderOpNotInTree, {}};
  if (folder == e->remote_tree.get()) return {FolderOpFailed, {}};  // never the task root
  drop_folder(e, false, folder);
  return {FolderOpDone, {}};
}

folderoperationresult foldertrees::remove_remote_folder(std::int32_t task_id, std::int64_t folder_id) {
  std::lock_guard<std::mutex> g(mutex_);
  return remove_remote_folder_unlocked(find_entry_unlocked(task_id), folder_id);
}

void foldertrees::remove_local_path(std::int32_t task_id, const std::string& path, int disk_mode) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  std::vector<std::string> parts;
  if (!e || !components_of(*e, path, parts) || parts.empty()) return;
  FolderInfoCustom* at = e->local_tree.get();
  for (std::size_t i = 0; at && i < parts.size(); ++i) {
    FolderInfoCustom* sub = folder_by_name(*e, true, at, parts[i], false);
    if (i + 1 < parts.size()) {
      at = sub;
      continue;
    }
    if (sub)
      drop_folder(e, true, sub);
    else if (FileInfoCustom* f = file_by_name(*e, true, at, parts[i], false))
      drop_file(e, true, f);
  }
  if (disk_mode != DiskDelete && disk_mode != DiskToTrash) return;
  std::string full = e->root_path;
  for (const std::string& part : parts) full = join_root(full, "/" + part);
  if (!namevalidator::stays_inside(e->root_path, full)) return;
  if (!delete_fle_or_folder(full, disk_mode == DiskToTrash, false) && genericfilesystem::exists(full)) log_kept(full);
}

folderoperationresult foldertrees::delete_remote_path(std::int32_t task_id, const std::string& path,
                                                      apifunctions* client, bool call_platform) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {FolderOpNoTask, {}};
  std::vector<std::string> parts;
  if (!components_of(*e, path, parts) || parts.empty() || !e->remote_tree) return {FolderOpDone, {}};
  FolderInfoCustom* at = e->remote_tree.get();
  FolderInfoCustom* folder = nullptr;
  FileInfoCustom* file = nullptr;
  for (std::size_t i = 0; at && i < parts.size(); ++i) {
    FolderInfoCustom* sub = remote_folder_by_local_name(*e, at, parts[i]);
    if (i + 1 < parts.size()) {
      at = sub;
      continue;
    }
    folder = sub;
    if (!folder) file = remote_file_by_local_name(*e, at, parts[i]);
  }
  // A folder and a file of one name on the platform: what went here is what the local tree
  // holds at the place, and a file that went never takes the folder of its name with it.
  if (folder && at && get_id_by_path_unlocked(task_id, path, false, true, LocalTreeIndex) == 0 &&
      get_id_by_path_unlocked(task_id, path, true, false, LocalTreeIndex) != 0) {
    if (FileInfoCustom* namesake = remote_file_by_local_name(*e, at, parts.back())) {
      folder = nullptr;
      file = namesake;
    }
  }
  // Two spellings of the name on the platform (composed and decomposed): the file that went is
  // the one the local tree knows at the place, never the other spelling's file.
  if (file && at && file->name != parts.back()) {
    const std::int64_t known = get_id_by_path_unlocked(task_id, path, true, false, LocalTreeIndex);
    if (known != 0 && known != file->id) {
      FileInfoCustom* same = file_by_id(*e, false, known);
      file = same && same->parent == at && nfc(same->name) == nfc(parts.back()) ? same : nullptr;
    }
  }
  if (!folder && !file) return {FolderOpDone, {}};
  if (call_platform && !client) return {FolderOpFailed, {}};
  if (folder) {
    if (call_platform) {
      const ApiResponse answer = client->delete_folder(folder->id);
      log_debug(QString::fromStdString(get_message("CV2_DELETE_REMOTE_FOLDER", std::to_string(folder->id),
                                                   full_path_of(*e, folder), std::to_string(task_id),
                                                   folder_answer_name(answer))));
      switch (answer) {
        case ApiResponse::forbidden: return {FolderOpRemoteForbidden, {}};
        case ApiResponse::payment_required: return {FolderOpPaymentRequired, {}};
        case ApiResponse::unauthorized: return {FolderOpInvalidAccount, {}};
        case ApiResponse::unknown_error: return {FolderOpFailed, {}};
        default: break;
      }
    }
    drop_folder(e, false, folder);
    return {FolderOpDone, {}};
  }
  if (call_platform) {
    const DeleteFileResult answer = client->delete_file(file->id);
    log_debug(QString::fromStdString(get_message("CV2_DELETE_REMOTE_FILE2", std::to_string(file->id),
                                                 std::to_string(e->remote_tree->id), foldersmanip::get_path(file, 0),
                                                 std::to_string(task_id), file_answer_name(answer))));
    switch (answer) {
      case DeleteFileResult::PermissionDenied: return {FolderOpRemoteForbidden, {}};
      case DeleteFileResult::PaymentRequired: return {FolderOpPaymentRequired, {}};
      case DeleteFileResult::InvalidAccount: return {FolderOpInvalidAccount, {}};
      // The platform kept the file (changed meanwhile): not done, the tree keeps it.
      case DeleteFileResult::Conflicted: return {FolderOpFailed, {}};
      case DeleteFileResult::Unknown: return {FolderOpFailed, {}};
      default: break;
    }
  }
  drop_file(e, false, file);
  return {FolderOpDone, {}};
}
