// The event manager's queues: local and remote entries with their duplicate tests, own changes
// and echoes, the task of a remote event, the transfer queues and the queries of the handlers.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "api/apimanager.h"
#include "api/ownaccount.h"
#include "engineclock.h"
#include "events/eventmanager.h"
#include "fs/fileinfo.h"
#include "fs/folderlistsmanager.h"
#include "fs/fileoperations.h"
#include "fs/namefilters.h"
#include "fs/pathqueries.h"
#include "locks/pathlockmanager.h"
#include "events/remoteeventprocessthread.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"
#include "runtime/conversions.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "trees/foldertrees.h"
#include "trees/taskmanager.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"
#include "trees/unsharedcopy.h"

namespace {

constexpr qint64 kOwnChangeLifetimeMs = 60000;
constexpr qint64 kEchoWindowMs = 300000;
constexpr int kSyncedWindowS = 5;

// Types whose events skip the queue tests: control orders and the ones the platform aims at
// the whole account.
bool skips_tests(quint32 type) {
  switch (type) {
    case RemoteReport:
    case RemoteDelUserContent:
    case RemoteModUser:
    case RemoteUploadRequest:
    case RemoteCleanRights:
    case RemoteResetRights:
    case RemoteReinit:
    case RemoteFullReinit:
    case RemotePartialSync:
    case RemoteLocalPartialSync:
    case RemoteRestart:
    case RemotePause:
      return true;
    default:
      return false;
  }
}

// Events that name one file or folder of the platform by its id.
bool targets_an_object(quint32 type) {
  switch (type) {
    case RemoteAddFile:
    case RemoteModFile:
    case RemoteDelFile:
    case RemoteAddDir:
    case RemoteModDir:
    case RemoteDelDir:
    case RemoteLock:
    case RemoteUnlock:
      return true;
    default:
      return false;
  }
}

QString tr_utf8(const char* text) { return QString::fromUtf8(text); }

// What the file on disk is against the local tree's record of it.
enum class against_record { unknown, same, differs };

against_record compare_with_local_tree(int taskId, const std::string& path, bool trustDate) {
  std::unique_ptr<BaseFileInfo> node =
      folderlistsmanager::get_instance()->find_node_by_path(taskId, path, folderlistsmanager::local_tree);
  const auto* file = dynamic_cast<const FileInfoCustom*>(node.get());
  if (!file || file->hash.empty()) return against_record::unknown;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return against_record::unknown;
  if (static_cast<std::uint64_t>(st.st_size) != file->size) return against_record::differs;
  if (trustDate) {
    const boost::posix_time::ptime recorded = datetimevalue(file->modification).time();
    const boost::posix_time::ptime now = epoch_seconds_to_ptime(static_cast<std::int64_t>(st.st_mtime));
    if (!recorded.is_special() && (now > recorded ? now - recorded : recorded - now).total_seconds() <= 1)
      return against_record::same;
  }
  return md5_file_hex(path) == file->hash ? against_record::same : against_record::differs;
}

bool writes_content(const LocalEvent& event) { return event.type == LocalAdd || event.type == LocalModify; }

// The file on disk is no longer what the engine last wrote there: a user's write that came
// right after a download, not the download's echo.
bool changed_since_written(const LocalEvent& event) {
  return writes_content(event) && compare_with_local_tree(event.taskId, event.source, false) == against_record::differs;
}

// The file on disk is what the trees record of it. While a transfer holds the path, only then
// is a write reported there the transfer's own: before the transfer has recorded what it wrote,
// or once the user wrote over it, the write may be the user's.
bool as_recorded(const LocalEvent& event) {
  return writes_content(event) && compare_with_local_tree(event.taskId, event.source, false) == against_record::same;
}

}  // namespace

// --- local events -------------------------------------------------------------------------------

bool EventManager::fileDiffersFromLocalTree(int taskId, const std::string& path, bool trustDate) {
  return compare_with_local_tree(taskId, path, trustDate) == against_record::differs;
}

bool EventManager::changedSinceQueued(const LocalEvent& event) const {
  for (int i = localQueue.size() - 1; i >= 0; --i) {
    const auto& q = localQueue.at(i);
    if (q->source == event.source && q->type == event.type) return false;
    if (q->reaches(event.source)) return true;
  }
  return false;
}

