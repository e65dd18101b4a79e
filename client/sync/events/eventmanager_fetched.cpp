// The event manager's fetched batches and the remote events the engine makes itself.
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "engineclock.h"
#include "events/eventlistener.h"
#include "events/eventmanager.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"
#include "transfer/connectionspeedmanager.h"

namespace {

// Orders and reports of the platform: they skip the queue tests.
bool is_control(quint32 type) {
  return type == RemoteReport || (type >= RemoteDelUserContent && type <= RemoteFullReinit) ||
         (type >= RemotePartialSync && type <= RemotePause);
}

// Tests a range, so the file and folder types from RemoteAddFile to RemoteDelDir must stay
// contiguous in the enum. Events of these types, and locks, need a positive object id to pass the
// queue tests.
bool names_an_object(quint32 type) {
  return (type >= RemoteAddFile && type <= RemoteDelDir) || type == RemoteLock || type == RemoteUnlock;
}

// Outside every task: stored at most once per this many events while the caches are compared.
constexpr int kUnrelatedStoreStep = 100;

const QString kReplacement = QString::fromUtf8("\xEF\xBF\xBD");

void log_already_processed(qint64 id) {
  // QString::arg fills every occurrence of the lowest marker at once: the first call replaces all
  // the %1, which leaves %2 for the id.
  log_info(QStringLiteral("[EVT] suppression %1v%1nement id=%2 : d%1j%1 trait%1").arg(kReplacement).arg(id));
}

void log_already_waiting(qint64 id) {
  log_info(QStringLiteral("[EVT] suppression %1v%1nement id=%2 : d%1j%1 en attente de traitement").arg(kReplacement).arg(id));
}

// The deletions of a start's batch that a newer creation of the same file in the same folder,
// already processed, follows: the file came back (the platform's bin gives it its id again).
// A deletion read again at the start is carried out again, while that creation is dropped as
// processed, so the deletion would take the file back out of the task.
std::set<qint64> deletions_undone(const QList<RemoteEventEntity*>& batch, const QList<RemoteEventEntity>& stored) {
  // Keyed by object and parent together, so a creation of the same file in another folder does not
  // undo a deletion.
  std::map<std::pair<qint64, qint64>, std::vector<qint64>> creations;  // object, parent -> event ids
  for (const RemoteEventEntity* e : batch)
    if (e && e->type == RemoteAddFile && e->eventId > 0) creations[{e->objectId, e->parentId}].push_back(e->eventId);
  if (creations.empty()) return {};
  std::map<qint64, std::vector<qint64>> candidates;  // creation id -> the older deletions it follows
  for (const RemoteEventEntity* e : batch) {
    if (!e || e->type != RemoteDelFile || e->eventId <= 0) continue;
    const auto it = creations.find({e->objectId, e->parentId});
    if (it == creations.end()) continue;
    // Only a creation with a higher id counts as newer. With creations 30 and 55 and deletion 40
    // of the same pair, candidates gets 55 -> {40}, and 30 is passed over.
    for (qint64 id : it->second)
      if (id > e->eventId) candidates[id].push_back(e->eventId);
  }
  std::set<qint64> undone, seen;
  for (const RemoteEventEntity& r : stored) {
    const auto it = candidates.find(r.eventId);
    // The store can hold several rows for one event id, as the loop over the tasks further down
    // writes one per task. The first row met decides and the rest are ignored.
    if (it == candidates.end() || !seen.insert(r.eventId).second) continue;
    // Cancelled is how the store marks an event as processed. When the creation is not stored, or
    // is stored but still open, the deletion stays out of the result and is carried out.
    if (r.cancelled) undone.insert(it->second.begin(), it->second.end());
  }
  return undone;
}

}  // namespace

QList<RemoteEventEntity>& EventManager::fetchEventsSince(QList<RemoteEventEntity>& out, quint64 eventId,
                                                         bool blocking) {
  listener->fetchEvents(out, eventId, blocking);
  return out;
}

