// Remote locks and rights: a lock or unlock event makes the local side agree with the file's
// current lock on the platform, whatever the event says; a rights event applies the folder's
// rights locally and fetches the content they may have revealed.
#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "fs/ntfsrights.h"
#include "locks/lockregistry.h"
#include "locks/pathlockmanager.h"
#include "handlers/remotehandling.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "runtime/filehelpers.h"
#include "runtime/overlaystates.h"
#include "runtime/translations.h"

namespace {

using namespace remotehandling;

void show_lock(int task, const std::string& path, int value) {
  overlay_states::setLockState(task, path, value, true);
}

// The file's local path in the task under the first id the local tree knows it by. Ids of 0 or
// below name no file: 0 is a file not uploaded yet, negative ids the platform's roots.
std::string local_path_of(int task, const std::vector<qint64>& ids) {
  foldertrees* trees = foldertrees::get_instance();
  for (const qint64 id : ids) {
    if (id <= 0) continue;
    std::string path = trees->get_file_path(task, id, true);
    if (!path.empty()) return path;
  }
  return {};
}

// The platform holds a lock on the file: the record and the overlay follow it. A record of the
// other kind is taken off and not replaced; the overlay alone shows the platform's holder.
void follow_platform_lock(int task, const std::string& path, int state, bool own, const std::string& owner) {
  lockregistry* locks = lockregistry::get_instance();
  const int shown = own ? lockregistry::own : lockregistry::other_user;
  if (state == lockregistry::unlocked) {
    if (locks->add_lock(path, own ? Own : OtherUser, owner, false)) show_lock(task, path, shown);
  } else if (state == shown) {
    show_lock(task, path, shown);
  } else if (locks->remove_lock(path)) {
    show_lock(task, path, lockregistry::unlocked);
    show_lock(task, path, shown);
  }
}

// The versions could not be read: the path keeps no lock of ours.
void clear_local_lock(int task, const std::string& path, int state) {
  pathlockmanager* pathLocks = pathlockmanager::get_instance();
  if (!pathLocks->lock(path, kEventWorkerKey)) return;
  if (state != lockregistry::unlocked && !lockregistry::get_instance()->remove_lock(path)) {
    pathLocks->unlock(path);
    return;
  }
  show_lock(task, path, lockregistry::unlocked);
  pathLocks->unlock(path);
}

}  // namespace