void EventManager::addLocalEvent(const LocalEvent& event) {
  if (marker_folder_id(event.source) > 0) {
    handleMarkerFileEvent(event);
    return;
  }
  // Read before any lock is taken: the tree and the file's content.
  pathlockmanager* locks = pathlockmanager::get_instance();
  const bool rewritten = locks->was_recently_synced(event.source, kSyncedWindowS) && changed_since_written(event);
  const bool recorded = (locks->is_locked_by(event.source, pathlockmanager::download) ||
                         locks->is_locked_by(event.source, pathlockmanager::upload)) &&
                        as_recorded(event);
  // A write made just after the engine moved a file can reach the watcher inside that move's
  // report: once the move is taken for the engine's echo, the new place's content, when it is
  // not what the trees recorded, is the user's and goes up as a change. Only an announced move
  // has its file read.
  LocalEvent written(event);
  written.setType(LocalAdd);
  written.setSource(event.destination);
  written.setDestination(std::string());
  const bool moved_then_written = event.type == LocalMove && event.isFile && !event.destination.empty() &&
                                  ownChangeAnnounced(event.source, LocalMove) && changed_since_written(written);
  // The engine renamed a file, announced only its old name's leaving and took that name out of
  // the local tree (a conflict copy set aside): the watcher's report of that rename as a move is
  // its echo, and the new name is a new file here. Taken for the user's move, its old name's
  // deletion reached the platform's file of that name, the version just about to come down. A
  // name the tree still holds (another spelling's file came down beside it) goes as a deletion.
  const bool own_rename = event.type == LocalMove && event.isFile && !event.destination.empty() &&
                          ownChangeAnnounced(event.source, LocalDelete) &&
                          !ownChangeAnnounced(event.source, LocalMove) &&
                          folderlistsmanager::get_instance()->get_id_by_path(event.taskId, event.source, true, false,
                                                                             folderlistsmanager::local_tree) == 0;
  // One hold of the queue for the test and the append, so two threads cannot both queue the
  // same change.
  std::unique_lock<std::mutex> g(localQueueMutex);
  // A queued change of the same kind at the path is this one again, unless a change queued
  // after it may have put another item there (deleted, another folder moved onto the name,
  // deleted again).
  if (isLocalQueued(event.source, event.type) && !changedSinceQueued(event)) return;
  if (own_rename) {
    LocalEvent left(event);
    left.setType(LocalDelete);
    left.setDestination(std::string());
    if (absorbOwnChangeEcho(left, false, false)) {
      if (!isLocalQueued(written.source, written.type)) queueLocal(QSharedPointer<LocalEvent>::create(written), false);
      return;
    }
  }
  if (absorbOwnChangeEcho(event, rewritten, recorded)) {
    if (moved_then_written && !isLocalQueued(written.source, written.type))
      queueLocal(QSharedPointer<LocalEvent>::create(written), false);
    return;
  }
  queueLocal(QSharedPointer<LocalEvent>::create(event), false);
}

namespace {
std::string local_queue_key(const std::string& source, qint32 type) {
  return std::to_string(type) + ':' + source;
}
}  // namespace

void EventManager::queueLocal(const QSharedPointer<LocalEvent>& e, bool atHead) {
  ++localQueueKeys[local_queue_key(e->source, e->type)];
  if (atHead)
    localQueue.prepend(e);
  else
    localQueue.append(e);
}

QSharedPointer<LocalEvent> EventManager::takeFirstLocal() {
  QSharedPointer<LocalEvent> e = localQueue.takeFirst();
  auto it = localQueueKeys.find(local_queue_key(e->source, e->type));
  if (it != localQueueKeys.end() && --it->second <= 0) localQueueKeys.erase(it);
  return e;
}

bool EventManager::mayBeLocalQueued(const std::string& source, qint32 type) const {
  return localQueueKeys.find(local_queue_key(source, type)) != localQueueKeys.end();
}

bool EventManager::isLocalQueued(const std::string& source, qint32 type) const {
  if (!mayBeLocalQueued(source, type)) return false;
  return std::any_of(localQueue.begin(), localQueue.end(),
                     [&](const auto& q) { return q->source == source && q->type == type; });
}