// Takes each event through the tests, the store and then the remote queue, leaving out null
// entries. With check false, events are recorded and queued without the duplicate search or the
// task resolution; a control event already processed is dropped either way.
void EventManager::addFetchedEvents(const QList<RemoteEventEntity*>& batch, bool check) {
  // The batch's event rows are written in one transaction.
  storebatch written;
  // Read once, so that the whole batch is handled under the same phase even if the engine moves on
  // meanwhile.
  const EnginePhase ph = phase();
  cachemanager* cache = cachemanager::getInstance();
  QList<RemoteEventEntity> stored;
  if (ph == CacheCheck) stored = cache->getAllEventNumbers();
  const std::set<qint64> undone = ph == CacheCheck && check ? deletions_undone(batch, stored) : std::set<qint64>();
  if (ph != Sync) presyncEventCount += batch.size();

  const int n = batch.size();
  int reported = 0;
  int lastUnrelatedStore = 0;
  for (int i = 0; i < n; ++i) {
    if (ph == CacheCheck) {
      // Whole percent, reported only when it rises. With 250 events the first two give 0 and stay
      // silent, the third gives 300 / 250 = 1, and the last gives 100.
      const int m = (i + 1) * 100 / n;
      if (m > reported) {
        reported = m;
        applogger::instance()->log(get_message("CV_GUI_GENERATING_EVENTS") + " " + std::to_string(m) + "% (2/2)", 2,
                                   guilogging::STATE_TEXT);
        ConnectionSpeedManager::getInstance()->generatingEventsPercent = m;
      }
    }
    if (!batch[i]) continue;
    // The changes below go to this copy; the caller's event is left as it came.
    auto q = QSharedPointer<RemoteEventEntity>::create(*batch[i]);
    // An event dropped by a continue below also emits destroyed once its copy goes, so the slot
    // hears of dropped events as well as handled ones.
    if (ph != Sync) connect(q.data(), &QObject::destroyed, this, &EventManager::onPresyncEventDestroyed);

    bool tested = check;
    if (is_control(q->type)) {
      const RemoteEventEntity known = cache->getEventNumber(q->eventId);
      // An event id of 0 means that no record was found. A control event recorded but not yet
      // processed goes on and is queued again.
      if (known.eventId != 0 && known.cancelled) {
        log_already_processed(q->eventId);
        continue;
      }
      tested = false;
    } else if ((q->type == RemoteLock || q->type == RemoteUnlock) && ph == CacheCheck) {
      // The start-up reads the locks from the platform's lists: the event is only recorded.
      q->setCancelled(true);
      RemoteEventEntity known = cache->getEventNumber(q->eventId);
      if (known.eventId != 0) {
        if (known.cancelled) continue;
        // A row left open by an earlier run is closed here. The event itself, cancelled above, is
        // recorded too but stopped before the queue.
        known.setCancelled(true);
        cache->updateEventNumber(known);
      }
      tested = false;
    }
    q->retryDays = 0;
    // A fresh retry state; the search of the stored records below puts back the earlier one when
    // the event was already known and unprocessed.
    q->lastRetryDate = QDateTime::fromMSecsSinceEpoch(engineclock::epoch_ms());

    if (!tested) {
      cache->addEventNumber(*q, false);
    } else {
      // Refused before anything is written, so such an event leaves no row in the store.
      if (names_an_object(q->type) && q->objectId <= 0) {
        log_warning(QStringLiteral("[EVT] Evenement refuse : identifiant de cible invalide, ") + q->toLogText());
        continue;
      }
      // The feed's reader writes a fixed task on every event: its folder decides its task.
      if (q->origin == RemoteOriginPlatform && q->eventId > 0) q->setTaskId(0);
      if (isRemoteEventQueued(q->eventId)) {
        log_already_waiting(q->eventId);
        continue;
      }
      if (undone.count(q->eventId)) {
        // Settled by the creation that follows it: recorded as processed, not carried out.
        RemoteEventEntity known = cache->getEventNumber(q->eventId);
        if (known.eventId != 0 && !known.cancelled) {
          known.setCancelled(true);
          cache->updateEventNumber(known);
        }
        log_already_processed(q->eventId);
        continue;
      }
      bool foundStored = false;
      bool processed = false;
      // Deletions are left out of the search, so processed stays false and a deletion already
      // handled is carried out again. foundStored stays false too, so it is also recorded again.
      if (ph == CacheCheck && q->type != RemoteDelFile && q->type != RemoteDelDir) {
        // Records found are taken out, so that later searches of the batch shrink.
        for (int k = 0; k < stored.size(); ++k) {
          if (stored[k].eventId != q->eventId) continue;
          const RemoteEventEntity known = stored.takeAt(k);
          foundStored = true;
          processed = known.cancelled;
          if (!processed) {
            q->retryDays = known.retryDays;
            q->lastRetryDate = known.lastRetryDate;
            // Set before the task is resolved; a stored 0 names no task and is not copied.
            if (known.taskId != 0) q->setTaskId(known.taskId);
          }
          break;
        }
      }
      if (processed) {
        log_already_processed(q->eventId);
        continue;
      }
      const TaskResolution found = resolveRemoteEventTask(q);
      if (found == TaskResolution::NotRelevant) {
        // During the comparison, with 1000 unrelated events in a row, rows are written at indexes
        // 100, 200 and so on to 900, then at 999. In other phases each one is written.
        const bool store = ph != CacheCheck || i - lastUnrelatedStore >= kUnrelatedStoreStep || i == n - 1;
        if (store) {
          if (ph == CacheCheck) lastUnrelatedStore = i;
          for (const synctask& task : TaskManager::getInstance()->getTasks()) {
            if (task.taskId == 0) continue;
            // A bare marker per task: the id, the task and the processed state, without the
            // event's type or object.
            RemoteEventEntity done(RemoteOriginPlatform);
            done.eventId = q->eventId;
            done.setCancelled(true);
            done.setTaskId(task.taskId);
            cache->addEventNumber(done, true);
          }
        }
        if (ph == CacheCheck) {
          if (q->type == RemoteAddFile || q->type == RemoteDelFile)
            addStartupFolder({q->taskId, static_cast<quint64>(q->parentId), false}, true);
          else if (q->type == RemoteAddDir)
            addStartupFolder({q->taskId, static_cast<quint64>(q->objectId), false}, true);
        }
        continue;
      }
      // A folder creation is appended even when its folder is already listed, so an entry made
      // earlier by an unrelated event does not hide it. A file creation adds its parent only if
      // that folder is not listed yet.
      if (ph == CacheCheck && q->taskId != 0) {
        if (q->type == RemoteAddDir)
          addStartupFolder({q->taskId, static_cast<quint64>(q->objectId), true}, false);
        else if (q->type == RemoteAddFile)
          addStartupFolder({q->taskId, static_cast<quint64>(q->parentId), true}, true);
      }
      // An event found in the store keeps its existing row.
      if (!foundStored) cache->addEventNumber(*q, false);
    }

    // Taken per event, after the store and task work, so other users of the queue do not wait for
    // those.
    std::unique_lock<std::mutex> g(remoteQueueMutex);
    if (q->cancelled) continue;
    // Each urgent event goes to the very head: 7 then 8, both urgent, stand as 8, 7.
    if (q->urgent)
      remoteQueue.prepend(q);
    else
      remoteQueue.append(q);
  }
}

