// Selective-sync changes: building them from a change of sync type, storing them, and
// resolving them into remote events. Debug traces go to standard output, not to the log.
#include "trees/syncchanges.h"

#include <QMetaObject>
#include <QSet>

#include <cstdio>
#include <memory>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "trees/foldertrees.h"
#include "fs/fileinfo.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"

namespace {

// Writes by byte length and adds no line end, so callers supply their own "\n". The flush makes
// each trace appear at once even when standard output is a pipe or a file.
void trace(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

// Plain text replacement rather than QString::arg, so a percent sign inside the change's own
// description is left as it is.
QString with_change(const char* text, const syncchange& c) {
  return QString::fromUtf8(text).replace(QStringLiteral("%0"), c.to_string(true));
}

// Pads on the left with dots, which keeps trace columns aligned: 42 at width 6 becomes "....42". A
// longer number is not cut.
QString padded(qint64 value, int width) { return QStringLiteral("%1").arg(value, width, 10, QChar('.')); }

QString event_tag(quint32 type) {
  switch (type) {
    case RemoteAddFile: return QStringLiteral("+F");
    case RemoteDelFile: return QStringLiteral("-F");
    case RemoteAddDir: return QStringLiteral("+D");
    case RemoteDelDir: return QStringLiteral("-D");
    default: return QString::number(type);
  }
}

void trace_event(const RemoteEventEntity& e) {
  trace(QStringLiteral("\t+event [%1] target:%2 parent:%3 change:%4\n")
            .arg(event_tag(e.type), 2)
            .arg(padded(e.objectId, 6), padded(e.parentId, 6), padded(static_cast<qint64>(e.changeId), 4)));
}

RemoteEventEntity change_event(quint32 type, int task, qint64 object, qint64 parent, quint64 change) {
  RemoteEventEntity e(change ? RemoteOriginSyncChange : RemoteOriginGenerated);
  e.setType(type);
  e.setTaskId(task);
  e.setObjectId(object);
  e.setParentId(parent);
  e.syntheticMark = 1;
  e.changeId = change;
  return e;
}

// Queues a folder or file event of a change through the engine's builders (the queue's tests
// apply); true when queued.
bool post_change_event(quint32 type, int task, qint64 object, qint64 parent, quint64 change) {
  const auto o = static_cast<quint64>(object);
  const auto p = static_cast<quint64>(parent);
  constexpr quint32 kMark = 1;
  bool queued = false;
  // Folder adds, folder deletes and file deletes are the types handled here. RemoteAddFile falls
  // to the default and returns false; add_part appends its file events to the queue itself.
  switch (type) {
    case RemoteAddDir: queued = EventManager::postAddDirEvent(task, o, p, kMark, change); break;
    case RemoteDelDir: queued = EventManager::postDeleteDirEvent(task, o, p, kMark, change); break;
    case RemoteDelFile: queued = EventManager::postDeleteFileEvent(task, o, p, kMark, change); break;
    default: return false;
  }
  // This second event exists for the trace alone. The queued one was built by the EventManager
  // call above, so a refused event leaves no trace line.
  if (queued) trace_event(change_event(type, task, object, parent, change));
  return queued;
}

// Withdraws the events of dropped changes, then wakes the resolution. It runs on the manager's
// own thread so the caller does not wait, and a manager dropped meanwhile drops the call with
// it. The wake comes after the withdrawal, which removes every queued sync-change event.
void withdraw_then_wake(const QList<quint64>& ids, int task) {
  EventManager* em = EventManager::existingInstance();
  if (!em) return;  // nothing is queued; the start-up queues the resolution
  // The ids are captured by value because the lambda runs from the manager's event loop, after
  // this function and its caller's list may be gone.
  QMetaObject::invokeMethod(
      em,
      [em, ids, task] {
        em->cancelEventsOfRows(ids);
        EventManager::postSyncChangeEvent(task);
      },
      Qt::QueuedConnection);
}

// The sync-type bits of a change's on group (0x100, 0x200, 0x400) or off group (0x1000…).
int group_mask(quint32 type, bool on) { return static_cast<int>((type >> (on ? 8 : 12)) & 0x7); }

// Switches a change's on or off bits: in the folder rights table and both tree nodes, or, for
// the settings window's save, in the table only.
void apply_bits(const syncchange& c, int task, bool on, bool tables_only = false) {
  // With type 0x6060 the on mask is 0x60 & 7 = 0 and the off mask is 6, so the off call clears
  // bits 2 and 4 (traced as ".DF"). With 0x0301 the on mask is 3 and the off mask 0.
  int mask = group_mask(c.type(), on);
  // Types without bits in the requested group are normal: 0x0010 switches nothing in either
  // direction.
  if (mask == 0) return;
  auto letter = [mask](int bit, char ch) { return QString(QChar((mask & bit) ? ch : '.')); };
  trace(QStringLiteral("\t%1 [%2%3%4] target:%5\n")
            .arg(on ? QStringLiteral("enable ") : QStringLiteral("disable"))
            .arg(letter(1, 'S'), letter(2, 'D'), letter(4, 'F'))
            .arg(padded(static_cast<qint64>(c.target_id()), 6)));
  const qint64 folder = static_cast<qint64>(c.target_id());
  if (tables_only) {
    cachemanager* cache = cachemanager::getInstance();
    if (on)
      cache->enableFolderSyncType(task, folder, &mask);
    else
      cache->disableFolderSyncType(task, folder, &mask);
  } else if (on) {
    enable_folder_sync_type_everywhere(task, folder, mask);
  } else {
    disable_folder_sync_type_everywhere(task, folder, mask);
  }
}

void refresh_overlay(const syncchange& c, int task) {
  update_overlay_from_sync_type(task, static_cast<qint64>(c.target_id()), std::string(), 0);
}

// Last step of a change: its on bits are switched here, while the off bits were switched earlier
// by resolve. The stored row goes only after the switch, so an interruption between the two leaves
// the change to be settled again. The code after the deletion works from the copy in memory.
void settle(const syncchange& c, int task) {
  apply_bits(c, task, true);
  log_info(with_change("Resolution changement synchro, %0", c));
  cachemanager::getInstance()->deleteSyncChange(c.id());
  refresh_overlay(c, task);
}

// Content events of a listed folder: files and sub-folders the local tables lack, the whole
// tree down.
void content_events(const FolderInfoCustom& folder, const syncchange& c, int task, QList<RemoteEventEntity>& out) {
  // An unreadable folder ends the descent, so nothing beneath it gets an event either.
  if (!folder.can_read) return;
  cachemanager* cache = cachemanager::getInstance();
  for (const FileInfoCustom* f : folder.files) {
    if (!f) continue;
    // Either match is enough: the guid is tried first when there is one, then the id. An item
    // without a guid is looked up by id alone.
    const bool known = (!f->guid.isEmpty() && cache->fileExistsByGuid(task, f->guid, true)) ||
                       cache->fileExists(task, f->id, true);
    // A listed item with parent id 0 takes the folder being walked as its parent.
    if (!known) out.append(change_event(RemoteAddFile, task, f->id, f->parent_id ? f->parent_id : folder.id, c.id()));
  }
  for (const FolderInfoCustom* sub : folder.folders) {
    if (!sub) continue;
    if (!cache->folderExists(task, sub->id, true))
      out.append(change_event(RemoteAddDir, task, sub->id, sub->parent_id ? sub->parent_id : folder.id, c.id()));
    // The descent goes on even when the sub-folder is already known, since items deeper down may
    // still be lacking. A new folder's event is appended before those of its contents, so parents
    // precede children in the list.
    content_events(*sub, c, task, out);
  }
}

// Tells resolve how to go on: done means no event to wait for, waiting keeps the stored row, and
// gone means the row has already been deleted and the change must not be touched further.
enum class part { done, waiting, gone };

// Handles the lowest four bits of the type. When they are just AddSelf, one folder event is enough
// and the server is not asked; otherwise the remote listing is compared with the local tables.
part add_part(const syncchange& c, int task) {
  const quint32 add = c.type() & 0xF;
  if (add == 0) return part::done;
  trace(QStringLiteral("ADD\n"));
  cachemanager* cache = cachemanager::getInstance();
  const qint64 target = static_cast<qint64>(c.target_id());
  const qint64 parent = static_cast<qint64>(c.parent_id());
  if (add == syncchange::AddSelf) {
    // An event the queue refuses will never report back, so the part counts as done instead of
    // waiting for it.
    if (!post_change_event(RemoteAddDir, task, target, parent, c.id())) return part::done;
    cache->setEventCount(c.id(), 1);
    return part::waiting;
  }
  if (target == 0) {
    c.log(QStringLiteral("error, invalid targetId (0) - sync change cannot be processed"), true);
    return part::waiting;
  }
  apifunctions client = apimanager::instance()->get_api_client();
  folder_result listing = client.get_folder_infos(target, -1, ListStructure);
  // Only not_found ends the change, because the folder is gone from the server. A refusal or any
  // other failure keeps the row for another try.
  if (!listing.first) {
    switch (listing.second) {
      case ApiResponse::not_found:
        c.log(QStringLiteral("error, target folder does not exist anymore - deleting sync change"), true);
        cache->deleteSyncChange(c.id());
        return part::gone;
      case ApiResponse::forbidden:
        c.log(QStringLiteral("error, permission denied"), true);
        break;
      default:
        c.log(QStringLiteral("error request for target folder infos failed"), true);
        break;
    }
    return part::waiting;  // stays pending, tried again at the next resolution
  }
  QList<RemoteEventEntity> events;
  // The folder's own event goes ahead of the events for its contents.
  if (add & syncchange::AddSelf) events.append(change_event(RemoteAddDir, task, target, parent, c.id()));
  content_events(*listing.first, c, task, events);
  EventManager* em = EventManager::getInstance();
  for (const RemoteEventEntity& e : events) {
    em->appendRemoteEvent(QSharedPointer<RemoteEventEntity>::create(e));
    trace_event(e);
  }
  // The count is the number of events the change waits for. With an empty list it is 0 and the
  // part is done, which lets resolve settle the change in the same pass.
  cache->setEventCount(c.id(), events.size());
  return events.isEmpty() ? part::done : part::waiting;
}

// Handles the second group of four bits, so a low byte of 15 or less means there is no delete bit.
// DelSelf takes the whole folder with one event and returns before the separate folder and file
// deletes.
part delete_part(const syncchange& c, int task) {
  // Nothing to delete is nothing to wait for.
  if ((c.type() & 0xFF) <= 15) return part::done;
  trace(QStringLiteral("DEL\n"));
  cachemanager* cache = cachemanager::getInstance();
  const qint64 target = static_cast<qint64>(c.target_id());
  if (c.type() & syncchange::DelSelf) {
    // Queued or not, the change waits: for its event, or for the next resolution to try again.
    if (post_change_event(RemoteDelDir, task, target, static_cast<qint64>(c.parent_id()), c.id()))
      cache->setEventCount(c.id(), 1);
    return part::waiting;
  }
  int n = 0;
  if (c.type() & syncchange::DelFolders) {
    QSet<qint64> subs;
    cache->getSubfolderIds(task, target, subs, false, true);
    // A QSet has no fixed order; sorting gives the deletes a repeatable one, by ascending id.
    QList<qint64> ordered = subs.values();
    std::sort(ordered.begin(), ordered.end());
    for (qint64 sub : ordered)
      if (post_change_event(RemoteDelDir, task, sub, target, c.id())) ++n;
  }
  if (c.type() & syncchange::DelFiles) {
    QList<qint64> files;
    cache->getFolderFileIds(task, target, files, true);
    for (qint64 f : files)
      if (post_change_event(RemoteDelFile, task, f, target, c.id())) ++n;
  }
  // Only accepted events are counted, since refused ones would never be reported done. The add and
  // delete parts each set the count from their own events alone, which fits the table in
  // build_sync_changes: no type there has both add and delete bits.
  cache->setEventCount(c.id(), n);
  return n == 0 ? part::done : part::waiting;
}

}  // namespace

// A finished change is settled, a running one is left to its events, and any other state queues
// the events. Repeated calls are expected, as each sync-change event walks the stored changes
// again.
void syncchange::resolve(int task) {
  // The change's own task wins, because resolve_sync_changes passes the event's task while walking
  // the changes of every task.
  const int t = task_id_ ? task_id_ : task;
  trace(QStringLiteral("RESOLVE [") + to_string(true) + QStringLiteral("] ") + state_name(state_) + QChar('\n'));
  switch (state_) {
    case Finished:
      settle(*this, t);
      return;
    case Running:
      return;
    default:
      break;
  }
  log_info(with_change("Traitement changement synchro, %0", *this));
  if (target_id_ == 0) {
    log(QStringLiteral("error, invalid sync change (targetId=0) - deleting"), true);
    cachemanager::getInstance()->deleteSyncChange(id_);
    return;
  }
  const part added = add_part(*this, t);
  // The row no longer exists here, so neither the delete part nor the bit switches may run.
  if (added == part::gone) return;
  const part deleted = delete_part(*this, t);
  // Off bits are switched as soon as the deletes have been tried, on bits only in settle. For 3 to
  // 1 (0x6060) bits 2 and 4 go off now; for 0 to 3 (0x0301) bits 1 and 2 come on once the adds are
  // done.
  apply_bits(*this, t, false);
  if (added == part::done && deleted == part::done)
    settle(*this, t);
  else
    refresh_overlay(*this, t);
}

bool build_sync_changes(QList<syncchange>& changes, const FolderInfoCustom& folder, int current, int requested,
                        int task) {
  struct move {
    int from, to;
    quint32 type;
    qint32 count;
  };
  // Each type reads, from the lowest hex digit up: adds, deletes, bits to switch on, bits to
  // switch off. The switches must lead from one sync type to the other: 7 to 3 is 0x4040, and 7
  // without 4 is 3; 1 to 7 is 0x060E, and 1 with 6 is 7. Moves to 0 (0x0010) switch no bits and
  // only delete.
  static const move table[] = {
      {7, 0, 0x0010, -1}, {7, 1, 0x6060, -1}, {7, 3, 0x4040, -1}, {3, 0, 0x0010, -1},
      {3, 1, 0x6060, -1}, {3, 7, 0x060E, -1}, {1, 0, 0x0010, -1}, {1, 3, 0x0200, 0},
      {1, 7, 0x060E, -1}, {0, 1, 0x0101, -1}, {0, 3, 0x0301, -1}, {0, 7, 0x070F, -1},
  };
  for (const move& m : table) {
    if (m.from != current || m.to != requested) continue;
    syncchange c;
    c.set_task_id(task);
    c.set_target_id(static_cast<quint64>(folder.id));
    c.set_parent_id(static_cast<quint64>(folder.parent_id));
    c.set_type(m.type);
    c.set_event_count(m.count);
    // A count of 0 occurs only for 1 to 3, which needs no events. It starts as Finished, so the
    // first resolve settles it directly.
    c.set_state(m.count == 0 ? syncchange::Finished : syncchange::Pending);
    changes.append(c);
    trace(QStringLiteral("[") + c.to_string(true) + QStringLiteral("][") + QString::fromStdString(folder.name) +
          QStringLiteral("]\n"));
    return true;
  }
  trace(QStringLiteral("error\n"));
  return false;
}

void apply_sync_type_to_paths(const QStringList& paths, int requested, int task) {
  cachemanager* cache = cachemanager::getInstance();
  std::vector<std::unique_ptr<FolderInfoCustom>> found;
  for (const QString& path : paths) {
    std::unique_ptr<FolderInfoCustom> f(cache->getFolderByPath(path, task, true));
    if (!f) continue;
    // A type of 0 from the lookup is checked against the folder rights table before it is used as
    // the starting type of the move.
    if (f->sync_type == 0) f->sync_type = cache->getFolderSyncType(task, f->id);
    // The path as given replaces the name, so the trace in build_sync_changes shows it.
    f->name = path.toStdString();
    found.push_back(std::move(f));
  }
  if (found.empty()) return;
  QList<syncchange> changes;
  QList<FolderInfoCustom*> folders;
  for (const auto& f : found) {
    // These are borrowed pointers; the entries of found own the folders until the function
    // returns.
    folders.append(f.get());
    // A folder that already has the requested type would only produce "error", as the table has no
    // such pair.
    if (f->sync_type != requested) build_sync_changes(changes, *f, f->sync_type, requested, task);
  }
  if (!changes.isEmpty()) filter_sync_changes(task, changes);
  cache->setFolderSyncType(task, folders, &requested);
}

void filter_sync_changes(int task, const QList<syncchange>& changes) {
  cachemanager* cache = cachemanager::getInstance();
  QSet<qint64> covered;
  for (const syncchange& c : changes) {
    covered.insert(static_cast<qint64>(c.target_id()));
    cache->getSubfolderIds(task, static_cast<qint64>(c.target_id()), covered, true, false);
  }
  QList<syncchange> stored;
  cache->getSyncChanges(task, stored);
  QList<quint64> dropped;
  for (const syncchange& s : stored) {
    const auto target = static_cast<qint64>(s.target_id());
    // The parent test also catches folders the local tree does not hold. If folder 5 is covered, a
    // stored change for 9 under 5 is dropped and 9 becomes covered, so a later one for 12 under 9
    // is dropped as well.
    if (!covered.contains(static_cast<qint64>(s.parent_id())) && !covered.contains(target)) continue;
    log_info(with_change("Filtrage changement synchro, %0", s));
    dropped.append(s.id());
    covered.insert(target);  // changes further down, later in id order, go too
  }
  if (!dropped.isEmpty()) cache->deleteSyncChange(dropped);
  // Stored before the resolution is woken, so that it finds them.
  QList<syncchange> own = changes;
  // The rows point into own, which must not be altered until the cache call has returned.
  QList<syncchange*> rows;
  for (syncchange& c : own) {
    c.set_task_id(task);
    rows.append(&c);
  }
  cache->addSyncChange(task, rows);
  if (dropped.isEmpty())
    EventManager::postSyncChangeEvent(task);
  else
    withdraw_then_wake(dropped, task);
}

bool replace_sync_changes(int task, const QList<syncchange>& changes) {
  cachemanager* cache = cachemanager::getInstance();
  QList<syncchange> stored;
  cache->getSyncChanges(task, stored);
  QList<quint64> ids;
  for (const syncchange& s : stored) {
    log_info(with_change("Suppression changement synchro, %0", s));
    cache->deleteSyncChange(s.id());
    ids.append(s.id());
  }
  QList<syncchange> own = changes;
  QList<syncchange*> rows;
  for (syncchange& c : own) {
    c.set_task_id(task);
    rows.append(&c);
  }
  cache->setSyncChanges(task, rows);
  withdraw_then_wake(ids, task);
  for (const syncchange& c : own) {
    // For the types in the table of build_sync_changes at most one of these two calls does
    // anything, since none has both on and off bits. The on bits thus reach the rights table
    // before the change is settled; settle switches them again, then in the tree nodes too.
    apply_bits(c, task, true, true);
    apply_bits(c, task, false, true);
  }
  return true;
}

void reset_and_queue_sync_changes() {
  cachemanager* cache = cachemanager::getInstance();
  // The reset comes before any event is queued, because resolve passes over changes that still
  // count as running.
  cache->resetSyncChanges();
  for (const synctask& t : TaskManager::getInstance()->getTasks()) {
    QList<syncchange> stored;
    if (cache->getSyncChanges(t.taskId, stored) && !stored.isEmpty()) EventManager::postSyncChangeEvent(t.taskId);
  }
}

void resolve_sync_changes(int task) {
  cachemanager* cache = cachemanager::getInstance();
  quint64 last = 0;
  syncchange c;
  while (cache->getNextSyncChange(last, c)) {
    // The id is taken before resolve, which may delete the row. It also moves the walk past
    // changes that stay waiting: with rows 4 and 9, last goes 0, 4, 9 and the next fetch ends the
    // loop.
    last = c.id();
    c.resolve(task);
  }
}
