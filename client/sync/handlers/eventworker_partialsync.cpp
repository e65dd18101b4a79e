// Partial synchronisation: one folder of a task brought in line with the platform by queueing
// events that the event threads then handle like any other (remote events that make folders and
// download files, local events that make folders and upload files). Nothing is transferred here.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "handlers/controlevents.h"
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "fs/fileinfo.h"
#include "fs/namefilters.h"
#include "fs/namevalidator.h"
#include "fs/pathqueries.h"
#include "locks/pathlockmanager.h"
#include "events/pendingoperations.h"
#include "events/remoteeventprocessthread.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"

namespace {

constexpr int kFoldersBit = 2;
constexpr int kFilesBit = 4;
constexpr int kFullSync = 7;
constexpr int kPlaceholderOnly = 1;

QString qpath(const std::string& p) { return QString::fromStdString(p); }
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The folder's place on disk; empty when the task does not know the folder.
std::string folder_path(int task, qint64 folder) { return foldertrees::get_instance()->get_local_folder_path(task, folder); }

// Doubled separators of stored paths made single.
std::string single_separators(std::string path) {
  for (const std::string& twice : {std::string("//"), std::string("\\\\")}) {
    for (std::size_t at = path.find(twice); at != std::string::npos; at = path.find(twice, at))
      path.erase(at, 1);
  }
  return path;
}

// Whether a platform item of the folder is absent from disk. A name that cannot name one item
// of the folder is never asked for: no event could place it.
bool missing_on_disk(const std::string& folder, const std::string& name) {
  if (folder.empty()) return true;
  std::string at;
  if (!namevalidator::join_name(folder, name, at)) return false;
  return !genericfilesystem::exists(at);
}

// A download of the file is already on its way: queued, held by the pass in progress, or
// running. Another pass over the folder then asks for none again.
bool download_on_its_way(EventWorker* worker, qint64 file, const std::string& folder, const std::string& name) {
  if (EventManager::getInstance()->findQueuedFileCreation(file, false)) return true;
  if (auto* thread = qobject_cast<RemoteEventProcessThread*>(worker->parent()))
    if (thread->holdsFileCreation(file)) return true;
  std::string at;
  return !folder.empty() && namevalidator::join_name(folder, name, at) &&
         pathlockmanager::get_instance()->is_locked_by(at, pathlockmanager::download);
}

void queue_folder_event(quint32 type, int task, qint64 folder, qint64 parent, quint64 source) {
  if (type == RemoteAddDir && EventManager::getInstance()->findQueuedFolderCreation(folder, false)) return;
  RemoteEventEntity e(RemoteOriginGenerated);
  e.setType(type);
  e.setObjectId(folder);
  e.setParentId(parent);
  e.setTaskId(task);
  e.sourceEventId = source;
  EventManager::getInstance()->addRemoteEvent(e, true);
}

void queue_file_creation(int task, qint64 file, qint64 folder, quint64 source, bool force) {
  RemoteEventEntity e(RemoteOriginGenerated);
  e.setType(RemoteAddFile);
  e.setObjectId(file);
  e.setParentId(folder);
  e.setTaskId(task);
  e.sourceEventId = source;
  e.forceDownload = force;
  EventManager::getInstance()->addRemoteEvent(e, true);
}

void queue_local_creation(int task, const QString& path, bool isFile) {
  LocalEvent e(LocalOriginGenerated);
  e.setTaskId(task);
  e.setSource(path.toStdString());
  e.setType(LocalAdd);
  e.isFile = isFile;
  EventManager::getInstance()->addLocalEvent(e);
}

bool downloadable(const FileInfoCustom& file) {
  return file.can_download && !is_ignored_file(file.name) && namevalidator::is_valid_name(file.name);
}

// The platform's answer about a folder the forced operations list; true when it may be walked.
bool listing_usable(const folder_result& listed, qint64 folder, bool& answer) {
  const std::string id = std::to_string(folder);
  if (listed.second == ApiResponse::not_found) {
    log_info("[CVEvt] Le dossier n'existe pas sur la plateforme foid=" + id);
    answer = true;
    return false;
  }
  if (listed.second == ApiResponse::forbidden) {
    log_info("[CVEvt] Vous n'avez pas les droits foid=" + id);
    answer = true;
    return false;
  }
  if (listed.second != ApiResponse::ok || !listed.first) {
    log_warning(QString::fromStdString("[CVEvt] Une erreur est survenue code=" +
                                       std::to_string(static_cast<int>(listed.second)) + " foid=" + id));
    answer = false;
    return false;
  }
  return true;
}

// The start of both forced sides: false when the event is meant for another account; otherwise
// its line, and the event takes the task of its folder (0 when the cache does not know it).
bool begin_forced(RemoteEventEntity& e, const char* side) {
  if (!controlevents::isAddressedTo(e, apimanager::instance()->get_account_infos().id, false)) {
    log_info("[CVEvt] L'evenement de synchronisation partielle forcee de QueltDadaz ne nous concerne pas.");
    return false;
  }
  log_info(std::string("[CVEvt] Synchronisation partielle ") +
           (e.option == PartialSyncRecursive ? "recursive" : "non recursive") + " forcee " + side +
           "pour le dossier foid=" + std::to_string(e.objectId) + " evid=" + std::to_string(e.eventId));
  e.setTaskId(cachemanager::getInstance()->getTaskIdOfFolder(e.objectId));
  return true;
}

}  // namespace