bool EventManager::absorbOwnChangeEcho(const LocalEvent& event, bool rewritten, bool recorded) {
  std::unique_lock<std::mutex> g(ownChangesMutex);
  if (ownChanges.isEmpty()) return false;
  const qint64 now = engineclock::epoch_ms();
  for (int i = ownChanges.size() - 1; i >= 0; --i) {
    const qint64 t = ownChanges.at(i)->timestamp;
    if (t != 0 && t <= now && now - t > kOwnChangeLifetimeMs) ownChanges.removeAt(i);
  }
  // Local paths are kept as they are: "/" is the only separator here.
  const std::string& p = event.source;
  // A move made here is announced both as a move and as its source's deletion, for the watcher
  // reports it as either; once it reported a move, the deletion left waiting would take the
  // user's next deletion at that place for an echo.
  if (event.type == LocalMove)
    for (int i = ownChanges.size() - 1; i >= 0; --i)
      if (ownChanges.at(i)->type == LocalDelete && ownChanges.at(i)->source == p) ownChanges.removeAt(i);
  // Once a path left its place, what the engine wrote below it is no longer there: that memory
  // would take the user's next file at the old place for the engine's echo. The user's move or
  // deletion also ends the memory of the engine's writes at the path itself; the engine's own
  // keeps it, for the engine may be writing there again (a download after a conflict copy).
  if (event.type == LocalMove || event.type == LocalDelete) {
    const bool own_leaving = std::any_of(ownChanges.begin(), ownChanges.end(), [&](const auto& own) {
      return own->source == p && own->type == event.type;
    });
    for (int i = ownChanges.size() - 1; i >= 0; --i) {
      const auto& own = ownChanges.at(i);
      if (own->type != LocalAdd && own->type != LocalModify) continue;
      if (genericfilesystem::is_inside(p, own->source, false) || (!own_leaving && own->source == p))
        ownChanges.removeAt(i);
    }
  }
  for (int i = 0; i < ownChanges.size(); ++i) {
    const auto& own = ownChanges.at(i);
    if (own->source != p || own->type != event.type) continue;
    // A move made here that names where it went echoes only as a move to that place: a move of
    // whatever took the old place since is the user's.
    if (event.type == LocalMove && !own->destination.empty() && own->destination != event.destination) continue;
    ownChanges.removeAt(i);
    if (event.type >= LocalDelete) {
      logDebug(tr_utf8("[RmtE] Evenement retiré par contre-evenement, ") + event.toString());
      return true;
    }
    pathlockmanager* locks = pathlockmanager::get_instance();
    const bool transferring =
        locks->is_locked_by(p, pathlockmanager::download) || locks->is_locked_by(p, pathlockmanager::upload);
    if ((locks->was_recently_synced(p, kSyncedWindowS) && !rewritten) || (transferring && recorded)) {
      logDebug(tr_utf8("[RmtE] Evenement retiré par contre-evenement, ") + event.toString());
      return true;
    }
    logDebug(QStringLiteral("[RmtE] Contre-evenement ignore (user action), ") + event.toString());
    return false;
  }
  return false;
}

void EventManager::requeueLocalEvents(const LocalEvents& events) {
  for (const auto& e : events) {
    if (!e) continue;
    if (marker_folder_id(e->source) > 0) {
      handleMarkerFileEvent(*e);
      continue;
    }
    if (e->treated) continue;
    std::unique_lock<std::mutex> g(localQueueMutex);
    queueLocal(e, e->type == LocalMove);
  }
}

void EventManager::pushFrontLocalEvent(const LocalEvent& event) {
  std::unique_lock<std::mutex> g(localQueueMutex);
  queueLocal(QSharedPointer<LocalEvent>::create(event), true);
}

void EventManager::addScanLocalEvent(const LocalEvent& event) {
  std::unique_lock<std::mutex> g(scanMutex);
  scanLocalEvents.append(QSharedPointer<LocalEvent>::create(event));
}

void EventManager::pushScanLocalEvent(const QSharedPointer<LocalEvent>& event) {
  if (!event) return;
  std::unique_lock<std::mutex> g(scanMutex);
  scanLocalEvents.append(event);
}

void EventManager::addNewLocalPath(const std::string& path) {
  std::unique_lock<std::mutex> g(pathsMutex);
  newLocalPaths.push_back(path);
}

bool EventManager::isNewLocalPath(const std::string& path) const {
  std::unique_lock<std::mutex> g(pathsMutex);
  for (const std::string& p : newLocalPaths)
    if (p == path) return true;
  return false;
}

// --- own changes and echoes --------------------------------------------------------------------

void EventManager::addOwnChange(const LocalEvent& event) {
  auto own = QSharedPointer<LocalEvent>::create(event);
  own->timestamp = engineclock::epoch_ms();
  std::unique_lock<std::mutex> g(ownChangesMutex);
  ownChanges.append(own);
}

bool EventManager::ownChangeAnnounced(const std::string& path, qint32 type) const {
  std::unique_lock<std::mutex> g(ownChangesMutex);
  return std::any_of(ownChanges.begin(), ownChanges.end(),
                     [&](const auto& own) { return own->source == path && own->type == type; });
}

void EventManager::removeOwnChange(const LocalEvent& event) {
  std::unique_lock<std::mutex> g(ownChangesMutex);
  // The destination too: two moves of one place to two names are two changes, and withdrawing
  // the one that failed leaves the other's echo announced.
  for (int i = 0; i < ownChanges.size(); ++i) {
    const auto& own = ownChanges.at(i);
    if (own->source == event.source && own->type == event.type && own->destination == event.destination) {
      ownChanges.removeAt(i);
      return;
    }
  }
}

