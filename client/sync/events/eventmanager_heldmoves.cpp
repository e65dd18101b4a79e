// Split file moves: the deletion of the old path waits for the creation of the new one; what
// waits for a creation still queued; and remote events that wait for a local move or deletion
// of their folder.
#include <QFileInfo>

#include <algorithm>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "events/localeventprocessthread.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "trees/foldertrees.h"
#include "watch/folderwatcher.h"

void EventManager::holdDeletionUntilSettled(const std::string& createdPath, const QSharedPointer<LocalEvent>& deletion) {
  std::unique_lock<std::mutex> g(heldDeletionsMutex);
  heldDeletions.insert(QString::fromStdString(createdPath), deletion);
}

void EventManager::settleCreation(const std::string& createdPath, bool done) {
  QList<QSharedPointer<LocalEvent>> released;
  {
    std::unique_lock<std::mutex> g(heldDeletionsMutex);
    released = heldDeletions.values(QString::fromStdString(createdPath));
    heldDeletions.remove(QString::fromStdString(createdPath));
  }
  // A creation that failed because its file left the new name too (deleted, or renamed on,
  // before the engine came to it) lets the deletion go: nothing is left here that the old
  // name's copy on the platform would keep, and the file's later name has events of its own.
  if (!done && !released.isEmpty() && !QFileInfo::exists(QString::fromStdString(createdPath))) done = true;
  for (const auto& d : released) {
    if (done) {
      std::unique_lock<std::mutex> g(localQueueMutex);
      queueLocal(d, true);
    } else if (putBackMovedFile(createdPath, *d)) {
      log_info(QStringLiteral("[LclE] Dossier de destination supprime sur la plateforme, fichier remis a sa place, %1")
                   .arg(d->toString()));
      // The watcher's report of the move back is dropped as the engine's echo, yet the file may
      // not be what the platform holds there (new, or written just before its move): it is
      // handled as a creation at its old place, which sends it only when it differs.
      auto back = QSharedPointer<LocalEvent>::create(LocalOriginWatcher);
      back->setType(LocalAdd);
      back->setSource(d->source);
      back->setTaskId(d->taskId);
      back->isFile = true;
      std::unique_lock<std::mutex> g(localQueueMutex);
      queueLocal(back, false);
    } else {
      log_info(QStringLiteral("[LclE] Suppression abandonnee, le nouvel emplacement n'a pas pu etre envoye, %1")
                   .arg(d->toString()));
    }
  }
}

bool EventManager::putBackMovedFile(const std::string& createdPath, const LocalEvent& deletion) {
  const std::string& old = deletion.source;
  const std::string folder = genericfilesystem::parent_path(createdPath);
  if (!genericfilesystem::is_regular_file(createdPath) || genericfilesystem::exists(old) ||
      !genericfilesystem::is_directory(genericfilesystem::parent_path(old)))
    return false;
  foldertrees* trees = foldertrees::get_instance();
  const qint64 id = trees->get_id_by_path(deletion.taskId, folder, false, true, LocalTreeIndex);
  // The task's own folder is never deleted there; only a folder the platform no longer has.
  if (id == 0 || id == trees->get_root_folder_id(deletion.taskId, false)) return false;
  apifunctions client = apimanager::instance()->get_api_client();
  if (client.get_folder_infos(id, 0, ListStructure).second != ApiResponse::not_found) return false;
  return moveBack(deletion.taskId, createdPath, old, true);
}

int EventManager::heldDeletionCount() const {
  std::unique_lock<std::mutex> g(heldDeletionsMutex);
  return heldDeletions.size();
}

bool EventManager::isDeletionHeld(const std::string& path) const {
  std::unique_lock<std::mutex> g(heldDeletionsMutex);
  for (auto it = heldDeletions.cbegin(); it != heldDeletions.cend(); ++it)
    if (it.value() && it.value()->source == path) return true;
  return false;
}

bool EventManager::isCreationWaiting(const std::string& path) const {
  const auto creates = [&path](const LocalEvent& e) {
    return !e.treated && (e.type == LocalAdd || e.type == LocalForcedAdd) && e.source == path;
  };
  const auto creates_at = [&creates](const QSharedPointer<LocalEvent>& e) { return e && creates(*e); };
  {
    std::unique_lock<std::mutex> g(localQueueMutex);
    // Every file written into a new folder asks while the folder waits: the queue is walked
    // only when its counts hold a creation of that path.
    if ((mayBeLocalQueued(path, LocalAdd) || mayBeLocalQueued(path, LocalForcedAdd)) &&
        std::any_of(localQueue.begin(), localQueue.end(), creates_at))
      return true;
  }
  {
    std::unique_lock<std::mutex> g(scanMutex);
    if (std::any_of(scanLocalEvents.begin(), scanLocalEvents.end(), creates_at)) return true;
  }
  return localEventThread && localEventThread->anyFailed(creates);
}