// --- engine-made partial synchronisation (27) ------------------------------------------------------

bool EventWorker::partialSyncFolder(qint64 eventId, qint64 folderId, int taskId, bool recursive) {
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(taskId);
  if (task && !task->initialSyncDone) return false;
  apifunctions client = apimanager::instance()->get_api_client();
  folder_result listed = client.get_folder_infos(folderId, 0, ListStructure);
  log_info("[NEvt] Synchronisation partielle pour le dossier foid=" + std::to_string(folderId) +
           " evid=" + std::to_string(eventId));
  if (listed.second == ApiResponse::forbidden) {
    log_info("[DBG] Permission denied...");
    return false;
  }
  if (listed.second == ApiResponse::not_found) {
    log_info("[DBG] Element not found...");
    return false;
  }
  if (listed.second == ApiResponse::unknown_error || !listed.first) {
    log_info("[DBG] Unknown or folder is NULL...");
    return false;
  }
  const int parentType = cachemanager::getInstance()->getFolderSyncType(taskId, listed.first->parent_id);
  if ((parentType & kFullSync) == kFullSync) {
    folder_result whole = client.get_folder_infos(folderId, recursive ? -1 : 1, ListStructure);
    if (!whole.first) return false;
    listed.first = std::move(whole.first);
  } else if (parentType == kPlaceholderOnly) {
    return false;
  }
  return queueFolderContent(taskId, eventId, *listed.first);
}

bool EventWorker::queueFolderContent(int taskId, qint64 eventId, const FolderInfoCustom& folder) {
  const quint64 source = static_cast<quint64>(eventId);
  const std::string path = folder_path(taskId, folder.id);
  // The task's own root gets no event of its own: its parent on the platform lies outside the
  // task, so the filter would take it for a move out and stop the task.
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(taskId);
  const bool task_root = task && task->remoteRootId == folder.id;
  if (!task_root) {
    if (!path.empty() && genericfilesystem::exists(path))
      queue_folder_event(RemoteModDir, taskId, folder.id, folder.parent_id, source);
    else if (cachemanager::getInstance()->getFolderSyncType(taskId, folder.parent_id) & kFoldersBit)
      queue_folder_event(RemoteAddDir, taskId, folder.id, folder.parent_id, source);
  }

  bool queued = false;
  for (const FolderInfoCustom* sub : folder.folders)
    if (sub && queueFolderContent(taskId, eventId, *sub)) queued = true;

  // A folder whose chosen sync type leaves its files out: their creations would only be filtered
  // out, and the event would come back for them until its attempts are used up.
  const int own = cachemanager::getInstance()->getFolderSyncType(taskId, folder.id);
  if (own != 0 && !(own & kFilesBit)) return queued;
  for (const FileInfoCustom* file : folder.files) {
    if (!file || !downloadable(*file) || !missing_on_disk(path, file->name)) continue;
    // A download already on its way is not asked for again; it lands without this event.
    if (download_on_its_way(this, file->id, path, file->name)) continue;
    queue_file_creation(taskId, file->id, folder.id, source, false);
    queued = true;
  }
  return queued;
}

