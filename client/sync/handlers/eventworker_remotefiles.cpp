// Remote file events: a new file is prepared for its download, a changed one is moved or
// renamed in place before its content is fetched, a deleted one leaves the disk (to the Trash,
// and only while it holds what was synchronised).
#include <boost/filesystem.hpp>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "fs/fileoperations.h"
#include "fs/namevalidator.h"
#include "fs/pathqueries.h"
#include "locks/lockregistry.h"
#include "locks/pathlockmanager.h"
#include "handlers/remotehandling.h"
#include "handlers/diagnosticreports.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "runtime/overlaystates.h"
#include "store/cachemanager.h"
#include "store/errormanager.h"
#include "trees/taskmanager.h"

namespace {

using namespace remotehandling;

// The engine-made deletion of a file the task's remote tree still holds.
void queue_file_deletion(int task, qint64 file, qint64 parent) {
  RemoteEventEntity del(RemoteOriginGenerated);
  del.setType(RemoteDelFile);
  del.setObjectId(file);
  del.setParentId(parent);
  del.setTaskId(task);
  EventManager::getInstance()->addRemoteEvent(del, true);
}

// A lock record taken off before a move or deletion goes back when the operation failed; when
// that fails too, the path shows no lock.
void restore_lock(int task, const std::string& path, int state) {
  if (state == lockregistry::unlocked || path.empty()) return;
  if (!lockregistry::get_instance()->add_lock(path, state == lockregistry::own ? Own : OtherUser, std::string(), false))
    overlay_states::setLockState(task, path, lockregistry::unlocked, true);
}

// A file changed here since it was synchronised stays where the platform's copy went: the
// change made here wins and goes to the platform again, as a new file, and the user is told.
void send_again_as_new(int task, const std::string& path) {
  LocalEvent again(LocalOriginGenerated);
  again.setType(LocalAdd);
  again.setSource(path);
  again.setTaskId(task);
  again.isFile = true;
  EventManager::getInstance()->addLocalEvent(again);
  apifunctions::tell_edit_kept(path);
}

}  // namespace

void remotehandling::drop_download_leftover(qint64 file) {
  const std::string temp = downloads_temp_folder() + std::to_string(file);
  if (genericfilesystem::exists(temp) && !pathlockmanager::get_instance()->is_locked_by(temp, pathlockmanager::download))
    delete_fle_or_folder(temp, false, false);
}

void remotehandling::drop_leftovers_of_gone_files(apifunctions& client) {
  std::vector<qint64> files;
  boost::system::error_code ec;
  for (boost::filesystem::directory_iterator it(downloads_temp_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code sec;
    if (!boost::filesystem::is_regular_file(it->symlink_status(sec)) || sec) continue;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 18) continue;
    files.push_back(std::stoll(name));
  }
  for (const qint64 file : files) {
    if (client.get_latest_file_infos(file, true).second != ApiResponse::not_found) continue;
    log_info(QStringLiteral("[FS] Fichier temporaire d'un telechargement supprime, le fichier distant n'existe plus, fiid=%1")
                 .arg(file));
    drop_download_leftover(file);
  }
}