// The search and the append share one lock, so two callers cannot both find a folder missing.
// Folders are compared by id alone, whatever the task, and the first entry stays.
void EventManager::addStartupFolder(const StartupFolderTask& entry, bool unlessKnown) {
  std::unique_lock<std::mutex> g(startupMutex);
  if (unlessKnown)
    for (const StartupFolderTask& s : startupFolderTasks)
      if (s.folderId == entry.folderId) return;
  startupFolderTasks.append(entry);
}

QList<StartupFolderTask> EventManager::startupFolders() const {
  std::unique_lock<std::mutex> g(startupMutex);
  // Returned by value, so the caller can walk the list after the mutex is released.
  return startupFolderTasks;
}

int EventManager::presyncEvents() const { return presyncEventCount; }

// --- events the engine makes itself ------------------------------------------------------------------

namespace {

bool post(quint32 type, int taskId, quint64 objectId, quint64 parentId, quint32 mark, quint64 changeId) {
  // A non-zero change id marks the event as coming from a sync change; with 0 it counts as
  // generated.
  RemoteEventEntity ev(changeId != 0 ? RemoteOriginSyncChange : RemoteOriginGenerated);
  ev.setType(type);
  ev.setTaskId(taskId);
  ev.setObjectId(static_cast<qint64>(objectId));
  ev.setParentId(static_cast<qint64>(parentId));
  ev.syntheticMark = mark;
  ev.changeId = changeId;
  return EventManager::getInstance()->addRemoteEvent(ev, true);
}

}  // namespace

bool EventManager::postAddFileEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark, quint64 changeId) {
  return post(RemoteAddFile, taskId, objectId, parentId, mark, changeId);
}
bool EventManager::postDeleteFileEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark,
                                       quint64 changeId) {
  return post(RemoteDelFile, taskId, objectId, parentId, mark, changeId);
}
bool EventManager::postAddDirEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark, quint64 changeId) {
  return post(RemoteAddDir, taskId, objectId, parentId, mark, changeId);
}
bool EventManager::postModifyDirEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark,
                                      quint64 changeId) {
  return post(RemoteModDir, taskId, objectId, parentId, mark, changeId);
}
bool EventManager::postDeleteDirEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark,
                                      quint64 changeId) {
  return post(RemoteDelDir, taskId, objectId, parentId, mark, changeId);
}

bool EventManager::postDatabaseCheckEvent(int taskId) {
  RemoteEventEntity ev(RemoteOriginGenerated);
  ev.setType(RemoteDatabaseCheck);
  ev.setTaskId(taskId);
  // Set here because post has no urgent option. The event carries a task but no object or parent.
  ev.setUrgent(true);
  return getInstance()->addRemoteEvent(ev, true);
}
