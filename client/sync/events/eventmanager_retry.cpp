// The event manager's parked remote events: waiting for their task, the retry list reloaded
// every 120 s, the proxy-cache list reloaded every 60 s, and the retry-days policy.
#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>

#include "engineclock.h"
#include "events/eventmanager.h"
#include "fs/pathqueries.h"
#include "handlers/remotehandling.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "trees/foldertrees.h"
#include "trees/unsharedcopy.h"

namespace {
constexpr int kAbandonAfterDays = 3;

QDateTime now() { return QDateTime::fromMSecsSinceEpoch(engineclock::epoch_ms()); }

// The forced downloads a task owes, as the file ids of one row of config.db's property table.
std::mutex owedMutex;

// Each task has a row of its own: task 7 uses "owed_downloads_7". The three helpers below take no
// lock, so a caller holds owedMutex from the read to the write, or two threads could overwrite
// each other's change.
std::string owed_name(int taskId) { return "owed_downloads_" + std::to_string(taskId); }

// A failed read and an absent row both give an empty set, so callers can't tell them apart.
std::set<qint64> read_owed(int taskId) {
  std::string text;
  bool found = false;
  std::set<qint64> ids;
  if (!cachemanager::getInstance()->getProperty(owed_name(taskId), text, found) || !found) return ids;
  std::istringstream in(text);
  qint64 id = 0;
  // Reading stops at the first token that is not a number, and ids of zero or less are skipped:
  // "12 0 -5 40 x 7" gives {12, 40}.
  while (in >> id)
    if (id > 0) ids.insert(id);
  return ids;
}

// The row is replaced as a whole, so `ids` has to be the complete set: {12, 40} is stored as "12
// 40". An empty set deletes the row instead of storing an empty text.
void write_owed(int taskId, const std::set<qint64>& ids) {
  cachemanager* cache = cachemanager::getInstance();
  if (ids.empty()) {
    cache->delete_property(owed_name(taskId));
    return;
  }
  std::string text;
  for (qint64 id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
  cache->setProperty(owed_name(taskId), text);
}

// Only generated adds, with no event id of their own, can be owed. parkRemoteEvent refuses an
// event whose id is 0, so the retry list can't keep them and this row does.
bool owed_download(const RemoteEventEntity& e) {
  return e.eventId == 0 && e.forceDownload && e.type == RemoteAddFile && e.objectId > 0 && e.taskId > 0;
}
}  // namespace

// Stores a copy, unless an event with the same type, object, parent and task already waits. The
// first one then stays as it is, even if the new one differs in other fields such as `urgent`.
void EventManager::addDelayedRemoteEvent(const RemoteEventEntity& ev) {
  std::unique_lock<std::mutex> g(delayedMutex);
  for (const auto& e : delayedRemoteEvents) {
    if (e && e->type == ev.type && e->objectId == ev.objectId && e->parentId == ev.parentId &&
        e->taskId == ev.taskId)
      return;
  }
  auto q = QSharedPointer<RemoteEventEntity>::create(ev);
  if (q->urgent)
    delayedRemoteEvents.prepend(q);
  else
    delayedRemoteEvents.append(q);
}

// Unlike addDelayedRemoteEvent, this shares the caller's object and doesn't look for duplicates.
void EventManager::pushDelayedRemoteEvent(const QSharedPointer<RemoteEventEntity>& ev) {
  if (!ev) return;
  std::unique_lock<std::mutex> g(delayedMutex);
  if (ev->urgent)
    delayedRemoteEvents.prepend(ev);
  else
    delayedRemoteEvents.append(ev);
}

// Parking the same event id twice keeps one entry. moveToDelayedList relies on this: it appends
// the event itself before delayFailedRemoteEvent gets here.
void EventManager::parkRemoteEvent(const QSharedPointer<RemoteEventEntity>& ev) {
  if (!ev || ev->eventId == 0 || ev->cancelled) return;
  for (const auto& e : retryRemoteEvents)
    if (e->eventId == ev->eventId) return;
  ev->maxAttempts = 1;
  retryRemoteEvents.append(ev);
  log_info("[NEvt] L'evenement evid=" + std::to_string(ev->eventId) +
           " a ete place dans la file d'attente des evenements distants delayes (" +
           std::to_string(retryRemoteEvents.size()) + ")");
}

void EventManager::moveToDelayedList(const RemoteEvents& events) {
  bool appended = false;
  for (const auto& ev : events) {
    if (!ev) continue;
    if (ev->eventId != 0 && !ev->cancelled) {
      ev->maxAttempts = 1;
      retryRemoteEvents.append(ev);
      appended = true;
      // May cancel the event or also park it in the proxy list, which is why its state is looked
      // at again just after.
      delayFailedRemoteEvent(ev);
      // An abandoned event is settled for good, and one parked for the proxy cache comes back
      // from that list: neither may come back from this one too.
      if (ev->cancelled || ev->resultCode == 30) retryRemoteEvents.removeAll(ev);
    } else if (ev->eventId == 0 && ev->sourceEventId != 0) {
      // An event without its own id can't be parked, so the event it came from is recorded
      // instead, with true where requeueRemoteEvents passes `cancelled`.
      cachemanager::getInstance()->saveEventNumber(static_cast<qint64>(ev->sourceEventId), true, ev->taskId, 0,
                                                   now(), false);
    }
  }
  if (appended)
    log_info("[NEvt] " + std::to_string(events.size()) +
             " evenements ont ete places dans la liste des evenements distants delayes (" +
             std::to_string(retryRemoteEvents.size()) + ")");
}

// Events with id 0 are accepted here, and nothing checks for duplicates.
void EventManager::parkProxyDelayedEvent(const QSharedPointer<RemoteEventEntity>& ev) {
  if (!ev || ev->cancelled) return;
  proxyDelayedRemoteEvents.append(ev);
  log_info("[NEvt] L'evenement evid=" + std::to_string(ev->eventId) +
           " a ete place dans la file d'attente des evenements distants proxy_cache delayes (" +
           std::to_string(proxyDelayedRemoteEvents.size()) + ")");
}

// Counts the days on which an event failed, not its failures. Starting from 0, failures on three
// successive days give retryDays 1, 2 and 3, and the next failure cancels it. Result code 30
// selects the proxy list, any other code the retry list.
void EventManager::delayFailedRemoteEvent(const QSharedPointer<RemoteEventEntity>& ev) {
  if (!ev || ev->eventId == 0) return;
  cachemanager* cache = cachemanager::getInstance();
  auto park = [&] {
    if (ev->resultCode == 30)
      parkProxyDelayedEvent(ev);
    else
      parkRemoteEvent(ev);
  };
  if (ev->dateText().empty()) {
    ev->lastRetryDate = now();
    ++ev->retryDays;
    cache->updateEventNumber(*ev);
    park();
    return;
  }
  // Tested before the date, so an event already at 3 days is cancelled at its next failure even if
  // that comes on the same day. It is saved as cancelled and not parked.
  if (ev->retryDays >= kAbandonAfterDays) {
    ev->attempts = ev->maxAttempts;
    ev->setCancelled(true);
    cache->updateEventNumber(*ev);
    return;
  }
  // A first failure on a new day costs one day. Further failures on that day skip this block and
  // are parked again with retryDays unchanged.
  if (ev->lastRetryDate.date() != now().date()) {
    ev->lastRetryDate = now();
    ++ev->retryDays;
    cache->updateEventNumber(*ev);
    park();
    return;
  }
  park();
  if (ev->cancelled) cache->updateEventNumber(*ev);
}

// Returns how many events entered the queue; null, already queued and cancelled ones are not
// counted. The events are stored before they are queued.
int EventManager::requeueRemoteEvents(const RemoteEvents& events) {
  cachemanager* cache = cachemanager::getInstance();
  int queued = 0;
  for (const auto& ev : events) {
    if (!ev) continue;
    if (ev->eventId != 0 && isRemoteEventQueued(ev->eventId)) continue;
    if (!ev->canRetry())
      cache->saveEventNumber(ev->eventId, true, ev->taskId, ev->retryDays, ev->lastRetryDate, false);
    // A stored event comes back with a non-zero id and is updated; otherwise a new record is
    // added.
    if (cache->getEventNumber(ev->eventId).eventId != 0)
      cache->saveEventNumber(ev->eventId, ev->cancelled, ev->taskId, ev->retryDays, ev->lastRetryDate, false);
    else
      cache->addEventNumber(*ev, false);
    std::unique_lock<std::mutex> g(remoteQueueMutex);
    // A cancelled event has had its state saved above but must not run again.
    if (ev->cancelled) continue;
    // Each urgent event goes to the very front, so urgent A then B leave the queue as B, A, while
    // the others keep their order.
    if (ev->urgent)
      remoteQueue.prepend(ev);
    else
      remoteQueue.append(ev);
    ++queued;
  }
  return queued;
}

void EventManager::loadDelayedEventList() {
  for (const auto& ev : retryRemoteEvents) ev->resetAttempts();
  requeueRemoteEvents(retryRemoteEvents);
  retryRemoteEvents.clear();
}

// Events from the first synchronisation go back to the delayed list, the others to
// appendRemoteEvent. The list is emptied afterwards, so an event that fails again has to be parked
// anew.
void EventManager::loadProxyDelayedEventList() {
  for (const auto& ev : proxyDelayedRemoteEvents) {
    ev->resetAttempts();
    if (ev->fromFirstSync)
      pushDelayedRemoteEvent(ev);
    else
      appendRemoteEvent(ev);
  }
  proxyDelayedRemoteEvents.clear();
}

// Only notes the id under its own lock; the retry list is not touched until
// settleEventsWaitingForGivenUpFiles runs.
void EventManager::fileCreationGivenUp(qint64 objectId) {
  std::unique_lock<std::mutex> g(givenUpMutex);
  givenUpFileCreations.push_back(objectId);
}

void EventManager::settleEventsWaitingForGivenUpFiles() {
  std::vector<qint64> given_up;
  {
    std::unique_lock<std::mutex> g(givenUpMutex);
    // Takes the whole batch at once and frees the lock before the tree and store calls. Ids
    // reported meanwhile wait for the next call.
    given_up.swap(givenUpFileCreations);
  }
  if (given_up.empty()) return;
  foldertrees* trees = foldertrees::get_instance();
  cachemanager* cache = cachemanager::getInstance();
  // A modification that found its file in neither tree waited for the file's creation; that
  // creation is over and the file did not come, so each reload would only make another creation
  // for this file and park the next waiting event behind it again.
  for (int i = retryRemoteEvents.size() - 1; i >= 0; --i) {
    const QSharedPointer<RemoteEventEntity> ev = retryRemoteEvents.at(i);
    if (!ev || ev->type != RemoteModFile || ev->resultCode != remotehandling::kMissing) continue;
    if (std::find(given_up.begin(), given_up.end(), ev->objectId) == given_up.end()) continue;
    // A file that has turned up in either tree keeps its event, which then goes through the normal
    // retry.
    if (trees->get_file_parent_id(ev->taskId, ev->objectId, false) != 0 ||
        trees->get_file_parent_id(ev->taskId, ev->objectId, true) != 0)
      continue;
    ev->attempts = ev->maxAttempts;
    ev->setCancelled(true);
    cache->saveEventNumber(ev->eventId, true, ev->taskId, ev->retryDays, ev->lastRetryDate, false);
    log_info(QStringLiteral("[NEvt] Evenement abandonne, le fichier qu'il attendait n'est pas arrive, %1")
                 .arg(ev->toLogText()));
    retryRemoteEvents.removeAt(i);
  }
}

void EventManager::forcedDownloadGivenUp(const RemoteEventEntity& ended) {
  if (!owed_download(ended)) return;
  std::unique_lock<std::mutex> g(owedMutex);
  std::set<qint64> ids = read_owed(ended.taskId);
  // Already owed: neither the row nor the log needs another entry.
  if (!ids.insert(ended.objectId).second) return;
  write_owed(ended.taskId, ids);
  log_info(QStringLiteral("[NEvt] Telechargement force abandonne, il sera repris au prochain demarrage, %1")
               .arg(ended.toLogText()));
}

void EventManager::forcedDownloadDone(const RemoteEventEntity& ended) {
  if (!owed_download(ended)) return;
  std::unique_lock<std::mutex> g(owedMutex);
  std::set<qint64> ids = read_owed(ended.taskId);
  if (ids.erase(ended.objectId) == 0) return;
  write_owed(ended.taskId, ids);
}

// Posts a new add for each owed file that can still be fetched. The ids stay in the row after
// posting, until forcedDownloadDone removes them, so a download cut short is posted again by a
// later call.
void EventManager::postOwedDownloads(int taskId) {
  // Held across the addRemoteEvent calls too. std::mutex is not recursive, so nothing reached from
  // them on this thread may call a method that locks owedMutex.
  std::unique_lock<std::mutex> g(owedMutex);
  std::set<qint64> ids = read_owed(taskId);
  if (ids.empty()) return;
  foldertrees* trees = foldertrees::get_instance();
  const std::size_t before = ids.size();
  for (auto it = ids.begin(); it != ids.end();) {
    const qint64 id = *it;
    const qint64 parent = trees->get_file_parent_id(taskId, id, false);
    const std::string path = trees->get_file_path(taskId, id, true);
    bool unreadable = false;
    // A missing file and one that can't be checked are told apart: the first is dropped from the
    // row, the second is kept.
    const bool there = !path.empty() && genericfilesystem::is_regular_file(path, &unreadable);
    if (unreadable) {
      // Its folder cannot be read now: it stays owed, for a start that can see it.
      ++it;
      continue;
    }
    if (parent == 0 || !there) {
      // What its tries had fetched goes with it.
      remotehandling::drop_download_leftover(id);
      it = ids.erase(it);
      continue;
    }
    RemoteEventEntity add(RemoteOriginGenerated);
    add.setType(RemoteAddFile);
    add.setTaskId(taskId);
    add.setObjectId(id);
    add.setParentId(parent);
    add.forceDownload = true;
    log_info(QStringLiteral("[NEvt] Reprise d'un telechargement force abandonne, %1").arg(add.toLogText()));
    addRemoteEvent(add, true);
    ++it;
  }
  // The loop can only erase, so an equal size means an unchanged set and saves a write.
  if (ids.size() != before) write_owed(taskId, ids);
}

void EventManager::forgetOwedDownloads(int taskId) {
  // Without the lock, a forcedDownloadGivenUp between its read and its write could put the deleted
  // row back.
  std::unique_lock<std::mutex> g(owedMutex);
  if (cachemanager* cache = cachemanager::getInstance()) cache->delete_property(owed_name(taskId));
}

EventManager::RemoteEvents EventManager::retryEvents() const { return unshared_copy(retryRemoteEvents); }
EventManager::RemoteEvents EventManager::proxyDelayedEvents() const { return unshared_copy(proxyDelayedRemoteEvents); }