// --- forced download side (28) ----------------------------------------------------------------------

bool EventWorker::handleForcedPartialSync(const QSharedPointer<RemoteEventEntity>& event) {
  RemoteEventEntity& e = *event;
  if (!begin_forced(e, "")) return true;
  const bool recursive = e.option == PartialSyncRecursive;
  const std::string ids = std::to_string(e.objectId) + " evid=" + std::to_string(e.eventId);
  forcedPartialSyncWalk(e.objectId, e.taskId, recursive);
  log_info("[CVEvt] Fin de la synchronisation partielle forcee pour le dossier foid=" + ids);
  return true;
}

bool EventWorker::forcedPartialSyncWalk(qint64 folderId, int taskId, bool recursive) {
  apifunctions client = apimanager::instance()->get_api_client();
  const folder_result listed = client.get_folder_infos(folderId, 1, ListStructure);
  bool answer = false;
  if (!listing_usable(listed, folderId, answer)) return answer;
  const FolderInfoCustom& folder = *listed.first;

  if (taskId == 0) {
    taskId = cachemanager::getInstance()->getTaskIdOfFolder(folder.parent_id);
    if (taskId == 0) return false;
    queue_folder_event(RemoteAddDir, taskId, folderId, folder.parent_id, 0);
  }
  const std::string path = single_separators(folder_path(taskId, folderId));
  log_info("[CVEvt] Synchronisation partielle recursive foid=" + std::to_string(folderId) +
           " taid=" + std::to_string(taskId) + (path.empty() ? "fona=" + quoted(folder.name) : " fona=" + quoted(path)));

  for (const FolderInfoCustom* sub : folder.folders) {
    if (!sub || !sub->parent) continue;
    if (!namevalidator::is_valid_name(sub->name)) continue;  // no local folder can carry it
    if (missing_on_disk(path, sub->name)) queue_folder_event(RemoteAddDir, taskId, sub->id, folderId, 0);
    if (recursive) forcedPartialSyncWalk(sub->id, taskId, true);
  }
  for (const FileInfoCustom* file : folder.files) {
    if (!file || !downloadable(*file) || !missing_on_disk(path, file->name)) continue;
    if (!download_on_its_way(this, file->id, path, file->name)) queue_file_creation(taskId, file->id, folderId, 0, true);
  }
  return true;
}

// --- forced upload side (29) ------------------------------------------------------------------------

bool EventWorker::handleLocalForcedPartialSync(const QSharedPointer<RemoteEventEntity>& event) {
  RemoteEventEntity& e = *event;
  if (!begin_forced(e, "locale ")) return true;
  const bool recursive = e.option == PartialSyncRecursive;
  const std::string ids = std::to_string(e.objectId) + " evid=" + std::to_string(e.eventId);
  apifunctions client = apimanager::instance()->get_api_client();
  // Every level, whatever the mode: the walk decides how deep it goes.
  const folder_result listed = client.get_folder_infos(e.objectId, -1, ListStructure);
  bool answer = false;
  if (!listing_usable(listed, e.objectId, answer)) return answer;
  localPartialSyncWalk(listed.first.get(), e.taskId, recursive);
  log_info("[CVEvt] Fin de la synchronisation partielle forcee locale pour le dossier foid=" + ids);
  return true;
}

