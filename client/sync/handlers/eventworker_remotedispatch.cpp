// The remote dispatcher: each platform or engine-made event to its handler, and the task check
// the file and folder handlers share.

#include <boost/filesystem.hpp>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "events/localeventfilter.h"
#include "handlers/remotehandling.h"
#include "fs/fileoperations.h"
#include "fs/namefilters.h"
#include "fs/pathqueries.h"
#include "locks/pathlockmanager.h"
#include "runtime/applogger.h"
#include "runtime/longpaths.h"
#include "store/cachemanager.h"
#include "trees/foldertrees.h"
#include "trees/syncchanges.h"

namespace {

using remotehandling::with_event;

bool counted_down(const RemoteEventEntity& e, bool handled) {
  if (handled) remotehandling::count_down_change(e);
  return handled;
}

}  // namespace

namespace {

// Renames the item at `path` to the first free conflict name, under the path lock; empty when it
// stays. With `echo`, the engine's note of the rename comes first and names that name: the
// watcher's report of it is then the engine's own and dropped; without, it is handled as the
// user's move.
std::string rename_to_conflict_name(int task, const std::string& path, bool echo) {
  // Never under a transfer of that place: the move is tried again later.
  pathlockmanager* locks = pathlockmanager::get_instance();
  if (!locks->lock(path, remotehandling::kEventWorkerKey)) return {};
  EventManager* em = EventManager::getInstance();
  std::string moved_to;
  for (unsigned attempt = 1; attempt <= 10 && moved_to.empty(); ++attempt) {
    const std::string candidate = genericfilesystem::renamed_candidate(path, apifunctions::conflict_suffix(), attempt);
    if (candidate.empty() || check_path_length(genericfilesystem::to_native(candidate))) break;
    if (genericfilesystem::exists(candidate)) continue;
    const LocalEvent leaving = own_move(task, path, candidate);
    if (echo) em->addOwnChange(leaving);
    unsigned kind = 0;
    bool taken = false;
    if (genericfilesystem::move_no_replace(path, candidate, kind, taken)) {
      moved_to = candidate;
      break;
    }
    if (echo) em->removeOwnChange(leaving);
    // Only a name taken since the look tells to try the next one.
    if (!taken) break;
  }
  locks->unlock(path);
  return moved_to;
}

}  // namespace

bool remotehandling::set_aside_unknown_occupant(int task, const std::string& path) {
  const bool folder = genericfilesystem::is_directory(path);
  if (is_ignored_name(path, !folder, folder) ||
      foldertrees::get_instance()->get_id_by_path(task, path, true, true, LocalTreeIndex) != 0)
    return false;
  EventManager* em = EventManager::getInstance();
  if (folder) {
    // A marker in it names a folder it is not (a creation here met the platform's folder of that
    // name): the renamed folder would be taken for that one.
    em->removeOtherMarkers(QString::fromStdString(path), 0);
  }
  // The watcher reports the rename as a move from the place the platform's item is about to take:
  // announced with the name it takes before it is made, it is dropped, and the creation under the
  // new name is queued here. Announced before that name was chosen, it took the user's own move
  // of the item, read meanwhile, for its echo.
  const std::string moved_to = rename_to_conflict_name(task, path, true);
  if (moved_to.empty()) return false;
  log_warning(QStringLiteral("[RmtE] Element local mis de cote, la plateforme deplace un element a sa place : \"") +
              QString::fromStdString(path) + QStringLiteral("\" -> \"") + QString::fromStdString(moved_to) +
              QStringLiteral("\""));
  LocalEvent add(LocalOriginGenerated);
  add.setTaskId(task);
  add.setSource(moved_to);
  add.setType(LocalAdd);
  add.isFile = !folder;
  em->addLocalEvent(add);
  if (folder) EventWorker::queueChangesBelow(task, moved_to);
  return true;
}

bool remotehandling::wait_for_folder_place(RemoteEventEntity& e, const std::string& place) {
  EventManager* em = EventManager::getInstance();
  e.resultCode = kUnfinished;
  boost::system::error_code ec;
  if (boost::filesystem::is_regular_file(boost::filesystem::symlink_status(place, ec)) &&
      !set_aside_unknown_occupant(e.taskId, place) &&
      foldertrees::get_instance()->get_id_by_path(e.taskId, place, true, false, LocalTreeIndex) != 0) {
    // A synchronised file: renamed as the user would, its move goes to the platform.
    const std::string moved_to = rename_to_conflict_name(e.taskId, place, false);
    if (!moved_to.empty())
      log_warning(QStringLiteral("[RmtE] Fichier local mis de cote, un dossier de la plateforme prend sa place : \"") +
                  QString::fromStdString(place) + QStringLiteral("\" -> \"") + QString::fromStdString(moved_to) +
                  QStringLiteral("\", ") + e.toLogText());
  }
  // Not an attempt while the file's move or deletion is on its way here.
  if (em->isLocalFolderChangeWaiting(e.taskId, place)) e.resultCode = kWaitsForLocalChange;
  return false;
}