bool EventManager::moveBack(int taskId, const std::string& from, const std::string& to, bool echoAsCreation) {
  // Own changes first, so that the watcher's echo of the move back is dropped.
  std::vector<LocalEvent> owns;
  for (const int type : {LocalAdd, LocalMove}) {
    if (type == LocalAdd && !echoAsCreation) continue;
    LocalEvent change(LocalOriginOwnChange);
    change.setType(type);
    change.setTaskId(taskId);
    change.setSource(type == LocalAdd ? to : from);
    if (type == LocalMove) change.setDestination(to);
    owns.push_back(change);
  }
  for (const LocalEvent& change : owns) addOwnChange(change);
  unsigned kind = 0;
  bool taken = false;
  if (genericfilesystem::move_no_replace(from, to, kind, taken)) return true;
  for (const LocalEvent& change : owns) removeOwnChange(change);
  return false;
}

void EventManager::removeCacheFile(const QString& path) {
  {
    std::unique_lock<std::mutex> g(pathsMutex);
    removedCacheFiles.append(path);
  }
  LocalEvent change(LocalOriginOwnChange);
  change.setType(LocalModify);
  change.setSource(QFileInfo(path).absolutePath().toStdString());
  addOwnChange(change);
  // To the Trash, never for good: whatever it was, the user can take it back.
  if (!delete_fle_or_folder(path.toStdString(), true, false)) removeOwnChange(change);
}

void EventManager::removeOtherMarkers(const QString& folder, qint64 keep) {
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
    const long long id = marker_folder_id(name.toStdString());
    if (id > 0 && id != keep) removeCacheFile(folder + QDir::separator() + name);
  }
}

void EventManager::ignoreObject(quint64 objectId, bool isFile) {
  std::unique_lock<std::mutex> g(ignoredMutex);
  ignoredObjects.insert(qMakePair(objectId, isFile), engineclock::epoch_ms() + kEchoWindowMs);
}

bool EventManager::isIgnoredObject(quint64 objectId, bool isFile, const std::string& author) {
  // Only this account's own changes echo: another user's change of the object is real.
  if (author.empty() || author != own_account_id()) return false;
  std::unique_lock<std::mutex> g(ignoredMutex);
  auto it = ignoredObjects.find(qMakePair(objectId, isFile));
  if (it == ignoredObjects.end()) return false;
  const bool live = it.value() >= engineclock::epoch_ms();
  ignoredObjects.erase(it);
  return live;
}

void EventManager::noteOwnUpload(qint64 objectId, const std::string& path) {
  const qint64 now = engineclock::epoch_ms();
  std::unique_lock<std::mutex> g(ignoredMutex);
  // Expired marks are swept once the list has doubled since the last sweep: a sweep at every
  // upload made each one cost as much as all the uploads of the echo window.
  if (ownUploads.size() >= qMax(64, 2 * ownUploadsAfterSweep)) {
    for (auto it = ownUploads.begin(); it != ownUploads.end();)
      it = it.value().second < now ? ownUploads.erase(it) : std::next(it);
    ownUploadsAfterSweep = ownUploads.size();
  }
  ownUploads.insert(objectId, qMakePair(path, now + kEchoWindowMs));
}

bool EventManager::awaitsOwnUpload(const RemoteEventEntity& event) const {
  if (event.type != RemoteAddFile && event.type != RemoteModFile) return false;
  if (event.objectId <= 0 || event.author.empty() || event.author != own_account_id()) return false;
  std::string path;
  {
    std::unique_lock<std::mutex> g(ignoredMutex);
    auto it = ownUploads.constFind(event.objectId);
    if (it == ownUploads.constEnd() || it.value().second < engineclock::epoch_ms()) return false;
    path = it.value().first;
  }
  return pathlockmanager::get_instance()->is_locked_by(path, pathlockmanager::upload);
}

bool EventManager::isOwnCreationEcho(const RemoteEventEntity& event) const {
  if (event.type != RemoteAddFile || event.origin != RemoteOriginPlatform || event.objectId <= 0 ||
      event.author.empty() || event.author != own_account_id())
    return false;
  {
    // This client uploaded the file lately (the account may act elsewhere too).
    std::unique_lock<std::mutex> g(ignoredMutex);
    auto it = ignoredObjects.find(qMakePair(static_cast<quint64>(event.objectId), true));
    if (it == ignoredObjects.end() || it.value() < engineclock::epoch_ms()) return false;
  }
  return foldertrees::get_instance()->contains_file(event.taskId, event.objectId, false);
}

// --- remote events ------------------------------------------------------------------------------