bool EventWorker::handleRemoteAddFile(const QSharedPointer<RemoteEventEntity>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  RemoteEventEntity& e = *event;
  e.resultCode = kUnfinished;
  if (!ensureEventTask(event)) return give_up_without_task(e, "[RmtE] Abandon evenement, pas de tache de synchro, %0");
  foldertrees* trees = foldertrees::get_instance();
  folderoperationresult parent;
  try {
    parent = trees->add_folder_to_local_list(e.taskId, e.parentId, true);
  } catch (const corvaneexception&) {
    error_event("[RmtE] Abandon evenement, erreur ajout dossier local, %0", e);
    e.resultCode = kTreesFailed;
    close_event(e);
    return false;
  }
  e.setDeferred(true);
  switch (parent.status) {
    case FolderOpDone: break;
    case FolderOpNotInTree: {
      warn_event("[RmtE] Dossier parent manquant en BDD, %0", e);
      e.resultCode = kMissing;
      EventManager* em = EventManager::getInstance();
      if (em->findQueuedFolderCreation(e.parentId, false)) return false;
      folder_result folder = client.get_folder_infos(e.parentId, 0, ListDated);
      if (folder.first) {
        const std::optional<synctask> task = TaskManager::getInstance()->findTask(e.taskId);
        if (task && client.get_object_path(task->remoteRootId, folder.first->id, false).second == ApiResponse::ok) {
          RemoteEventEntity dir(RemoteOriginGenerated);
          dir.setType(RemoteAddDir);
          dir.setTaskId(e.taskId);
          dir.setObjectId(folder.first->id);
          dir.setParentId(folder.first->parent_id);
          dir.setUrgent(true);
          em->addRemoteEvent(dir, true);
        } else {
          warn_event("[RmtE] Abandon evenement, %0", e);
          close_event(e);
        }
      } else if (folder.second == ApiResponse::forbidden) {
        warn_event("[RmtE] Abandon evenement, droits insuffisants sur le dossier parent (403), %0", e);
        close_event(e);
      } else if (folder.second == ApiResponse::not_found) {
        warn_event("[RmtE] Abandon evenement, dossier parent manquant (404), %0", e);
        close_event(e);
      } else {
        log_error(with_event("[RmtE] Impossible de récupérer les infos du dossier parent, status=%1, %0", e)
                      .replace(QStringLiteral("%1"), QString::number(static_cast<int>(folder.second))));
      }
      return false;
    }
    case FolderOpPathTooLong:
      error_manager::instance()->add_path2long_error(e.eventId, static_cast<std::uint64_t>(e.objectId),
                                                     static_cast<std::uint64_t>(e.parentId), true, parent.path,
                                                     e.taskId);
      e.resultCode = kPathTooLong;
      count_down_change(e);
      return true;
    case FolderOpInvalidLocalName:
      warn_event("[RmtE] Dossier déjà existant dans un casse différente, %0", e);
      error_manager::instance()->add_invalid_case_error_local(parent.path, static_cast<std::uint64_t>(e.parentId),
                                                              e.taskId);
      e.resultCode = kBadLocalName;
      count_down_change(e);
      return true;
    case FolderOpDestinationTaken:
      return wait_for_folder_place(e, parent.path);
    default:
      e.resultCode = kUnfinished;
      return false;
  }

  e.setLocalParentPath(trees->get_local_folder_path(e.taskId, e.parentId));
  if (e.localParentPath.empty()) {
    const QString text = QStringLiteral(
        "Erreur : lors de la creation d'un fichier distant, le dossier parent n'a pas ete trouve dans le cache local "
        "alors qu'il vient d'etre ajoute.");
    log_error(QStringLiteral("[RmtE] %1, %2").arg(text, e.toLogText()));
    diagnostic_reports::request_log_report("local_cache_corrupted1", text.toStdString());
    e.resultCode = kCacheCorrupted;
    return false;
  }

  cachemanager* cache = cachemanager::getInstance();
  QString guid = cache->getFileGuid(e.objectId, e.taskId, false);
  if (guid.isEmpty()) guid = cache->getFileGuid(e.objectId, e.taskId, true);
  file_result record = guid.isEmpty() ? client.get_latest_file_infos(e.objectId, true)
                                      : client.get_file_infos(guid.toStdString());
  if (!record.first) switch (record.second) {
    case ApiResponse::ok: return false;
    case ApiResponse::not_found: {
      warn_event("[RmtE] Abandon evenement, fichier manquant (404), %0", e);
      e.resultCode = kMissing;
      close_event(e);
      e.deferred = false;
      EventManager::getInstance()->fileCreationGivenUp(e.objectId);
      // An earlier try of its download recorded the file in the store before the trees knew it.
      if (!trees->remove_remote_file(e.taskId, e.objectId)) cache->delete_file(e.objectId, e.taskId, false);
      drop_download_leftover(e.objectId);
      return false;
    }
    case ApiResponse::forbidden:
      warn_event("[RmtE] Abandon evenement, droits insuffisants (403), %0", e);
      e.resultCode = kForbidden;
      close_event(e);
      e.deferred = false;
      EventManager::getInstance()->fileCreationGivenUp(e.objectId);
      return false;
    case ApiResponse::no_answer:
      warn_event("[RmtE] Erreur, problemes de connexion, %0", e);
      e.resultCode = kConnection;
      return false;
    default:
      log_warning(QStringLiteral("[RmtE] Erreur inconnue, status=%1 %2")
                      .arg(static_cast<int>(record.second))
                      .arg(e.toLogText()));
      return false;
  }

  e.fileName = record.first->name;
  std::string target;
  // A name from the platform names one item of the parent folder, or nothing is written.
  if (!namevalidator::join_name(e.localParentPath, e.fileName, target)) {
    warn_event("[RmtE] Abandon evenement, nom de fichier invalide localement, %0", e);
    error_manager::instance()->add_invalid_remote_name_error(e.localParentPath + "/" + e.fileName, e.taskId);
    close_event(e);
    e.deferred = false;
    return false;
  }
  e.setLocalPath(target);
  // The platform's echo of a file this client is uploading can come before the upload's answer,
  // which alone tells it for the echo: it waits for that upload, and is settled once the upload
  // recorded the file as its own (downloaded, it took a save made meanwhile for a conflict).
  if (pathlockmanager::get_instance()->is_locked_by(target, pathlockmanager::upload)) {
    e.resultCode = kUnfinished;
    return false;
  }
  if (EventManager::getInstance()->isOwnCreationEcho(e)) {
    close_event(e);
    e.deferred = false;
    return true;
  }
  // A folder holds the name here: the disk keeps one of them, and the folder stays. A file the
  // platform has since moved out of this folder meets nothing here: its move brings it down.
  boost::system::error_code ec;
  if (boost::filesystem::is_directory(boost::filesystem::symlink_status(target, ec))) {
    if (record.first->parent_id != e.parentId) {
      log_info(with_event("[RmtE] Evenement clos, le fichier a quitte ce dossier sur la plateforme, %0", e));
      close_event(e);
      e.deferred = false;
      return true;
    }
    return set_platform_file_aside(e, *record.first, target);
  }
  if (record.first->can_download) {
    cache->add_file(record.first.get(), e.taskId, false, true);
    e.setFileInfo(record.first.release());
    enable_folder_sync_type_everywhere(e.taskId, e.parentId, 7);
    return true;
  }
  warn_event("[RmtE] Abandon evenement, pas de droits de téléchargement sur ce fichier, %0", e);
  close_event(e);
  e.deferred = false;
  count_down_change(e);
  return true;
}

