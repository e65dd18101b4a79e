/*
 * Decides what becomes of a change seen on the local disk, and undoes one on request.
 * filterLocalEvent turns links away first, then passes the event to the rule for its type, which
 * weighs the stored sync type of the folders concerned: 0 is not synchronised, the three low bits
 * together are full, anything else is partial. A creation can also be told to wait for an earlier
 * operation. Filtering has effects of its own, since it may set error overlays and post sync type
 * changes, so it must not be run merely to ask. revertLocalEvent is the separate undo, fed by the
 * store's records and the event manager.
 */
#include "events/localeventfilter.h"

#include <QDir>
#include <QFileInfo>

#include "events/eventmanager.h"
#include "fs/fileinfo.h"
#include "fs/fileoperations.h"
#include "fs/folderlistsmanager.h"
#include "fs/linkguard.h"
#include "fs/namefilters.h"
#include "records/remoteevententity.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "store/cachemanager.h"
#include "runtime/overlaystates.h"

namespace {

// Bits of a folder's stored sync type. They add up: 3 has the first two, 7 has all three.
constexpr int kSynced = 1;
constexpr int kFolders = 2;
constexpr int kFiles = 4;
// An overlay state, not a sync type, although its value equals kFolders | kFiles.
constexpr int kErrorOverlay = 6;

bool synchronised(int type) { return type != 0; }
// Only the three low bits count: 7 and 15 are both full, 3 and 6 are partial.
bool full(int type) { return (type & 7) == 7; }
bool partial(int type) { return synchronised(type) && !full(type); }

void log_event(const char* text, const LocalEvent& e) { log_info(QString::fromUtf8(text).arg(e.toString())); }

QString qpath(const std::string& p) { return QString::fromStdString(p); }
// For an absolute path this works on the text alone, so it also serves items that are no longer on
// disk.
QString parent_of(const std::string& p) { return QFileInfo(qpath(p)).absolutePath(); }

// Hidden means a leading dot in the name; an editor lock file never counts as hidden here.
bool hidden(const std::string& path) {
  if (is_editor_lock_file(path)) return false;
  // Only the last name is looked at: "/a/.b" is hidden, "/a/.b/c" is not.
  const QString name = QFileInfo(qpath(path)).fileName();
  return name.startsWith(QLatin1Char('.'));
}

// The store's path lookup starts below the task's top folder and never names the top folder
// itself: the task's root is read by the id of its remote root, which holds its type.
int type_of_path(int task, const QString& path) {
  folderlistsmanager* trees = folderlistsmanager::get_instance();
  const std::string root = trees->get_root_path(task);
  // Both sides are cleaned so that a trailing slash or a doubled one does not make the root look
  // like an ordinary path.
  if (!root.empty() && QDir::cleanPath(path) == QDir::cleanPath(QString::fromStdString(root))) {
    try {
      return cachemanager::getInstance()->getFolderSyncType(task, trees->get_root_folder_id(task, true));
    } catch (const corvaneexception&) {
      // A root whose type cannot be read counts as not synchronised.
      return 0;
    }
  }
  return cachemanager::getInstance()->getFolderSyncType(task, path);
}

void error_overlay(int task, const std::string& path) {
  overlay_states::setSyncState(task, path, kErrorOverlay, true);
}

FilterVerdict filter_creation(const LocalEvent& e) {
  if (hidden(e.source)) {
    log_event("[FLTR] event ignore, fichier cache, %1", e);
    return Ignore;
  }
  // The parent's type decides, as the new item may have no record yet.
  const int parent = type_of_path(e.taskId, parent_of(e.source));
  if (!synchronised(parent)) {
    // A folder made a moment ago whose creation has not gone through yet (it failed once and
    // waits for another try): what was written into it waits too.
    EventManager* em = EventManager::existingInstance();
    // The manager may not exist yet; the event then falls through to Ignore.
    if (em && em->isCreationWaiting(parent_of(e.source).toStdString())) {
      log_event("[FLTR] event differe, dossier parent en cours de creation, %1", e);
      return Wait;
    }
    log_event("[FLTR] event ignore, dossier parent pas synchro, %1", e);
    error_overlay(e.taskId, e.source);
    return Ignore;
  }
  if (full(parent)) {
    // A folder that took the name of a file the user moved away: the file leaves the platform
    // once its new place is sent, and the folder is made after it.
    EventManager* em = EventManager::existingInstance();
    if (em && em->isDeletionHeld(e.source) && QFileInfo(qpath(e.source)).isDir()) {
      log_event("[FLTR] event differe, le fichier de ce nom attend son deplacement, %1", e);
      return Wait;
    }
    return Process;
  }
  // The parent is partial here. A folder that already has a type of its own is dropped quietly,
  // while a new file, or a folder of type 0, gets the error overlay below. With a parent of type
  // 3, a sub-folder of type 7 takes this branch.
  if (!QFileInfo(qpath(e.source)).isFile() && synchronised(type_of_path(e.taskId, qpath(e.source)))) {
    log_event("[FLTR] event ignore, dossier deja existant, %1", e);
    return Ignore;
  }
  log_event("[FLTR] event ignore, dossier parent pas full synchro, %1", e);
  error_overlay(e.taskId, e.source);
  return Ignore;
}

FilterVerdict filter_modification(const LocalEvent& e) {
  cachemanager* cache = cachemanager::getInstance();
  // A hidden item skips the store lookup and counts as unknown. The event's isFile picks which
  // table of records is asked.
  const bool known = !hidden(e.source) && (e.isFile ? cache->getFileIdByPath(qpath(e.source), e.taskId, true)
                                                    : cache->getFolderIdByPath(qpath(e.source), e.taskId, true));
  if (!known) {
    log_event("[FLTR] event ignore, document cache, %1", e);
    return Ignore;
  }
  const int parent = type_of_path(e.taskId, parent_of(e.source));
  if (!synchronised(parent)) {
    log_event("[FLTR] event ignore, dossier parent non synchro, %1", e);
    return Ignore;
  }
  // Parent type 7 gives Process, 3 gives Cancel, and 0 was already ignored above.
  if (full(parent)) return Process;
  log_event("[FLTR] event annule, dossier parent non full synchro, %1", e);
  return Cancel;
}

FilterVerdict filter_deletion(const LocalEvent& e) {
  if (is_editor_lock_file(e.source)) return Process;
  cachemanager* cache = cachemanager::getInstance();
  QString word;
  int type;
  // The store tells whether the path was a file or a folder, not the event's isFile. A file is
  // then judged by its parent's type, a folder by its own, and the word only fits the log line to
  // that choice.
  if (cache->getFileIdByPath(qpath(e.source), e.taskId, true)) {
    word = QStringLiteral("dossier parent");
    type = type_of_path(e.taskId, parent_of(e.source));
  } else if (cache->getFolderIdByPath(qpath(e.source), e.taskId, true)) {
    word = QStringLiteral("dossier");
    type = type_of_path(e.taskId, qpath(e.source));
  } else {
    log_info(QStringLiteral("[FLTR] event ignore, %1 pas en BDD, %2").arg(QStringLiteral("dossier"), e.toString()));
    return Ignore;
  }
  if (!synchronised(type)) {
    log_info(QStringLiteral("[FLTR] event ignore, %1 pas synchro, %2").arg(word, e.toString()));
    return Ignore;
  }
  if (full(type)) return Process;
  log_info(QStringLiteral("[FLTR] event annule, %1 pas full synchro, %2").arg(word, e.toString()));
  return Cancel;
}

// The bits an accepted folder move makes its folders gain.
void adjust_folder_move(const LocalEvent& e, int moved, int target) {
  cachemanager* cache = cachemanager::getInstance();
  const qint64 moved_id = cache->getLocalFolderIdByPath(e.taskId, qpath(e.source));
  const qint64 target_id = cache->getLocalFolderIdByPath(e.taskId, parent_of(e.destination));
  // At most one of the two changes applies. An accepted move has either a full target, with
  // nothing missing here, or a full moved folder, with nothing missing below. A type 7 folder
  // moved into one of type 1 makes the target gain 3 & ~1 = 2.
  const int target_missing = (kSynced | kFolders) & ~target;
  if (target_missing) {
    cache->addSyncChange(e.taskId, static_cast<quint64>(target_id),
                         static_cast<quint64>(cache->getFolderParentId(target_id, e.taskId, true)),
                         static_cast<quint32>(target_missing));
    EventManager::postSyncChangeEvent(e.taskId);
  }
  const int moved_missing = (kSynced | kFolders | kFiles) & ~moved;
  // A type 3 folder moved into a full one gains 7 & ~3 = 4. Its parent is given as the target, the
  // place it has just moved to, not the one it left.
  if (moved_missing) {
    cache->addSyncChange(e.taskId, static_cast<quint64>(moved_id), static_cast<quint64>(target_id),
                         static_cast<quint32>(moved_missing));
    EventManager::postSyncChangeEvent(e.taskId);
  }
}

FilterVerdict filter_move(const LocalEvent& e) {
  if (hidden(e.destination)) {
    log_event("[FLTR] event ignore, document cache, %1", e);
    return Ignore;
  }
  // Same parent on both sides means a rename, which needs only the kSynced bit: type 1 passes,
  // type 6 is cancelled.
  if (parent_of(e.source) == parent_of(e.destination)) {
    const int parent = type_of_path(e.taskId, parent_of(e.source));
    if (!synchronised(parent)) {
      log_event("[FLTR] event ignore, dossier parent n'autorise pas les renommages, %1", e);
      return Ignore;
    }
    if (parent & kSynced) return Process;
    log_event("[FLTR] event annule, dossier parent n'autorise pas les renommages, %1", e);
    return Cancel;
  }
  const int target = type_of_path(e.taskId, parent_of(e.destination));
  if (e.isFile) {
    // For a file only the target folder counts; the type of the folder it left is not read.
    if (!synchronised(target) || (target & kSynced)) return Process;
    log_event("[FLTR] event annule, nouveau dossier parent n'autorise pas les deplacements, %1", e);
    return Cancel;
  }
  const int moved = type_of_path(e.taskId, qpath(e.source));
  const FilterVerdict v = compare_move_sync_types(e.taskId, qpath(e.source), parent_of(e.destination));
  if (v == Ignore) {
    log_event("[FLTR] event ignore, types de synchro non compatibles, %1", e);
  } else if (v == Cancel) {
    log_event("[FLTR] event annule, types de synchro non compatibles, %1", e);
  } else {
    // Reached only with Process, as the comparison returns no verdict but the three.
    adjust_folder_move(e, moved, target);
  }
  return v;
}

// Queues the download of a deleted folder, its files and its sub-folders, recursively.
void fetch_folder_back(const FolderInfoCustom& folder, int task) {
  EventManager* em = EventManager::getInstance();
  RemoteEventEntity dir(RemoteOriginGenerated);
  dir.setType(RemoteAddDir);
  dir.isFile = false;
  dir.setObjectId(folder.id);
  dir.setParentId(folder.parent_id);
  dir.setTaskId(task);
  // A folder is queued before its files and sub-folders, so no item is queued ahead of the folder
  // it belongs in.
  em->addRemoteEvent(dir, true);
  for (const FileInfoCustom* f : folder.files) {
    RemoteEventEntity add(RemoteOriginGenerated);
    add.setType(RemoteAddFile);
    add.setObjectId(f->id);
    add.setParentId(folder.id);
    add.setTaskId(task);
    add.forceDownload = true;
    em->addRemoteEvent(add, true);
  }
  for (const FolderInfoCustom* sub : folder.folders)
    if (sub) fetch_folder_back(*sub, task);
}

}  // namespace