bool EventManager::addRemoteEvent(const RemoteEventEntity& event, bool /*check*/) {
  if (targets_an_object(event.type) && event.objectId <= 0) {
    log_warning(QStringLiteral("[EVT] Evenement refuse : identifiant de cible invalide, ") + event.toLogText());
    return false;
  }
  auto q = QSharedPointer<RemoteEventEntity>::create(event);
  // An event of the feed carries the reader's fixed task: its folder decides its task.
  if (q->origin == RemoteOriginPlatform && q->eventId > 0 && !skips_tests(q->type)) q->setTaskId(0);

  if (!skips_tests(q->type) && q->taskId == 0) {
    if (isRemoteEventQueued(q->eventId)) return false;
    const RemoteEventEntity stored = cachemanager::getInstance()->getEventNumber(q->eventId);
    const bool known = stored.eventId != 0;
    if (known) {
      if (stored.cancelled) return false;
      q->retryDays = stored.retryDays;
      q->lastRetryDate = stored.lastRetryDate;
      if (stored.taskId != 0) q->setTaskId(stored.taskId);
    } else {
      q->retryDays = 0;
      q->lastRetryDate = QDateTime::fromMSecsSinceEpoch(engineclock::epoch_ms());
    }
    const TaskResolution found = resolveRemoteEventTask(q);
    if (found == TaskResolution::NotRelevant) {
      for (const synctask& task : TaskManager::getInstance()->getTasks()) {
        if (task.taskId == 0) continue;
        RemoteEventEntity done(RemoteOriginPlatform);
        done.eventId = q->eventId;
        done.setCancelled(true);
        done.setTaskId(task.taskId);
        cachemanager::getInstance()->addEventNumber(done, false);
      }
      return false;
    }
    if (found == TaskResolution::Unresolved)
      log_info(QStringLiteral("[EVT] Tache de l'evenement introuvable pour le moment, nouvel essai au traitement, ") +
               q->toLogText());
    if (!known) cachemanager::getInstance()->addEventNumber(*q, false);
  } else {
    cachemanager::getInstance()->addEventNumber(*q, false);
  }

  std::unique_lock<std::mutex> g(remoteQueueMutex);
  if (q->urgent)
    remoteQueue.prepend(q);
  else
    remoteQueue.append(q);
  return true;
}

void EventManager::pushFrontRemoteEvent(const RemoteEventEntity& event) {
  auto q = QSharedPointer<RemoteEventEntity>::create(event);
  std::unique_lock<std::mutex> g(remoteQueueMutex);
  remoteQueue.prepend(q);
}

void EventManager::appendRemoteEvent(const QSharedPointer<RemoteEventEntity>& event) {
  if (!event) return;
  std::unique_lock<std::mutex> g(remoteQueueMutex);
  remoteQueue.append(event);
}

bool EventManager::isRemoteEventQueued(qint64 eventId) const {
  if (eventId == 0) return false;
  std::unique_lock<std::mutex> g(remoteQueueMutex);
  for (const auto& e : remoteQueue)
    if (e && e->eventId == eventId) return true;
  return false;
}

TaskResolution EventManager::resolveRemoteEventTask(const QSharedPointer<RemoteEventEntity>& ev) {
  if (!ev) return TaskResolution::NotRelevant;
  if (ev->taskId != 0) return TaskResolution::Relevant;
  const quint32 type = ev->type;
  if (type == RemoteAddRights || type == RemoteModRights || type == RemoteDelRights ||
      ((type == RemoteAddDir || type == RemoteDelDir) && ev->parentId == 0)) {
    ev->setTaskId(1);
    return TaskResolution::Relevant;
  }
  if (phase() == CacheCheck && (type == RemoteAddFile || type == RemoteDelFile || type == RemoteAddDir)) {
    std::unique_lock<std::mutex> g(startupMutex);
    for (const StartupFolderTask& s : startupFolderTasks) {
      if (static_cast<qint64>(s.folderId) != ev->parentId) continue;
      if (!s.relevant) return TaskResolution::NotRelevant;
      ev->setTaskId(s.taskId);
      return TaskResolution::Relevant;
    }
  }

  cachemanager* cache = cachemanager::getInstance();
  auto own_lookup = [&]() -> bool {
    int t = 0;
    if (type == RemoteModDir) t = cache->getTaskIdOfFolder(ev->objectId);
    if (type == RemoteModFile) t = cache->getTaskIdOfFile(ev->objectId);
    if (t == 0) return false;
    ev->setTaskId(t);
    return true;
  };

  const int t = cache->getTaskIdOfFolder(ev->parentId);
  if (t != 0) {
    if (TaskManager::getInstance()->findTask(t)) {
      ev->setTaskId(t);
      return TaskResolution::Relevant;
    }
    if (own_lookup()) return TaskResolution::Relevant;
    log_info(QString::fromUtf8("[EVT] \xEF\xBF\xBDv\xEF\xBF\xBDnement non pertinent id=%1 : dossier parent id=%2 abstent de la BDD")
                 .arg(ev->eventId)
                 .arg(ev->parentId));
    return TaskResolution::NotRelevant;
  }
  if (own_lookup()) return TaskResolution::Relevant;

  int code = 0;
  if (TaskManager::getInstance()->resolveTaskOfRemoteEvent(ev, code)) return TaskResolution::Relevant;
  switch (code) {
    case 9:
    case 10:
      // The session or the connection is gone: reconnect; the event keeps its place.
      apimanager::instance()->disconnect();
      runOnManagerThread([this] { waitForReconnection({}); });
      return TaskResolution::Unresolved;
    case 0:  // no task's root folder is on the folder's path
    case 1:  // the folder is gone
    case 2:  // the folder is not this account's to see
      return TaskResolution::NotRelevant;
    default:
      return TaskResolution::Unresolved;
  }
}