bool EventWorker::handleRemoteModFile(const QSharedPointer<RemoteEventEntity>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  RemoteEventEntity& e = *event;
  if (!ensureEventTask(event)) return give_up_without_task(e, "[RmtE] Abandon evenement, pas de tache de synchro, %0");
  foldertrees* trees = foldertrees::get_instance();
  EventManager* em = EventManager::getInstance();
  lockregistry* locks = lockregistry::get_instance();
  const QList<synctask> tasks = TaskManager::getInstance()->getTasks();

  std::string oldPath;
  try {
    for (const synctask& t : tasks) {
      oldPath = trees->get_file_path(t.taskId, e.objectId, true);
      if (!oldPath.empty()) break;
    }
  } catch (const corvaneexception&) {
    error_event("[RmtE] Abandon evenement, erreur gestionnaire tache synchro, %0", e);
    e.resultCode = kTreesFailed;
    close_event(e);
    return false;
  }

  int lockState = lockregistry::unlocked;
  const LocalEvent leaving = own_change(e.taskId, oldPath, LocalDelete);
  if (!oldPath.empty()) {
    lockState = locks->get_lock_state(oldPath);
    if (lockState != lockregistry::unlocked && !locks->remove_lock(oldPath)) {
      e.resultCode = kLockKept;
      return false;
    }
  }

  // The move made here is announced by the trees as it is made, with its destination and its
  // source's deletion: announced before the platform's answer, the user's move or deletion of
  // the file read meanwhile was taken for the engine's echo.
  folderoperationresult moved;
  std::unique_ptr<FileInfoCustom> record;
  try {
    moved = trees->apply_remote_file_move(e.taskId, e.objectId, e.parentId, &client, &record);
    // The file has left its place here and a local change of it is not handled yet: the
    // occupant of the destination may be the file itself, which the user moved there too (and
    // may have edited). Set aside, it went up as a new file and the platform's was deleted. The
    // user's move to that very place, read, makes the move done here; one that may still come
    // is waited for.
    if (moved.status == FolderOpDestinationTaken && !oldPath.empty() && !genericfilesystem::exists(oldPath)) {
      if (em->isLocalMoveWaiting(e.taskId, oldPath, moved.path)) {
        moved = trees->apply_remote_file_move(e.taskId, e.objectId, e.parentId, &client, &record, true);
      } else if (em->isLocalFolderChangeWaiting(e.taskId, oldPath)) {
        restore_lock(e.taskId, oldPath, lockState);
        e.resultCode = remotehandling::kWaitsForLocalChange;
        return false;
      }
    }
    if (moved.status == FolderOpDestinationTaken && remotehandling::set_aside_unknown_occupant(e.taskId, moved.path))
      moved = trees->apply_remote_file_move(e.taskId, e.objectId, e.parentId, &client, &record);
  } catch (const corvaneexception&) {
    moved.status = FolderOpFailed;
  }
  const std::string newPath =
      moved.status == FolderOpDone ? trees->get_file_path(e.taskId, e.objectId, true) : std::string();

  if (moved.status == FolderOpDone) {
    if (!oldPath.empty()) overlay_states::updatePath(e.taskId, oldPath, false);
    if (!newPath.empty()) {
      overlay_states::setPathStates(e.taskId, newPath, 1, 1, true);
      if (lockState != lockregistry::unlocked &&
          locks->add_lock(newPath, lockState == lockregistry::own ? Own : OtherUser, std::string(), false))
        overlay_states::setLockState(e.taskId, newPath, lockState, true);
    }
    // The folder that holds the file now: the event's own, unless a later move overtook the event.
    const qint64 holder = trees->get_file_parent_id(e.taskId, e.objectId, true);
    e.setLocalParentPath(trees->get_local_folder_path(e.taskId, holder != 0 ? holder : e.parentId));
    if (e.localParentPath.empty()) {
      const QString text = QStringLiteral(
          "Erreur lors de la modification d'un fichier distant, le dossier parent n'a pas ete trouve dans le cache "
          "local alors qu'il vient d'etre ajoute/verifie");
      if (!e.cacheCorruptionReported) {
        diagnostic_reports::request_log_report("local_cache_corrupted2", text.toStdString());
        log_error(QStringLiteral("[RmtE] %1, %2").arg(text, e.toLogText()));
        e.cacheCorruptionReported = true;
      }
      e.resultCode = kCacheCorrupted;
      return false;
    }
    // The file left its place here (its deletion or move waits) and the platform has no content
    // the trees do not record of it (the echo of an upload of this client, read after a restart):
    // downloaded, it would come back beside the user's change.
    if (!newPath.empty() && newPath == oldPath && record && !genericfilesystem::exists(newPath) &&
        em->isLocalFolderChangeWaiting(e.taskId, newPath, false)) {
      const folderoperationresult known = trees->get_file_hash_by_path(e.taskId, newPath, true);
      if (known.status == FolderOpDone && !known.path.empty() && known.path == record->hash) {
        warn_event("[RmtE] Abandon evenement, le fichier a quitte sa place ici et la plateforme n'a rien de nouveau, %0",
                   e);
        close_event(e);
        return true;
      }
    }
    e.setLocalPath(newPath);
    if (!newPath.empty()) em->addOwnChange(own_change(e.taskId, newPath, LocalAdd));
    // The download that follows takes the record just fetched instead of asking again.
    if (record) e.setFileInfo(record.release());
    return true;
  }

  if (moved.status == FolderOpPathTooLong) {
    if (!oldPath.empty()) overlay_states::setPathStates(e.taskId, oldPath, 4, 1, true);
    error_manager::instance()->add_path2long_error(e.eventId, static_cast<std::uint64_t>(e.objectId),
                                                   static_cast<std::uint64_t>(e.parentId), true, moved.path, e.taskId);
    close_event(e);
    e.resultCode = kPathTooLong;
    return true;
  }
  restore_lock(e.taskId, oldPath, lockState);
  switch (moved.status) {
    case FolderOpRemoteNotFound:
      if (!oldPath.empty()) em->addOwnChange(leaving);
      log_info(with_event("[RmtE] Suppression fichier, %0", e));
      // A file the disk kept (its folder read-only here) goes up again below: its record goes,
      // or a refused upload would leave it recorded as synchronised and never sent.
      if (trees->remove_local_file(e.taskId, e.objectId, DiskToTrash).status == FolderOpLocalDeleteFailed)
        trees->remove_local_file(e.taskId, e.objectId, DiskKeep);
      trees->remove_remote_file(e.taskId, e.objectId);
      drop_download_leftover(e.objectId);
      close_event(e);
      e.resultCode = kGone;
      // A file changed here since it was synchronised stayed: no deletion of it is coming.
      if (!oldPath.empty() && genericfilesystem::exists(oldPath)) {
        em->removeOwnChange(leaving);
        send_again_as_new(e.taskId, oldPath);
      }
      return false;
    case FolderOpRemoteForbidden:
      close_event(e);
      e.resultCode = kForbidden;
      queue_file_deletion(e.taskId, e.objectId, trees->get_file_parent_id(e.taskId, e.objectId, false));
      return false;
    case FolderOpNewParentNotInRemote: {
      e.resultCode = kOutsideTrees;
      const qint64 parent = trees->get_file_parent_id(e.taskId, e.objectId, false);
      if (parent != 0) queue_file_deletion(e.taskId, e.objectId, parent);
      close_event(e);
      return true;
    }
    case FolderOpNotInTree:
      e.resultCode = kMissing;
      if (!oldPath.empty()) {
        for (const synctask& t : tasks) {
          const qint64 parent = trees->get_file_parent_id(t.taskId, e.objectId, false);
          if (parent == 0) continue;
          queue_file_deletion(t.taskId, e.objectId, parent);
          break;
        }
      }
      if (em->findQueuedFileCreation(e.objectId, false)) {
        e.setDeferred(true);
      } else {
        RemoteEventEntity add(RemoteOriginGenerated);
        add.setType(RemoteAddFile);
        add.setObjectId(e.objectId);
        add.setParentId(e.parentId);
        add.sourceEventId = static_cast<quint64>(e.eventId);
        em->addRemoteEvent(add, true);
        close_event(e);
        e.handedOver = e.eventId != 0;
      }
      return false;
    case FolderOpFileInUse:
      error_event("[RmtE] Evenement différé, le fichier est probablement ouvert par un programme, %0", e);
      e.setDeferred(true);
      return false;
    default:
      log_warning(QStringLiteral("[RmtE] Renommage impossible, erreur=%1 %2").arg(moved.status).arg(e.toLogText()));
      return false;
  }
}