// Judges a folder move by the types of the moved folder and of its new parent. A full folder may
// go into any synchronised one; a partial or unsynchronised folder needs a full target. Otherwise
// a partial folder gives Cancel and the rest Ignore: 7 into 1 is processed, 3 into 1 cancelled, 0
// into 3 ignored.
FilterVerdict compare_move_sync_types(int taskId, const QString& source, const QString& target) {
  const int s = type_of_path(taskId, source);
  const int t = type_of_path(taskId, target);
  if (full(s)) return synchronised(t) ? Process : Ignore;
  if (partial(s)) return full(t) ? Process : Cancel;
  return full(t) ? Process : Ignore;
}

FilterVerdict filterLocalEvent(const QSharedPointer<LocalEvent>& event) {
  // A link is never synchronised, nor followed: an item replaced by a link is neither sent nor
  // deleted on the platform.
  std::string root;
  try {
    root = folderlistsmanager::get_instance()->get_root_path(event->taskId);
  } catch (const corvaneexception&) {
  }
  // A move is checked at its destination, where the item now is.
  const std::string& path = event->type == LocalMove ? event->destination : event->source;
  if (!root.empty() && !path.empty() && linkguard::refused(root, path)) {
    log_event("[FLTR] event ignore, lien symbolique, %0", *event);
    return Ignore;
  }
  switch (event->type) {
    case LocalAdd: return filter_creation(*event);
    case LocalDelete: return filter_deletion(*event);
    case LocalMove: return filter_move(*event);
    case LocalModify:
    case LocalLock:
    case LocalUnlock: return filter_modification(*event);
    default: return Process;
  }
}