bool EventManager::resolveTaskFromFolder(const QSharedPointer<RemoteEventEntity>& ev) {
  if (!ev) return false;
  const int t = cachemanager::getInstance()->getTaskIdOfFolder(ev->parentId);
  ev->setTaskId(t);
  if (t == 0) return false;
  cachemanager::getInstance()->saveEventNumber(ev->eventId, ev->cancelled, ev->taskId, ev->retryDays,
                                               ev->lastRetryDate, false);
  return true;
}

bool EventManager::resolveTaskFromFile(const QSharedPointer<RemoteEventEntity>& ev) {
  if (!ev) return false;
  const int t = cachemanager::getInstance()->getTaskIdOfFile(ev->objectId);
  ev->setTaskId(t);
  if (t == 0) return false;
  cachemanager::getInstance()->saveEventNumber(ev->eventId, ev->cancelled, ev->taskId, ev->retryDays,
                                               ev->lastRetryDate, false);
  return true;
}

bool EventManager::postSyncChangeEvent(int taskId) {
  EventManager* m = existingInstance();
  if (!m) return false;
  RemoteEventEntity ev(RemoteOriginGenerated);
  ev.setType(RemoteSyncChange);
  ev.setTaskId(taskId);
  ev.setUrgent(true);
  return m->addRemoteEvent(ev, true);
}

// --- transfer queues -------------------------------------------------------------------------------

void EventManager::addDownloadEvent(const QSharedPointer<RemoteEventEntity>& ev, bool atHead) {
  if (!ev) return;
  if (!ev->canRetry()) {
    log_info("[NEvt] Evenement de telechargement abandonne : Nombre de tentative maximale atteinte evid=" +
             std::to_string(ev->eventId));
    ev->setCancelled(true);
    cachemanager::getInstance()->saveEventNumber(ev->eventId, ev->cancelled, ev->taskId, ev->retryDays,
                                                 ev->lastRetryDate, false);
    return;
  }
  // Announced before it is queued, so no transfer thread reads the event while it changes.
  if (ev->showInTransfers) {
    TransferBroadcast::getInstance()->startDownload(QString::fromStdString(ev->localPath));
    ev->transferId = static_cast<quint32>(
        ConnectionSpeedManager::getInstance()->addQueuedTransfer(ev->taskId, ev->localPath, transfer_download));
  }
  {
    std::unique_lock<std::mutex> g(downloadMutex);
    if (atHead || ev->urgent)
      downloadQueue.prepend(ev);
    else
      downloadQueue.append(ev);
  }
  splitTransferPool();
  if (runningDownloads < maxDownloads) requestTransferStart();
}

void EventManager::addUploadEvent(const QSharedPointer<LocalEvent>& e) {
  if (!e) return;
  if (!e->canRetry()) {
    log_info("[NEvt] Invalid event upload : Max attempt. fina=" + e->source);
    if (!e->treated) {
      // The local thread drops it, unless its attempts were spent while the platform could
      // not be reached or refused the token (it asks the platform, which this thread must not
      // wait for).
      std::unique_lock<std::mutex> l(localQueueMutex);
      queueLocal(e, false);
      return;
    }
    settleCreation(e->source, false);  // a deletion waiting for this upload is dropped
    return;
  }
  {
    std::unique_lock<std::mutex> g(uploadMutex);
    // A queued duplicate is dropped: the queued one reads the file when it runs.
    if (queuedUploadSources.count(e->source))
      for (const auto& q : uploadQueue)
        if (q->source == e->source) return;
    bool running = false;
    {
      std::unique_lock<std::mutex> p(poolMutex);
      for (FileTransferThreadBase* t : transferThreads) {
        const auto up = t->uploadTask();
        if (up && up->source == e->source && up != e) running = true;
      }
    }
    if (running) {
      // Saved while that upload reads the file: it goes once the upload has ended.
      for (const auto& w : uploadsBehindRunning)
        if (w->source == e->source) return;
      uploadsBehindRunning.append(e);
      return;
    }
    TransferBroadcast::getInstance()->startUpload(QString::fromStdString(e->source));
    e->transferId = ConnectionSpeedManager::getInstance()->addQueuedTransfer(e->taskId, e->source, transfer_upload);
    uploadQueue.append(e);
    countQueuedUpload(e->source, 1);
  }
  splitTransferPool();
  if (runningUploads < transferThreadCount) requestTransferStart();
}