namespace {

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

QList<LocalEvent> EventManager::waitingLocalEvents(const std::function<bool(const LocalEvent&)>& keep) const {
  // Copies made under each list's mutex: the local-event thread changes the event it has in
  // hand meanwhile. In the order an event goes, from the queues to that thread.
  QList<LocalEvent> waiting;
  const auto copy = [&](std::mutex& m, const LocalEvents& list) {
    std::unique_lock<std::mutex> g(m);
    for (const auto& e : list)
      if (e && keep(*e)) waiting.append(*e);
  };
  copy(localQueueMutex, localQueue);
  copy(scanMutex, scanLocalEvents);
  if (localEventThread) waiting += localEventThread->waitingCopies(keep);
  return waiting;
}

bool EventManager::isLocalFolderMoveWaiting(int taskId, const std::string& folder) const {
  const auto moves = [&](const LocalEvent& e) {
    return !e.treated && e.canRetry() && e.taskId == taskId && e.type == LocalMove &&
           genericfilesystem::is_inside(e.source, folder, true);
  };
  // The watcher first: a move it hands on meanwhile is then found in the queues.
  return FolderWatcherRegistry::getInstance()->holdsMoveOf(taskId, folder) || !waitingLocalEvents(moves).isEmpty();
}

bool EventManager::isLocalFolderChangeWaiting(int taskId, const std::string& folder, bool into) const {
  // Not queued yet: the watcher has it, or has changes it has not looked at. Asked first: a
  // change it hands on meanwhile is then found in the queues.
  if (FolderWatcherRegistry::getInstance()->mayStillReport(taskId, folder, into)) return true;
  // A file moved away from it, split: the deletion of its old place waits for its creation at
  // the new one to settle (an upload), then goes to the queue. Asked before the queues.
  if (!into) {
    std::unique_lock<std::mutex> g(heldDeletionsMutex);
    for (auto it = heldDeletions.cbegin(); it != heldDeletions.cend(); ++it)
      if (it.value() && it.value()->taskId == taskId && genericfilesystem::is_inside(it.value()->source, folder, true))
        return true;
  }
  const auto changes = [taskId](const LocalEvent& e) {
    return !e.treated && e.canRetry() && e.taskId == taskId && (e.type == LocalMove || e.type == LocalDelete);
  };
  const QList<LocalEvent> waiting = waitingLocalEvents(changes);
  foldertrees* trees = foldertrees::get_instance();
  for (const LocalEvent& e : waiting) {
    if (into) {
      if (e.type == LocalMove && (genericfilesystem::is_inside(folder, e.source, true) ||
                                  genericfilesystem::is_inside(folder, e.destination, true)))
        return true;
      continue;
    }
    if (genericfilesystem::is_inside(e.source, folder, true)) return true;
    // A folder move being handled names its new place; the trees still hold the old one.
    if (e.type == LocalMove && e.folderId != 0 &&
        genericfilesystem::is_inside(trees->get_local_folder_path(taskId, e.folderId), folder, true))
      return true;
  }
  // A file moved into it, split: its creation there is not settled while its old place's
  // deletion is held.
  if (into) {
    std::unique_lock<std::mutex> g(heldDeletionsMutex);
    for (auto it = heldDeletions.cbegin(); it != heldDeletions.cend(); ++it)
      if (it.value() && it.value()->taskId == taskId &&
          genericfilesystem::is_inside(folder, it.key().toStdString(), true))
        return true;
  }
  return false;
}

bool EventManager::isLocalMoveWaiting(int taskId, const std::string& from, const std::string& to) const {
  if (FolderWatcherRegistry::getInstance()->holdsMove(taskId, from, to)) return true;
  return !waitingLocalEvents([&](const LocalEvent& e) {
            return !e.treated && e.canRetry() && e.taskId == taskId && e.type == LocalMove && e.source == from &&
                   e.destination == to;
          }).isEmpty();
}

void EventManager::requeueLocalDeletionsBelow(int taskId, const std::string& before, const std::string& after) {
  const QList<LocalEvent> waiting = waitingLocalEvents([&](const LocalEvent& w) {
    return !w.treated && w.canRetry() && w.taskId == taskId && w.type == LocalDelete &&
           genericfilesystem::is_inside(before, w.source, false);
  });
  for (const LocalEvent& w : waiting) {
    LocalEvent again(LocalOriginGenerated);
    again.setTaskId(taskId);
    again.setType(LocalDelete);
    again.setSource(after + "/" + genericfilesystem::relative_path(before, w.source));
    again.isFile = w.isFile;
    again.folderId = w.folderId;
    addLocalEvent(again);
  }
}

bool EventManager::waitsForLocalChange(const RemoteEventEntity& e) const {
  // The echo of an upload still finishing here: once it has ended, the echo is known for one
  // without a question to the platform (before, each try fetched the file's record).
  if (awaitsOwnUpload(e)) return true;
  if (e.taskId == 0) return false;
  const bool file = e.type == RemoteAddFile || e.type == RemoteModFile || e.type == RemoteDelFile;
  const bool folder = e.type == RemoteAddDir || e.type == RemoteModDir || e.type == RemoteDelDir;
  if (!file && !folder) return false;
  {
    // Behind an earlier event of the same item kept for a local change (those before it in the
    // list, when it is kept there too): a restore let past its deletion would be undone by it.
    const auto kind = [](quint32 type) {
      if (type == RemoteAddFile || type == RemoteModFile || type == RemoteDelFile) return 1;
      if (type == RemoteAddDir || type == RemoteModDir || type == RemoteDelDir) return 2;
      return 0;
    };
    std::unique_lock<std::mutex> g(behindLocalMutex);
    for (const auto& held : behindLocalChanges) {
      if (!held) continue;
      if (held.data() == &e) break;
      if (held->taskId == e.taskId && held->objectId == e.objectId && kind(held->type) == kind(e.type)) return true;
    }
  }
  foldertrees* trees = foldertrees::get_instance();
  std::vector<std::string> places;
  if (e.parentId != 0) {
    const std::string parent = trees->get_local_folder_path(e.taskId, e.parentId);
    if (parent.empty()) {
      // Its folder is not here yet: it waits when that folder's creation waits.
      std::unique_lock<std::mutex> g(behindLocalMutex);
      for (const auto& held : behindLocalChanges)
        if (held && held->type == RemoteAddDir && held->objectId == e.parentId && held->taskId == e.taskId) return true;
    } else {
      places.push_back(parent);
    }
  }
  if (e.type == RemoteModFile || e.type == RemoteDelFile)
    places.push_back(parent_of(trees->get_file_path(e.taskId, e.objectId, true)));
  else if (e.type == RemoteModDir || e.type == RemoteDelDir)
    places.push_back(parent_of(trees->get_local_folder_path(e.taskId, e.objectId)));
  // The creation of a folder the trees hold already (the echo of one made here) would make it
  // again at the place they still name, when the user has just moved or deleted it.
  else if (e.type == RemoteAddDir)
    places.push_back(trees->get_local_folder_path(e.taskId, e.objectId));
  for (const std::string& place : places)
    if (!place.empty() && !genericfilesystem::exists(place) && isLocalFolderChangeWaiting(e.taskId, place))
      return true;
  // A folder the user just moved into the one deleted there would go with it: the move is
  // handled first (the platform refuses it, and the folder goes back where the platform has it).
  if (e.type == RemoteDelDir) {
    const std::string deleted = trees->get_local_folder_path(e.taskId, e.objectId);
    if (!deleted.empty() && genericfilesystem::exists(deleted) && isLocalFolderChangeWaiting(e.taskId, deleted, true))
      return true;
  }
  return false;
}

void EventManager::holdBehindLocalChange(const QSharedPointer<RemoteEventEntity>& event) {
  if (!event) return;
  log_info(QStringLiteral("[RmtE] Evenement en attente d'un changement local de son dossier, %1").arg(event->toLogText()));
  std::unique_lock<std::mutex> g(behindLocalMutex);
  behindLocalChanges.append(event);
}

void EventManager::releaseRemoteEventsBehindLocalChanges() {
  RemoteEvents held;
  {
    std::unique_lock<std::mutex> g(behindLocalMutex);
    held = behindLocalChanges;
  }
  if (held.isEmpty()) return;
  // In their order, each taken out before the next is looked at: what lands in a folder whose
  // creation goes now goes with it.
  RemoteEvents released;
  for (const auto& e : held) {
    if (waitsForLocalChange(*e)) continue;
    std::unique_lock<std::mutex> g(behindLocalMutex);
    behindLocalChanges.removeAll(e);
    released.append(e);
  }
  if (released.isEmpty()) return;
  // At the head, in their order: a folder's creation before what lands in it.
  std::unique_lock<std::mutex> g(remoteQueueMutex);
  for (int i = released.size() - 1; i >= 0; --i) remoteQueue.prepend(released.at(i));
}
