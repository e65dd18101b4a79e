// The remote dispatcher: each platform or engine-made event to its handler, and the task check
// the file and folder handlers share.
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "events/localeventfilter.h"
#include "handlers/remotehandling.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "trees/syncchanges.h"

namespace {

using remotehandling::with_event;

bool counted_down(const RemoteEventEntity& e, bool handled) {
  if (handled) remotehandling::count_down_change(e);
  return handled;
}

}  // namespace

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