void EventManager::countQueuedUpload(const std::string& source, int delta) {
  auto it = queuedUploadSources.find(source);
  if (delta > 0) {
    ++queuedUploadSources[source];
  } else if (it != queuedUploadSources.end() && --it->second <= 0) {
    queuedUploadSources.erase(it);
  }
}

void EventManager::splitTransferPool() {
  // A direction's work: its queue (measured under its own mutex, never both at once) and its
  // transfers running.
  int downloads = runningDownloads, uploads = runningUploads;
  {
    std::unique_lock<std::mutex> g(downloadMutex);
    downloads += downloadQueue.size();
  }
  {
    std::unique_lock<std::mutex> g(uploadMutex);
    uploads += uploadQueue.size();
  }
  const int n = transferThreadCount;
  if (uploads == 0) {
    maxDownloads = n;
    maxUploads = 0;
  } else if (downloads == 0) {
    maxDownloads = 0;
    maxUploads = n;
  } else {
    // Both directions have work: each gets a thread even from a pool of one (they then take
    // turns), and an odd thread goes to the one with more work.
    const int half = n / 2;
    const int odd = n % 2;
    maxDownloads = qMax(1, half + (downloads >= uploads ? odd : 0));
    maxUploads = qMax(1, half + (downloads >= uploads ? 0 : odd));
  }
}

void EventManager::addPendingDownloads(int n) { pendingDownloadCount += n; }

void EventManager::removePendingDownloads(int n) {
  int cur = pendingDownloadCount.load();
  while (!pendingDownloadCount.compare_exchange_weak(cur, qMax(0, cur - n))) {
  }
}

int EventManager::pendingDownloads() const { return pendingDownloadCount; }
int EventManager::queuedEventCount() const { return queuedEvents; }
int EventManager::runningEventCount() const { return runningEvents; }
int EventManager::waitingEventCount() const { return waitingEvents; }

// --- queries -----------------------------------------------------------------------------------------

bool EventManager::hasQueuedDownloadsOfTask(int taskId, bool withoutIdOnly) const {
  std::unique_lock<std::mutex> g(downloadMutex);
  for (const auto& e : downloadQueue)
    if (e && e->taskId == taskId && (!withoutIdOnly || e->eventId == 0)) return true;
  return false;
}

bool EventManager::hasQueuedUploadsOfTask(int taskId) const {
  std::unique_lock<std::mutex> g(uploadMutex);
  for (const LocalEvents* list : {&uploadQueue, &uploadsBehindRunning})
    for (const auto& e : *list)
      if (e && e->taskId == taskId) return true;
  return false;
}

bool EventManager::hasQueuedChildEvent(qint64 folderId) const {
  {
    std::unique_lock<std::mutex> g(downloadMutex);
    for (const auto& e : downloadQueue)
      if (e && e->parentId == folderId) return true;
  }
  {
    std::unique_lock<std::mutex> g(remoteQueueMutex);
    for (const auto& e : remoteQueue)
      if (e && e->parentId == folderId && !e->cancelled) return true;
  }
  std::unique_lock<std::mutex> g(delayedMutex);
  for (const auto& e : delayedRemoteEvents)
    if (e && e->parentId == folderId && !e->cancelled) return true;
  return false;
}

namespace {
bool find_creation(std::mutex& m, const QList<QSharedPointer<RemoteEventEntity>>& list, qint64 objectId,
                   quint32 type, bool close) {
  std::unique_lock<std::mutex> g(m);
  for (const auto& e : list) {
    if (e && !e->cancelled && e->objectId == objectId && e->type == type) {
      if (close) e->setCancelled(true);
      return true;
    }
  }
  return false;
}
}  // namespace

bool EventManager::findQueuedFileCreation(qint64 objectId, bool close) {
  return find_creation(remoteQueueMutex, remoteQueue, objectId, RemoteAddFile, close) ||
         find_creation(downloadMutex, downloadQueue, objectId, RemoteAddFile, close);
}

bool EventManager::findQueuedFolderCreation(qint64 objectId, bool close) {
  return find_creation(remoteQueueMutex, remoteQueue, objectId, RemoteAddDir, close) ||
         find_creation(downloadMutex, downloadQueue, objectId, RemoteAddDir, close) ||
         find_creation(behindLocalMutex, behindLocalChanges, objectId, RemoteAddDir, close);
}