// Undoes a local change: a new item is deleted from disk, a deleted one is queued for download
// again, a moved one is sent back. Events of other types change nothing.
void revertLocalEvent(const QSharedPointer<LocalEvent>& event) {
  const LocalEvent& e = *event;
  if (e.type == LocalAdd) {
    delete_fle_or_folder(e.source, true, false);
  } else if (e.type == LocalDelete) {
    cachemanager* cache = cachemanager::getInstance();
    const qint64 folder = folderlistsmanager::get_instance()->get_id_by_path(
        e.taskId, e.source, false, true, folderlistsmanager::local_tree);
    // An id of 0 means the path is not a known folder. That case, and a folder without a tree, go
    // on to the file lookup below.
    if (folder != 0) {
      std::unique_ptr<FolderInfoCustom> tree(cache->get_folder_tree(folder, e.taskId, true));
      if (tree) {
        fetch_folder_back(*tree, e.taskId);
        return;
      }
    }
    std::unique_ptr<FileInfoCustom> file(cache->getFileByPath(qpath(e.source), e.taskId, true));
    // With neither a folder nor a file on record there is no id to download by, so nothing is
    // queued.
    if (!file) return;
    RemoteEventEntity add(RemoteOriginGenerated);
    add.setType(RemoteAddFile);
    add.setObjectId(file->id);
    add.setParentId(file->parent_id);
    add.setTaskId(e.taskId);
    add.forceDownload = true;
    EventManager::getInstance()->addRemoteEvent(add, true);
  } else if (e.type == LocalMove) {
    // The arguments run from the item's present place to its former one, the reverse of the event.
    EventManager::getInstance()->moveBack(e.taskId, e.destination, e.source, false);
  }
}