bool remotehandling::set_platform_file_aside(RemoteEventEntity& e, const FileInfoCustom& file,
                                             const std::string& place) {
  apifunctions client = apimanager::instance()->get_api_client();
  const auto give_up = [&](const char* text) {
    warn_event(text, e);
    close_event(e);
    e.deferred = false;
    return true;
  };
  // The file must be able to leave its name, or a copy of it would come down at every start.
  if (file.hash.empty() || !file.can_delete || (file.lock && file.lock->owner_id != apimanager::instance()->get_account_infos().id))
    return give_up("[RmtE] Abandon evenement, un dossier local porte le nom du fichier, qui ne peut etre renomme sur la plateforme, %0");
  foldertrees* trees = foldertrees::get_instance();
  std::string aside;
  for (unsigned attempt = 1; attempt <= 10 && aside.empty(); ++attempt) {
    const std::string candidate = genericfilesystem::renamed_candidate(place, apifunctions::conflict_suffix(), attempt);
    if (candidate.empty()) break;
    if (genericfilesystem::exists(candidate) ||
        trees->get_id_by_path(e.taskId, candidate, true, true, RemoteTreeIndex) != 0)
      continue;
    aside = candidate;
  }
  if (aside.empty()) return give_up("[RmtE] Abandon evenement, aucun nom de conflit libre pour le fichier, %0");
  // Made with the file's MD5, the copy takes the content the platform holds: nothing is sent.
  const file_result copy = client.create_empty_file(genericfilesystem::filename(aside), e.parentId, file.hash);
  if (!copy.first) {
    if (copy.second == ApiResponse::no_answer) {
      e.resultCode = kConnection;
      return false;
    }
    return give_up("[RmtE] Abandon evenement, la copie du fichier sous son nom de conflit est refusee, %0");
  }
  if (copy.first->hash != file.hash)
    return give_up("[RmtE] Abandon evenement, la copie du fichier sous son nom de conflit n'a pas son contenu, %0");
  const DeleteFileResult removed = client.delete_file(file.id);
  if (removed != DeleteFileResult::Ok && removed != DeleteFileResult::NotFound)
    return give_up("[RmtE] Abandon evenement, le fichier copie sous son nom de conflit garde son nom sur la plateforme, %0");
  log_warning(QStringLiteral("[RmtE] Fichier distant mis de cote, un dossier local porte son nom : \"") +
              QString::fromStdString(place) + QStringLiteral("\" -> \"") + QString::fromStdString(aside) +
              QStringLiteral("\", ") + e.toLogText());
  // The copy comes down with the feed, like any file made there; the old name leaves the trees.
  trees->remove_remote_file(e.taskId, file.id);
  cachemanager::getInstance()->delete_file(file.id, e.taskId, false);
  EventManager::getInstance()->fileCreationGivenUp(file.id);
  drop_download_leftover(file.id);
  close_event(e);
  e.deferred = false;
  return true;
}

bool EventWorker::dispatchRemoteEvent(const QSharedPointer<RemoteEventEntity>& event) {
  RemoteEventEntity& e = *event;
  // Before the filter: what lands in a folder whose creation waits would find no folder yet.
  const EventManager* em = EventManager::existingInstance();
  if (em && em->waitsForLocalChange(e)) {
    e.resultCode = remotehandling::kWaitsForLocalChange;
    return false;
  }
  if (e.resultCode == remotehandling::kWaitsForLocalChange) e.resultCode = 0;
  if (filterRemoteEvent(event)) {
    log_info(with_event("[FLTR] event filtre, %0", e));
    e.setCancelled(true);
    // Its download does not come: what an earlier try fetched has no use (a folder deleted here
    // leaves these events to the filter).
    if (e.type == RemoteAddFile || e.type == RemoteModFile) remotehandling::drop_download_leftover(e.objectId);
    return true;
  }
  log_info(with_event("[RmtE] Traitement event, %0", e));
  switch (e.type) {
    case RemoteAddFile: return handleRemoteAddFile(event);
    case RemoteModFile: return handleRemoteModFile(event);
    case RemoteDelFile: return counted_down(e, handleRemoteDelFile(event));
    case RemoteAddDir: return counted_down(e, handleRemoteAddDir(event));
    case RemoteModDir: return handleRemoteModDir(event);
    case RemoteDelDir: return counted_down(e, handleRemoteDelDir(event));
    case RemoteLock:
    case RemoteUnlock: return handleRemoteLock(event);
    case RemoteReport: return handleReportRequest(event);
    case RemoteAddRights:
    case RemoteModRights:
    case RemoteDelRights: return handleRemoteRights(event);
    case RemoteDelUser:
      log_info("[DBG] Evenement non gere evttype=DeleteUser evid=" + std::to_string(e.eventId));
      return true;
    case RemoteDelUserContent: return handleUserContentDeletion(event);
    case RemoteModUser: return true;
    case RemoteUploadRequest: return handleForcedUpload(event);
    case RemoteCleanRights: return handleRightsCleanup(event);
    case RemoteResetRights:
      log_info("[DBG] Evenement non gere evttype=ResetRightsRequested evid=" + std::to_string(e.eventId));
      return true;
    case RemoteReinit: return handleReinit(event);
    case RemoteFullReinit: return handleFullReinit(event);
    // Finished when its pass asked for no download; handed back when it asked for one.
    case RemoteFolderPartialSync:
      return !partialSyncFolder(e.eventId, e.objectId, e.taskId, e.option == PartialSyncRecursive);
    case RemotePartialSync: return handleForcedPartialSync(event);
    case RemoteLocalPartialSync: return handleLocalForcedPartialSync(event);
    case RemoteRestart: return handleRestart(event);
    case RemotePause: return handlePause(event);
    case RemoteDelTempFiles: return handleTempFilesDeletion(event);
    case RemoteSyncChange:
      resolve_sync_changes(e.taskId);
      return true;
    case RemoteDatabaseCheck: return handleDatabaseCheck(event);
    default:
      log_info("[DBG] Type de l'evenement inconnu evid=" + std::to_string(e.eventId) +
               " evttype=" + std::to_string(e.type));
      return true;
  }
}

bool EventWorker::ensureEventTask(const QSharedPointer<RemoteEventEntity>& event) {
  if (event->taskId != 0) return true;
  EventManager* em = EventManager::getInstance();
  if (!em->isKnownLocalFolder(event->parentId)) return false;
  em->resolveTaskFromFolder(event);
  return event->taskId != 0;
}