bool EventManager::isKnownLocalFolder(qint64 folderId) const {
  return cachemanager::getInstance()->localFolderExists(folderId);
}

// --- removal -------------------------------------------------------------------------------------------

void EventManager::dropTaskScanEvents(int taskId) {
  std::unique_lock<std::mutex> g(scanMutex);
  for (int i = scanLocalEvents.size() - 1; i >= 0; --i)
    if (scanLocalEvents.at(i)->taskId == taskId) scanLocalEvents.removeAt(i);
}

namespace {
void drop_task(std::mutex& m, QList<QSharedPointer<RemoteEventEntity>>& list, int taskId) {
  std::unique_lock<std::mutex> g(m);
  for (int i = list.size() - 1; i >= 0; --i)
    if (list.at(i) && list.at(i)->taskId == taskId) list.removeAt(i);
}
}  // namespace

void EventManager::dropTaskRemoteEvents(int taskId) {
  drop_task(delayedMutex, delayedRemoteEvents, taskId);
  drop_task(remoteQueueMutex, remoteQueue, taskId);
  drop_task(downloadMutex, downloadQueue, taskId);
  drop_task(behindLocalMutex, behindLocalChanges, taskId);
}

bool EventManager::dropTaskTransfers(int taskId) {
  ConnectionSpeedManager* speed = ConnectionSpeedManager::getInstance();
  {
    std::unique_lock<std::mutex> g(downloadMutex);
    for (int i = downloadQueue.size() - 1; i >= 0; --i) {
      const auto& e = downloadQueue.at(i);
      if (!e || e->taskId != taskId) continue;
      if (e->showInTransfers && e->transferId) speed->cancelTransfer(static_cast<qint32>(e->transferId));
      downloadQueue.removeAt(i);
    }
  }
  {
    std::unique_lock<std::mutex> g(uploadMutex);
    for (int i = uploadQueue.size() - 1; i >= 0; --i) {
      const auto& e = uploadQueue.at(i);
      if (!e || e->taskId != taskId) continue;
      if (e->transferId) speed->cancelTransfer(e->transferId);
      countQueuedUpload(e->source, -1);
      uploadQueue.removeAt(i);
    }
  }
  std::unique_lock<std::mutex> p(poolMutex);
  for (FileTransferThreadBase* t : transferThreads) {
    const auto down = t->downloadTask();
    const auto up = t->uploadTask();
    if ((down && down->taskId == taskId) || (up && up->taskId == taskId)) return true;
  }
  return false;
}

void EventManager::cancelEventsOfRows(const QList<quint64>& changeIds) {
  remoteEventThread->cancelEventsOfChanges(changeIds);
  auto withdraw = [&](std::mutex& m, RemoteEvents& list) {
    std::unique_lock<std::mutex> g(m);
    for (int i = list.size() - 1; i >= 0; --i) {
      const auto& e = list.at(i);
      if (e && !e->cancelled && (e->type == RemoteSyncChange || changeIds.contains(e->changeId)))
        list.removeAt(i);
    }
  };
  withdraw(remoteQueueMutex, remoteQueue);
  withdraw(downloadMutex, downloadQueue);
  std::unique_lock<std::mutex> g(downloadMutex);
  std::unique_lock<std::mutex> p(poolMutex);
  for (FileTransferThreadBase* t : transferThreads) {
    const auto task = t->downloadTask();
    if (task && !task->cancelled && changeIds.contains(task->changeId)) {
      t->interrupt();
      task->setCancelled(true);
    }
  }
}

// --- snapshots ------------------------------------------------------------------------------------------

namespace {
template <class T>
QList<T> copy_of(std::mutex& m, const QList<T>& list) {
  std::unique_lock<std::mutex> g(m);
  return unshared_copy(list);
}
}  // namespace

EventManager::RemoteEvents EventManager::remoteEvents() const { return copy_of(remoteQueueMutex, remoteQueue); }
EventManager::RemoteEvents EventManager::delayedEvents() const { return copy_of(delayedMutex, delayedRemoteEvents); }
EventManager::RemoteEvents EventManager::downloadEvents() const { return copy_of(downloadMutex, downloadQueue); }
EventManager::LocalEvents EventManager::localEvents() const { return copy_of(localQueueMutex, localQueue); }
EventManager::LocalEvents EventManager::scanEvents() const { return copy_of(scanMutex, scanLocalEvents); }
EventManager::LocalEvents EventManager::uploadEvents() const { return copy_of(uploadMutex, uploadQueue); }
EventManager::LocalEvents EventManager::ownChangeEvents() const { return copy_of(ownChangesMutex, ownChanges); }