bool EventWorker::localPartialSyncWalk(const FolderInfoCustom* folder, int taskId, bool recursive) {
  if (!folder) return false;
  const std::string path = single_separators(folder_path(taskId, folder->id));
  if (path.empty()) return false;
  log_info(std::string(recursive ? "[CVEvt] Synchronisation partielle locale recursive fona="
                                 : "[CVEvt] Synchronisation partielle locale fona=") +
           quoted(path) + " taid=" + std::to_string(taskId));

  const QDir dir(qpath(path));
  QStringList localFolders = dir.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
  QStringList localFiles = dir.entryList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const FolderInfoCustom* sub : folder->folders) {
    if (!sub) continue;
    localFolders.removeAll(QString::fromStdString(sub->name));
    if (recursive) localPartialSyncWalk(sub, taskId, true);
  }
  for (const FileInfoCustom* file : folder->files)
    if (file) localFiles.removeAll(QString::fromStdString(file->name));

  // What is left the platform lacks. The trees forget what they knew of it, so that its creation
  // makes a new item there.
  foldertrees* trees = foldertrees::get_instance();
  for (const QString& name : localFolders) {
    const QString full = QDir::toNativeSeparators(qpath(path) + QLatin1Char('/') + name);
    const std::string at = full.toStdString();
    log_info("[CVEvt] Evenement de creation de dossier fona=" + quoted(at));
    if (const qint64 id = trees->get_id_by_path(taskId, at, false, true, RemoteTreeIndex))
      trees->remove_remote_folder(taskId, id);
    if (const qint64 id = trees->get_id_by_path(taskId, at, false, true, LocalTreeIndex))
      trees->remove_local_folder(taskId, id, DiskKeep);
    queue_local_creation(taskId, full, false);
    QDirIterator below(full, QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext()) {
      const QString entry = below.next();
      queue_local_creation(taskId, entry, below.fileInfo().isFile());
    }
  }
  for (const QString& name : localFiles) {
    const QString full = QDir::toNativeSeparators(qpath(path) + QLatin1Char('/') + name);
    const std::string at = full.toStdString();
    log_info("[CVEvt] Evenement de creation de fichier fina=" + quoted(at));
    if (const qint64 id = trees->get_id_by_path(taskId, at, true, false, RemoteTreeIndex))
      trees->remove_remote_file(taskId, id);
    if (const qint64 id = trees->get_id_by_path(taskId, at, true, false, LocalTreeIndex))
      trees->remove_local_file(taskId, id, DiskKeep);
    queue_local_creation(taskId, full, true);
  }
  return true;
}

// --- queued requests of the pending-operation registry --------------------------------------------

int EventWorker::queuePendingPartialSyncs() {
  int queued = 0;
  for (const auto& op : PendingOperationRegistry::getInstance()->takeQueued(OperationPartialSync)) {
    const auto& request = static_cast<const evpartialsync&>(*op);
    std::vector<std::uint64_t> done;
    for (const std::uint64_t folder : request.folders) {
      if (folder == 0 || std::find(done.begin(), done.end(), folder) != done.end()) continue;
      done.push_back(folder);
      RemoteEventEntity e(RemoteOriginGenerated);
      e.setType(RemoteFolderPartialSync);
      // A moved folder is checked to its last level against the sync type of its new place.
      e.option = PartialSyncRecursive;
      e.setObjectId(static_cast<qint64>(folder));
      e.setParentId(foldertrees::get_instance()->get_folder_parent_id(request.taskId, static_cast<qint64>(folder), false));
      e.setTaskId(request.taskId);
      if (EventManager::getInstance()->addRemoteEvent(e, true)) ++queued;
    }
  }
  return queued;
}