bool EventWorker::handleRemoteLock(const QSharedPointer<RemoteEventEntity>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  const accountinfos account = apimanager::instance()->get_account_infos();
  RemoteEventEntity& e = *event;
  EventManager* em = EventManager::getInstance();
  if (e.taskId == 0) em->resolveTaskFromFile(event);
  if (e.taskId == 0) {
    e.resultCode = kNoTask;
    return true;
  }

  auto [status, versions] = client.get_file_versions(e.objectId);
  std::vector<qint64> candidates;
  const FileInfoCustom* latest = nullptr;
  switch (status) {
    case ApiResponse::unknown_error:
      e.resultCode = kUnfinished;
      return true;
    case ApiResponse::not_found:
    case ApiResponse::forbidden:
      candidates.push_back(e.objectId);
      break;
    case ApiResponse::ok:
      if (!versions || versions->empty()) {
        e.resultCode = kUnfinished;
        return true;
      }
      for (const auto& v : *versions) {
        candidates.push_back(v->id);
        if (!latest || v->id > latest->id) latest = v.get();
      }
      break;
    default:
      break;
  }

  const std::string path = local_path_of(e.taskId, candidates);
  lockregistry* locks = lockregistry::get_instance();
  const int state = path.empty() ? static_cast<int>(lockregistry::unlocked) : locks->get_lock_state(path);

  if (!latest || latest->lock) {
    if (!path.empty() && latest) {
      pathlockmanager* pathLocks = pathlockmanager::get_instance();
      if (!pathLocks->lock(path, kEventWorkerKey)) return true;
      const bool own = latest->lock->owner_id == account.id;
      follow_platform_lock(e.taskId, path, state, own, own ? std::string() : latest->lock->owner);
      pathLocks->unlock(path);
    } else if (!path.empty()) {
      log_error(with_event("[RmtE] Requete des versions impossible (403 ou 404), %0", e));
      e.resultCode = kMissing;
      clear_local_lock(e.taskId, path, state);
    } else if (!latest) {
      e.resultCode = kMissing;
    } else if (em->findQueuedFileCreation(e.objectId, false) ||
               foldertrees::get_instance()->contains_file(e.taskId, e.objectId, true)) {
      e.resultCode = kMissing;
    }
    return true;
  }

  // Unlocked on the platform.
  if (!path.empty()) {
    if (state != lockregistry::unlocked && !locks->remove_lock(path)) {
      e.resultCode = kLockKept;
      return true;
    }
    show_lock(e.taskId, path, lockregistry::unlocked);
  }
  if (e.objectId != latest->id) return true;
  // What changed on the platform while the file was locked comes down now.
  const genericcontainer<std::string> fields = client.get_file_fields(e.objectId, true, {"parent_id"});
  if (fields.get<ApiResponse>("return_value") != ApiResponse::ok) {
    e.resultCode = kUnfinished;
    return true;
  }
  qint64 platformParent = 0;
  if (fields.has_key("parent_id")) platformParent = static_cast<qint64>(fields.get<std::uint64_t>("parent_id"));
  if (md5_file_hex(path) == latest->hash) return true;
  // The platform still holds what the last synchronisation recorded: the difference is the
  // user's change, whose upload the lock refused until its attempts ran out. It goes up now;
  // a download would only find the local side newer and leave it unsent.
  nodecopy recorded;
  if (foldertrees::get_instance()->find_node_by_path(e.taskId, path, LocalTreeIndex, recorded) &&
      !recorded.hash.empty() && recorded.hash == latest->hash) {
    LocalEvent changed(LocalOriginGenerated);
    changed.setTaskId(e.taskId);
    changed.setSource(path);
    changed.setType(LocalAdd);
    changed.isFile = true;
    em->addLocalEvent(changed);
    return true;
  }
  RemoteEventEntity add(RemoteOriginGenerated);
  add.eventId = e.eventId;
  add.setType(RemoteAddFile);
  add.setObjectId(e.objectId);
  add.setParentId(e.objectId == e.parentId && platformParent > 0 ? platformParent : e.parentId);
  add.setAuthor(e.author);
  add.setTaskId(e.taskId);
  em->addRemoteEvent(add, true);
  return true;
}

bool EventWorker::handleRemoteRights(const QSharedPointer<RemoteEventEntity>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  RemoteEventEntity& e = *event;
  foldertrees* trees = foldertrees::get_instance();
  bool applied = false;
  try {
    applied = trees->apply_remote_rights(e.taskId, e.parentId, &client);
  } catch (const corvaneexception&) {
    log_info("[DBG] Impossible de recuperer le gestionnaire de tache de synchronisation");
    e.resultCode = kTreesFailed;
    return false;
  }
  if (!applied) {
    log_info("[DBG] La suppression s'est mal passee suite a l'application des droits sur le dossier foid=" +
             std::to_string(e.parentId));
    e.resultCode = kUnfinished;
    return false;
  }

  const std::string path = trees->get_local_folder_path(e.taskId, e.parentId);
  const folder_result folder = client.get_folder_infos(e.parentId, 0, ListFull);
  // An answer of true settles the event; content queued by the partial synchronisation answers
  // false, and the events it queued carry the work on.
  auto reveal = [&] { return !partialSyncFolder(e.eventId, e.parentId, e.taskId, e.objectId == 0); };
  if (!path.empty()) {
    if (folder.second == ApiResponse::forbidden) return true;
    if (folder.first && folder.second == ApiResponse::ok && !folder.first->can_download) {
      if (rights_mirroring_on() && (!folder.first->can_write || !folder.first->can_delete)) {
        try {
          apply_distant_rights(path, folder.first.get());
        } catch (const std::exception&) {
          log_error(get_message("CV2_FSR_SYNC_EXCEPTION", path));
        }
      }
      return true;
    }
    if (e.eventId == 0) return true;
    return reveal();
  }
  if (folder.second == ApiResponse::not_found) {
    e.resultCode = kMissing;
    return true;
  }
  if (folder.second == ApiResponse::forbidden) {
    e.resultCode = kForbidden;
    return true;
  }
  if (folder.first) return reveal();
  return false;
}
