#include "startup/presyncsimplifier.h"

#include <QElapsedTimer>

#include <string>

#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"

namespace presyncsimplifier {
namespace {

using Event = QSharedPointer<RemoteEventEntity>;

bool same_file(const RemoteEventEntity& a, const RemoteEventEntity& b) {
  return a.objectId == b.objectId && a.parentId == b.parentId;
}

// Takes the pass's marked events out of the queue (every entry that holds the object) and
// stores the highest platform id among them as processed for the tasks that finished their
// initial sync.
void remove_marked(RemoteEvents& queue, const RemoteEvents& marked, RemoteEvents& removed) {
  qint64 highest = 0;
  for (const Event& ev : marked) {
    if (!queue.contains(ev)) continue;
    if (ev->eventId > highest) highest = ev->eventId;
    queue.removeAll(ev);
    removed.append(ev);
  }
  if (highest <= 0) return;
  RemoteEventEntity record(RemoteOriginPlatform);
  record.eventId = highest;
  record.setCancelled(true);
  for (const synctask& task : TaskManager::getInstance()->getTasks()) {
    if (!task.initialSyncDone) continue;
    record.taskId = task.taskId;
    cachemanager::getInstance()->addEventNumber(record, false);
  }
}

// One pair pass: an event of type `older` is dropped when the queue also holds an event of
// type `newer` on the same file in the same folder with a higher id that is not dropped itself.
int pair_pass(RemoteEvents& queue, quint32 older, quint32 newer, const char* label, RemoteEvents& removed) {
  RemoteEvents marked;
  for (const Event& e : queue) {
    if (e->type != older) continue;
    for (const Event& p : queue) {
      if (p == e || p->type != newer || !same_file(*e, *p) || p->eventId <= e->eventId) continue;
      if (marked.contains(p)) continue;
      if (e->eventId > 0) cachemanager::getInstance()->deleteEventNumber(e->eventId);
      marked.append(e);
      break;
    }
  }
  log_info(std::string("[DBG] Simplification des evenements ") + label + " : " + std::to_string(marked.size()));
  remove_marked(queue, marked, removed);
  return marked.size();
}

}  // namespace

RemoteEvents simplify(RemoteEvents& queue) {
  QElapsedTimer watch;
  watch.start();
  RemoteEvents removed;
  int total = 0;

  RemoteEvents marked;
  for (const Event& e : queue) {
    if (e->eventId == 0 || (e->type != RemoteLock && e->type != RemoteUnlock)) continue;
    cachemanager::getInstance()->deleteEventNumber(e->eventId);
    marked.append(e);
  }
  log_info("[DBG] Simplification des evenements LOCK - UNLOCK : " + std::to_string(marked.size()));
  remove_marked(queue, marked, removed);
  total += marked.size();

  total += pair_pass(queue, RemoteDelFile, RemoteDelFile, "DELETE - DELETE", removed);
  total += pair_pass(queue, RemoteAddFile, RemoteAddFile, "ADD - ADD", removed);
  total += pair_pass(queue, RemoteDelFile, RemoteAddFile, "DELETE - ADD", removed);

  log_info("[DBG] " + std::to_string(total) + " evenement(s) simplifie(s). (" + std::to_string(watch.elapsed()) +
           " ms)");
  return removed;
}

}  // namespace presyncsimplifier
