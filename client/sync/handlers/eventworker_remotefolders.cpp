// Remote folder events: a folder made on the platform is made here (with its marker, its dates
// and its sync type), one moved or renamed there moves here with its locks and overlays, one
// deleted there leaves the disk for the Trash, never taking local work with it unannounced.
#include <sys/stat.h>

#include <QFile>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "engineclock.h"
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "fs/linkguard.h"
#include "fs/fileoperations.h"
#include "fs/namefilters.h"
#include "fs/pathqueries.h"
#include "locks/lockregistry.h"
#include "oscompat/crossmove.h"
#include "oscompat/trash.h"
#include "locks/pathlockmanager.h"
#include "handlers/remotehandling.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/corvaneexception.h"
#include "runtime/filehelpers.h"
#include "runtime/overlaystates.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/errormanager.h"
#include "store/overlaystatus.h"
#include "store/synctype.h"
#include "trees/taskmanager.h"

using namespace remotehandling;

namespace {

// "%0" the event, "%1" a number.
QString with_event_and(const char* text, const RemoteEventEntity& e, int number) {
  return with_event(text, e).replace(QStringLiteral("%1"), QString::number(number));
}

RemoteEventEntity generated(quint32 type, int task, qint64 object, qint64 parent) {
  RemoteEventEntity e(RemoteOriginGenerated);
  e.setType(type);
  e.setTaskId(task);
  e.setObjectId(object);
  e.setParentId(parent);
  return e;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True when the local tree holds the entry as it is on disk: a folder it knows, or a file it
// knows whose content still has the recorded hash.
bool held_as_synchronised(int task, const std::string& entry) {
  foldertrees* trees = foldertrees::get_instance();
  nodecopy node;
  if (genericfilesystem::is_directory(entry)) return trees->find_folder_by_path(task, entry, LocalTreeIndex, node);
  if (!trees->find_node_by_path(task, entry, LocalTreeIndex, node)) return false;
  const std::string md5 = md5_file_hex(entry);
  return !md5.empty() && md5 == node.hash;
}

// Before a folder deleted on the platform leaves the disk: what is not synchronised content
// (unknown to the local tree, changed since, or found new at start-up; hidden entries too, the
// program's markers aside) goes to the Trash on its own, with a warning each and one notice;
// every entry's deletion is announced (`announced`). False when such an entry could not go to
// the Trash: it stays, and so does the folder, since a deletion the Trash refuses would be for
// good.
bool save_local_work(const RemoteEventEntity& e, const std::string& folder, std::vector<LocalEvent>& announced) {
  EventManager* em = EventManager::getInstance();
  std::vector<std::string> listed;
  genericfilesystem::list_folder(folder, listed, true);
  std::sort(listed.begin(), listed.end());  // a folder before what it holds
  std::vector<std::string> recycled;
  bool saved = true;
  for (const std::string& entry : listed) {
    if (!genericfilesystem::is_inside(folder, entry, false) || is_link(entry)) continue;
    if (std::any_of(recycled.begin(), recycled.end(),
                    [&](const std::string& f) { return genericfilesystem::is_inside(f, entry, false); }))
      continue;  // left with its folder
    // The program's own hidden files (markers, the copy of a move) go with the folder; the
    // user's, never synchronised, are the user's work like any other.
    const std::string name = genericfilesystem::filename(entry);
    if (marker_folder_id(name) > 0 || oscompat::crossmove::is_own_temporary(name)) continue;
    if (em->isNewLocalPath(entry) || !held_as_synchronised(e.taskId, entry)) {
      log_warning(with_event("[RmtE] potentielle perte de donées sur le fichier, %0 chemin=", e) +
                  QStringLiteral("\"") + QString::fromStdString(entry) + QStringLiteral("\""));
      if (oscompat::trash::trash_dir_for(entry).empty() || !delete_fle_or_folder(entry, true, false)) {
        saved = false;
        break;
      }
      recycled.push_back(entry);
    }
    announced.push_back(own_change(e.taskId, entry, LocalDelete));
    em->addOwnChange(announced.back());
  }
  if (!recycled.empty())
    applogger::instance()->log(get_message("CV_GUI_NOT_SYNC_DATA_DELETED_WIN"), 4, guilogging::ERROR_TEXT);
  return saved;
}

// Takes the folder off the disk (to the Trash) and off both trees. False when a step failed;
// the event says which and is tried again later.
bool remove_deleted_folder(RemoteEventEntity& e) {
  foldertrees* trees = foldertrees::get_instance();
  pathlockmanager* pathLocks = pathlockmanager::get_instance();
  EventManager* em = EventManager::getInstance();
  const std::string path = trees->get_local_folder_path(e.taskId, e.objectId);
  std::vector<LocalEvent> announced;
  const auto give_up = [&](qint32 code) {
    if (!path.empty()) pathLocks->unlock(path);
    for (const LocalEvent& own : announced) em->removeOwnChange(own);
    e.resultCode = code;
    return false;
  };
  if (!path.empty()) {
    if (!pathLocks->lock(path, kEventWorkerKey)) {
      log_warning(with_event("[RmtE] Echec verrouillage, %0 chemin=", e) + QStringLiteral("\"") +
                  QString::fromStdString(path) + QStringLiteral("\""));
      e.resultCode = kUnfinished;
      return false;
    }
    lockregistry::get_instance()->remove_locks_under(path);
    if (!save_local_work(e, path, announced)) {
      error_event("[RmtE] Erreur de suppression du dossier dans la liste locale, %0", e);
      e.setDeferred(true);
      return give_up(kLocalRemovalFailed);
    }
    announced.push_back(own_change(e.taskId, path, LocalDelete));
    em->addOwnChange(announced.back());
  }

  log_info(with_event("[RmtE] Suppression dossier, %0", e));
  const folderoperationresult local = trees->remove_local_folder(e.taskId, e.objectId, DiskToTrash);
  if (local.status != FolderOpDone && local.status != FolderOpNotInTree) {
    error_event("[RmtE] Erreur de suppression du dossier dans la liste locale, %0", e);
    e.setDeferred(true);
    return give_up(kLocalRemovalFailed);
  }
  const folderoperationresult remote = trees->remove_remote_folder(e.taskId, e.objectId);
  if (remote.status != FolderOpDone && remote.status != FolderOpNotInTree) {
    error_event("[RmtE] Erreur de suppression du dossier dans la liste distante, %0", e);
    return give_up(kRemoteRemovalFailed);
  }
  if (!path.empty()) pathLocks->unlock(path);
  return true;
}

// Copies the remote node's dates onto the folder on disk and into its local node.
void apply_folder_dates(int task, const std::string& path) {
  foldertrees* trees = foldertrees::get_instance();
  nodecopy remote;
  if (!trees->find_folder_by_path(task, path, RemoteTreeIndex, remote)) return;
  EventManager::getInstance()->addOwnChange(own_change(task, path, LocalModify));
  pathlockmanager::get_instance()->mark_timestamp_synced(path);
  set_times(path, qdatetime_to_ptime(remote.creation), parse_iso_datetime(remote.modification.to_string()));
  nodecopy local;
  if (!trees->find_folder_by_path(task, path, LocalTreeIndex, local) ||
      !trees->set_folder_dates(task, path, LocalTreeIndex, remote.creation, remote.modification))
    return;
  FolderInfoCustom dated;
  dated.id = local.id;
  dated.creation = remote.creation;
  dated.modification = remote.modification;
  cachemanager::getInstance()->update_folder_dates(&dated, task, true);
}

// The folder's marker names its platform id, so that a move of the folder is recognised; its
// leading dot hides it.
void write_marker(const std::string& path, qint64 folder) {
  QFile marker(QString::fromStdString(path + "/" + marker_name(folder)));
  if (marker.open(QIODevice::ReadWrite)) marker.close();
}

}  // namespace

void refresh_remote_folder_dates(qint32 taskId, qint64 folderId, apifunctions& client, bool force) {
  if (folderId < 1 || taskId == 0) return;
  static std::mutex throttleMutex;
  static std::unordered_map<quint64, qint64> lastRefresh;  // (task << 32 | folder) -> ms
  const quint64 key = (static_cast<quint64>(static_cast<quint32>(taskId)) << 32) |
                      static_cast<quint32>(static_cast<quint64>(folderId));
  {
    const qint64 now = engineclock::epoch_ms();
    std::lock_guard<std::mutex> g(throttleMutex);
    auto it = lastRefresh.find(key);
    if (!force && it != lastRefresh.end() && now - it->second < 2000) return;
    lastRefresh[key] = now;
  }
  folder_result record = client.get_folder_infos(folderId, 0, ListDated);
  if (record.second != ApiResponse::ok || !record.first) return;
  FolderInfoCustom& f = *record.first;
  log_debug(QStringLiteral("[DBG] refresh_remote_folder_dates: folderId=") + QString::number(folderId) +
            QStringLiteral(" creation_valid=") +
            (f.creation.isValid() ? QStringLiteral("true") : QStringLiteral("false")) +
            QStringLiteral(" creation_msec=") + QString::number(f.creation.toMSecsSinceEpoch()) +
            QStringLiteral(" modification=\"") + QString::fromStdString(f.modification.to_string()) +
            QStringLiteral("\""));
  foldertrees* trees = foldertrees::get_instance();
  const std::string path = trees->get_local_folder_path(taskId, folderId);
  if (!path.empty()) trees->set_folder_dates(taskId, path, RemoteTreeIndex, f.creation, f.modification);
  cachemanager::getInstance()->update_folder_dates(&f, taskId, false);
}

bool EventWorker::handleRemoteAddDir(const QSharedPointer<RemoteEventEntity>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  RemoteEventEntity& e = *event;
  if (!ensureEventTask(event)) return give_up_without_task(e, "[RmtE] Abandon evenement, pas de tache de synchro, %0");
  if (e.parentId == 0) {
    folder_result self = client.get_folder_infos(e.objectId, 0, ListFull);
    if (self.first && self.first->parent_id == -3) e.setParentId(-3);
  }

  foldertrees* trees = foldertrees::get_instance();
  // The platform's creation of a folder both trees hold already (the echo of one made here)
  // brings nothing new. Missing from its place on disk, it was just moved or deleted here and
  // the watcher's report of that is on its way: made again, it would stay under the old name on
  // disk only, and the user's change would be taken for the engine's own.
  if (e.origin == RemoteOriginPlatform && trees->contains_folder(e.taskId, e.objectId, false)) {
    const std::string place = trees->get_local_folder_path(e.taskId, e.objectId);
    if (!place.empty() && !genericfilesystem::exists(place)) {
      log_info(with_event("[RmtE] Dossier deja connu et absent du disque, rien n'est recree, %0", e));
      return true;
    }
  }
  folderoperationresult remote;
  try {
    remote = trees->add_folder_to_remote_list(e.taskId, e.objectId, e.parentId, &client);
  } catch (const corvaneexception&) {
    error_event("[RmtE] Abandon evenement, erreur ajout dossier distant, %0", e);
    e.resultCode = kTreesFailed;
    close_event(e);
    return false;
  }
  switch (remote.status) {
    case FolderOpDone: break;
    case FolderOpParentNotInRemote: {
      warn_event("[RmtE] Impossible d'ajouter le dossier, parent non trouvé, %0", e);
      e.resultCode = kNoParent;
      EventManager* em = EventManager::getInstance();
      if (em->findQueuedFolderCreation(e.parentId, false)) {
        warn_event("[RmtE] Evenement similaire deja existant, %0", e);
        return false;
      }
      folder_result parent = client.get_folder_infos(e.parentId, 0, ListStructure);
      if (!parent.first || parent.second != ApiResponse::ok) {
        log_warning(with_event("[RmtE] Erreur requête parent, %1, %0", e)
                        .replace(QStringLiteral("%1"), QString::number(static_cast<int>(parent.second))));
        return false;
      }
      const std::optional<synctask> task = TaskManager::getInstance()->findTask(e.taskId);
      if (task && client.get_object_path(task->remoteRootId, parent.first->id, false).second == ApiResponse::ok) {
        RemoteEventEntity dir = generated(RemoteAddDir, e.taskId, parent.first->id, parent.first->parent_id);
        dir.setUrgent(true);
        em->addRemoteEvent(dir, true);
        warn_event("[RmtE] Ajout evenement creation dossier parent, %0", e);
      } else {
        log_warning(
            with_event_and("[RmtE] Impossible de récupérer les infos du dossier parent (erreur %1), %0", e, 0));
      }
      return false;
    }
    case FolderOpRemoteNotFound:
      e.resultCode = kGone;
      log_info(with_event("[RmtE] Dossier n'existe plus, evenement cloture, %0", e));
      return true;
    case FolderOpRemoteForbidden:
      e.resultCode = kForbidden;
      warn_event("[RmtE] Abandon evenement, droits insuffisants, %0", e);
      return false;
    case FolderOpListingNoAnswer:
      e.resultCode = kConnection;
      return false;
    default:
      log_error(with_event_and("[RmtE] Erreur lors de l'ajout en BDD, erreur=%1, %0", e, remote.status));
      return false;
  }

  folderoperationresult local;
  try {
    local = trees->add_folder_to_local_list(e.taskId, e.objectId, true);
  } catch (const corvaneexception&) {
    error_event("[RmtE] Abandon evenement, erreur ajout dossier local, %0", e);
    e.resultCode = kTreesFailed;
    close_event(e);
    return false;
  }
  EventManager* em = EventManager::getInstance();
  std::string path = trees->get_local_folder_path(e.taskId, e.objectId);
  // A folder whose place is, or lies below, a link of the task folder: the trees hold it, and
  // nothing (its marker, its dates) is written through the link.
  const bool through_link = !path.empty() && linkguard::refused(trees->get_root_path(e.taskId), path);
  if (!path.empty() && !through_link) {
    em->addOwnChange(own_change(e.taskId, path, LocalAdd));
    update_overlay_from_sync_type(e.taskId, e.objectId, path, 0);
    em->addOwnChange(own_change(e.taskId, path, LocalModify));
    write_marker(path, e.objectId);
  }
  switch (local.status) {
    case FolderOpDone: break;
    case FolderOpPathTooLong:
      e.resultCode = kPathTooLong;
      warn_event("[RmtE] Abandon evenement, chemin d'accés trop long, %0", e);
      trees->remove_remote_folder(e.taskId, e.objectId);
      error_manager::instance()->add_path2long_error(e.eventId, static_cast<std::uint64_t>(e.objectId),
                                                     static_cast<std::uint64_t>(e.parentId), false, local.path,
                                                     e.taskId);
      return true;
    case FolderOpInvalidLocalName:
      e.resultCode = kBadLocalName;
      warn_event("[RmtE] Dossier déjà existant dans un casse différente, %0", e);
      return false;
    case FolderOpDestinationTaken:
      return wait_for_folder_place(e, local.path);
    case FolderOpParentNotInRemote:
      e.resultCode = kNoParent;
      warn_event("[RmtE] Ajout impossible en BDD, parent introuvable, %0", e);
      return false;
    case FolderOpNewParentNotInRemote:
      warn_event("[RmtE] Ajout impossible en BDD, nouveau dossier parent introuvable, %0", e);
      e.resultCode = kOutsideTrees;
      return false;
    case FolderOpNotInTree:
      warn_event("[RmtE] Ajout impossible en BDD, element introuvable, %0", e);
      e.resultCode = kMissing;
      return false;
    case FolderOpRemoteNotFound:
      e.resultCode = kGone;
      warn_event("[RmtE] Ajout impossible en BDD, element distant introuvable, %0", e);
      return false;
    case FolderOpRemoteForbidden:
      e.resultCode = kForbidden;
      warn_event("[RmtE] Ajout impossible en BDD, droits insuffisants, %0", e);
      return false;
    case FolderOpFailed:
      e.resultCode = kUnfinished;
      warn_event("[RmtE] Ajout impossible en BDD, raison inconnue, %0", e);
      return false;
    default:
      log_warning(with_event_and("[RmtE] Ajout impossible en BDD, status=%1, %0", e, local.status));
      return false;
  }

  path = trees->get_local_folder_path(e.taskId, e.objectId);
  if (!path.empty()) {
    refresh_remote_folder_dates(e.taskId, e.objectId, client, true);
    if (!through_link) apply_folder_dates(e.taskId, path);
    const int state = em->hasQueuedChildEvent(e.objectId) ? OverlaySyncing : overlay_state_for_folder(e.taskId, e.objectId);
    overlay_states::setSyncState(e.taskId, path, state, true);
  }

  const int parentType = cachemanager::getInstance()->getFolderSyncType(e.taskId, e.parentId);
  enable_folder_sync_type_everywhere(e.taskId, e.objectId, SyncSelf);
  if (parentType == Full) enable_folder_sync_type_everywhere(e.taskId, e.objectId, Full);
  if (parentType == Partial && !path.empty()) overlay_states::setSyncState(e.taskId, path, OverlayOnline, true);

  folder_result rights = client.get_folder_infos(e.objectId, 0, ListDated);
  if (rights.first && !rights.first->can_download) {
    disable_folder_sync_type_everywhere(e.taskId, e.objectId, (SyncFolders | SyncFiles));
    log_info(with_event("[RmtE] Dossier non telechargeable, mis en PlaceHolder, %0", e));
  }
  update_overlay_from_sync_type(e.taskId, e.objectId, path, 0);
  return true;
}

bool EventWorker::handleRemoteDelDir(const QSharedPointer<RemoteEventEntity>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  RemoteEventEntity& e = *event;
  if (!ensureEventTask(event))
    return give_up_without_task(e, "[RmtE] Abandon evenement, pas de tache de synchro associée, %0");
  foldertrees* trees = foldertrees::get_instance();
  const qint64 parent = e.parentId != 0 ? e.parentId : -3;
  if (!trees->contains_folder(e.taskId, parent, false) && !trees->contains_folder(e.taskId, parent, true)) {
    // Outside the task, or the task's own root: nothing here is deleted.
    const qint64 root = trees->get_root_folder_id(e.taskId, true);
    const std::string rootPath = trees->get_root_path(e.taskId);
    if (e.objectId == root) {
      error_manager::instance()->post_task_folder_error(1, rootPath, e.taskId);
      return true;
    }
    switch (client.check_folder_access(root)) {
      case ApiResponse::forbidden:
        e.resultCode = kForbidden;
        error_manager::instance()->post_task_folder_error(0, rootPath, e.taskId);
        return true;
      case ApiResponse::not_found:
        e.resultCode = kMissing;
        error_manager::instance()->post_task_folder_error(1, rootPath, e.taskId);
        return true;
      case ApiResponse::unknown_error:
        error_event("[RmtE] Erreur inconnue, %0", e);
        e.resultCode = kUnfinished;
        return false;
      default: return true;
    }
  }
  return remove_deleted_folder(e);
}

bool EventWorker::handleRemoteModDir(const QSharedPointer<RemoteEventEntity>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  RemoteEventEntity& e = *event;
  foldertrees* trees = foldertrees::get_instance();
  EventManager* em = EventManager::getInstance();
  if (e.parentId == 0) e.setParentId(trees->get_folder_parent_id(e.taskId, e.objectId, false));

  folder_result now = client.get_folder_infos(e.objectId, 0, e.parentId < 1 ? ListFull : ListDated);
  if (now.first && now.first->parent_id != e.parentId) {
    warn_event("[RmtE] Abandon evenement, le dossier a deja ete re-deplace, %0", e);
    close_event(e);
    return true;
  }
  if (!now.first && now.second == ApiResponse::not_found) {
    const qint64 localParent = trees->get_folder_parent_id(e.taskId, e.objectId, true);
    if (localParent != 0) {
      warn_event("[RmtE] Dossier distant introuvable, generation d'evenement de creation de dossier, %0", e);
      RemoteEventEntity del = generated(RemoteDelDir, e.taskId, e.objectId, localParent);
      del.setUrgent(true);
      em->pushFrontRemoteEvent(del);
      return false;
    }
    warn_event("[RmtE] Abandon evenement, dossier distant introuvable, %0", e);
    close_event(e);
    return false;
  }
  if (!ensureEventTask(event))
    return give_up_without_task(e, "[RmtE] Abandon evenement, pas de tache de synchro associee, %0");

  const QList<synctask> tasks = TaskManager::getInstance()->getTasks();
  std::string oldPath;
  for (const synctask& t : tasks) {
    oldPath = trees->get_local_folder_path(t.taskId, e.objectId);
    if (!oldPath.empty()) break;
  }
  lockregistry* locks = lockregistry::get_instance();
  // The program's own handles on locked files below would keep the folder from moving.
  if (!oldPath.empty()) locks->toggle_handles_under(oldPath, true);

  // The move made here is announced by the trees as it is made, with its destination: a note
  // made before the destination is known would take the user's next move of the folder for it.
  folderoperationresult moved;
  try {
    moved = trees->apply_remote_folder_move(e.taskId, e.objectId, e.parentId, &client);
    // The folder has left its place here and a local change of it waits: the occupant of the
    // destination may be the folder itself, which the user moved there too. That change is
    // handled first.
    if (moved.status == FolderOpDestinationTaken && !oldPath.empty() && !genericfilesystem::exists(oldPath) &&
        em->isLocalFolderChangeWaiting(e.taskId, oldPath)) {
      locks->toggle_handles_under(oldPath, false);
      e.resultCode = remotehandling::kWaitsForLocalChange;
      return false;
    }
    if (moved.status == FolderOpDestinationTaken && remotehandling::set_aside_unknown_occupant(e.taskId, moved.path))
      moved = trees->apply_remote_folder_move(e.taskId, e.objectId, e.parentId, &client);
    // A file the local tree knows holds the place: it goes aside as the user's rename, and the
    // move waits until that rename is handled (the trees keep the file at the name until then).
    if (moved.status == FolderOpDestinationTaken &&
        trees->get_id_by_path(e.taskId, moved.path, true, false, LocalTreeIndex) != 0) {
      if (!oldPath.empty()) locks->toggle_handles_under(oldPath, false);
      return remotehandling::wait_for_folder_place(e, moved.path);
    }
  } catch (const corvaneexception&) {
    moved.status = FolderOpFailed;
  }
  const bool isRoot = e.objectId == trees->get_root_folder_id(e.taskId, true);
  const std::string newPath =
      moved.status == FolderOpDone ? trees->get_local_folder_path(e.taskId, e.objectId) : std::string();
  if (moved.status == FolderOpDone) {
    if (oldPath.empty()) return isRoot;  // a root renamed there changes nothing here
    if (newPath.empty()) {
      error_event("[RmtE] Abandon evenement, impossible de récupérer le nouveau chemin d'accés, %0", e);
      locks->toggle_handles_under(oldPath, false);
      return true;
    }
    locks->move_locks_under(oldPath, newPath);
    if (newPath != oldPath) {
      overlay_states::movePath(e.taskId, oldPath, newPath, true);
      // A change made below it here and not yet sent (found at the start, or reported by the
      // watcher) names the old place, where its event now finds nothing.
      queueChangesBelow(e.taskId, newPath);
      em->requeueLocalDeletionsBelow(e.taskId, oldPath, newPath);
    }
    return true;
  }

  if (!oldPath.empty()) locks->toggle_handles_under(oldPath, false);
  if (moved.status == FolderOpPathTooLong) {
    e.resultCode = kPathTooLong;
    const std::string current = trees->get_local_folder_path(e.taskId, e.objectId);
    if (!current.empty() && genericfilesystem::is_directory(current)) {
      locks->remove_locks_under(current);
      std::vector<std::string> listed;
      genericfilesystem::list_folder(current, listed, true);
      overlay_states::setSyncState(e.taskId, current, OverlayOffline, true);
      for (const std::string& entry : listed)
        if (genericfilesystem::is_inside(current, entry, false))
          overlay_states::setSyncState(e.taskId, entry, OverlayOffline, true);
    }
    error_manager::instance()->add_path2long_error(e.eventId, static_cast<std::uint64_t>(e.objectId),
                                                   static_cast<std::uint64_t>(e.parentId), false, moved.path,
                                                   e.taskId);
    return true;
  }
  if (isRoot) return true;
  switch (moved.status) {
    case FolderOpRemoteForbidden: {
      e.resultCode = kForbidden;
      const qint64 parent = trees->get_folder_parent_id(e.taskId, e.objectId, false);
      if (parent != 0) em->addRemoteEvent(generated(RemoteDelDir, e.taskId, e.objectId, parent), true);
      return true;
    }
    case FolderOpMoveDeniedAllRights:
      error_event("[RmtE] Evenement différé, un fichier du dossier est probablement ouvert, %0", e);
      e.setDeferred(true);
      return false;
    case FolderOpRemoteNotFound:
      if (!remove_deleted_folder(e)) return false;  // kept here for now; tried again
      e.resultCode = kGone;
      return true;
    case FolderOpNewParentNotInRemote: {
      e.resultCode = kOutsideTrees;
      const qint64 parent = trees->get_folder_parent_id(e.taskId, e.objectId, false);
      if (parent != 0) {
        RemoteEventEntity del = generated(RemoteDelDir, e.taskId, e.objectId, parent);
        del.eventId = e.eventId;
        em->addRemoteEvent(del, true);
      }
      return true;
    }
    case FolderOpNotInTree: {
      e.resultCode = kMissing;
      if (!oldPath.empty()) {
        for (const synctask& t : tasks) {
          const qint64 parent = trees->get_folder_parent_id(t.taskId, e.objectId, false);
          if (parent == 0) continue;
          em->addRemoteEvent(generated(RemoteDelDir, t.taskId, e.objectId, parent), true);
          break;
        }
      }
      e.setType(RemoteAddDir);
      if (!handleRemoteAddDir(event))
        warn_event("[RmtE] Impossible de créer le dossier qui a été renommé ou déplacé, %0", e);
      // Its content comes through a partial synchronisation of the folder.
      RemoteEventEntity partial = generated(RemoteFolderPartialSync, e.taskId, e.objectId, e.parentId);
      partial.option = PartialSyncRecursive;
      partial.sourceEventId = static_cast<quint64>(e.eventId);
      em->addRemoteEvent(partial, true);
      return true;
    }
    default:
      warn_event("[RmtE] Evenement non traité ppour une raison inconnue, %0", e);
      return false;
  }
}