bool EventWorker::handleRemoteDelFile(const QSharedPointer<RemoteEventEntity>& event) {
  RemoteEventEntity& e = *event;
  if (!ensureEventTask(event)) return give_up_without_task(e, "[RmtE] Abandon evenement, pas de tache de synchro, %0");
  foldertrees* trees = foldertrees::get_instance();
  try {
    if (!trees->contains_folder(e.taskId, e.parentId, false) && !trees->contains_folder(e.taskId, e.parentId, true))
      return true;  // nothing of that folder here
  } catch (const corvaneexception&) {
    error_event("[RmtE] Abandon evenement, pas de gestionnaire de taches, %0", e);
    e.resultCode = kTreesFailed;
    close_event(e);
    return false;
  }

  EventManager* em = EventManager::getInstance();
  lockregistry* locks = lockregistry::get_instance();
  pathlockmanager* pathLocks = pathlockmanager::get_instance();
  const std::string path = trees->get_file_path(e.taskId, e.objectId, true);
  int lockState = lockregistry::unlocked;
  const LocalEvent leaving = own_change(e.taskId, path, LocalDelete);
  if (path.empty()) {
    e.resultCode = kMissing;
    close_event(e);
  } else {
    if (!pathLocks->lock(path, kEventWorkerKey)) {
      e.resultCode = kUnfinished;
      return false;
    }
    lockState = locks->get_lock_state(path);
    if (lockState != lockregistry::unlocked && !locks->remove_lock(path)) {
      pathLocks->unlock(path);
      return false;
    }
    em->addOwnChange(leaving);
  }

  log_info(with_event("[RmtE] Suppression fichier, %0", e));
  // To the Trash, and only while the file still holds the synchronised content.
  folderoperationresult removed = trees->remove_local_file(e.taskId, e.objectId, DiskToTrash);
  // A file the local tree never had leaves the remote tree all the same.
  if (path.empty() && removed.status == FolderOpNotInTree) removed.status = FolderOpDone;

  if (removed.status == FolderOpDone) {
    // A file changed here since it was synchronised stayed: no deletion of it is coming.
    const bool changed_here = !path.empty() && genericfilesystem::exists(path);
    if (changed_here) em->removeOwnChange(leaving);
    // A file the remote tree has already let go is gone from it all the same.
    if (trees->remove_remote_file(e.taskId, e.objectId) || trees->get_file_path(e.taskId, e.objectId, false).empty()) {
      if (!path.empty()) {
        overlay_states::updatePath(e.taskId, path, true);
        pathLocks->unlock(path);
      }
      if (changed_here) send_again_as_new(e.taskId, path);
      // No download of the file is coming: what a failed one kept to go on from has no use.
      drop_download_leftover(e.objectId);
      return true;
    }
    restore_lock(e.taskId, path, lockState);
    error_event("[RmtE] Evenement non traité, erreur lors de la suppression en BDD, %0", e);
    if (!path.empty()) {
      pathLocks->unlock(path);
      overlay_states::updatePath(e.taskId, path, true);
    }
    e.resultCode = kUnfinished;
    return false;
  }

  if (!path.empty()) {
    pathLocks->unlock(path);
    overlay_states::updatePath(e.taskId, path, true);
    em->removeOwnChange(leaving);
  }
  restore_lock(e.taskId, path, lockState);
  if (em->findQueuedFileCreation(e.objectId, true)) {
    if (!path.empty()) overlay_states::updatePath(e.taskId, path, true);
  } else if (removed.status == FolderOpLocalDeleteFailed) {
    e.resultCode = kLocalRemovalFailed;
    e.setDeferred(true);
  } else {
    e.resultCode = kUnfinished;
  }
  return false;
}
