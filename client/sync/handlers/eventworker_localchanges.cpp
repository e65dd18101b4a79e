// Local deletions, folder moves and renames, and file locks and unlocks: each carried to the
// platform, the trees following. A deletion changes only the trees here (the item is already
// gone from disk); a platform refusal brings the item back, or undoes the move on disk.
#include <QThread>

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "engineclock.h"
#include "events/eventmanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/namefilters.h"
#include "fs/namevalidator.h"
#include "fs/pathqueries.h"
#include "locks/lockregistry.h"
#include "oscompat/filelocks.h"
#include "locks/pathlockmanager.h"
#include "runtime/applogger.h"
#include "runtime/overlaystates.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "store/lastrun.h"
#include "store/overlaystatus.h"
#include "usernotices.h"

namespace {

// The topmost deleted item's path lock is asked for this many times, 200 ms apart, before the
// event is left for a later try.
constexpr int kMoveLockTries = 25;

QString with_event(const char* text, const LocalEvent& e) {
  return QString::fromUtf8(text).replace(QStringLiteral("%0"), e.toString());
}
void info_event(const char* text, const LocalEvent& e) { log_info(with_event(text, e)); }
void warn_event(const char* text, const LocalEvent& e) { log_warning(with_event(text, e)); }
void error_event(const char* text, const LocalEvent& e) { log_error(with_event(text, e)); }

// A lock notice for the user, only for locks the user asked for.
void report(const LocalEvent& e, const char* header, const char* key) {
  if (!e.userRequested) return;
  const std::string text = get_message(header, genericfilesystem::filename(e.source)) + get_message(key);
  applogger::instance()->log(text, 0, guilogging::LOCK_NOTICE);
}
void report_lock(const LocalEvent& e, const char* key) { report(e, "CV_GUI_NOTIFICATION_LOCK_ERROR_HEADER", key); }
void report_unlock(const LocalEvent& e, const char* key) {
  report(e, "CV_GUI_NOTIFICATION_UNLOCK_ERROR_HEADER", key);
}

// The local tree's root has an id of its own; the platform and the remote tree know the
// task's folder by its platform id (the trees' local lookups take that id for the root).
qint64 remote_id_of(int task, qint64 local_id) {
  foldertrees* trees = foldertrees::get_instance();
  return local_id != 0 && local_id == trees->get_root_folder_id(task, false) ? trees->get_root_folder_id(task, true)
                                                                              : local_id;
}

// The entries below a folder that the engine synchronises: hidden entries and links left out,
// and nothing below them visited.
std::vector<std::string> visible_entries_below(const std::string& folder) {
  std::vector<std::string> out;
  std::vector<std::string> listed;
  genericfilesystem::list_folder(folder, listed, false);
  for (const std::string& entry : listed) {
    if (entry == folder || genericfilesystem::is_hidden(entry, folder)) continue;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    out.push_back(entry);
    if (S_ISDIR(st.st_mode))
      for (std::string& below : visible_entries_below(entry)) out.push_back(std::move(below));
  }
  return out;
}

// Queues the creation of an entry the trees do not know; false (nothing queued) for an ignored
// name or a known entry.
bool queue_unknown_entry(int task, const std::string& entry) {
  const bool file = !genericfilesystem::is_directory(entry);
  if (is_ignored_name(entry, file, !file) ||
      foldertrees::get_instance()->get_id_by_path(task, entry, file, !file, LocalTreeIndex) != 0)
    return false;
  LocalEvent add(LocalOriginGenerated);
  add.setTaskId(task);
  add.setSource(entry);
  add.setType(LocalAdd);
  add.isFile = file;
  EventManager::getInstance()->addLocalEvent(add);
  return true;
}

// After a move or rename the platform accepted: the lock records below the folder follow it,
// the folder shows its sync type, what changed there just before the move is sent, the rest
// shows as synchronised. The folder, now platform folder `id`, keeps its own marker only: one
// naming a folder it joined or replaced would have a later start take it for that one.
void settle_moved_folder(int task, qint64 id, const std::string& before, const std::string& folder) {
  if (!before.empty() && before != folder) lockregistry::get_instance()->move_locks_under(before, folder);
  if (genericfilesystem::exists(folder + "/" + marker_name(id)))
    EventManager::getInstance()->removeOtherMarkers(QString::fromStdString(folder), id);
  overlay_states::setSyncState(task, folder, overlay_state_for_path(task, folder), true);
  for (const std::string& entry : EventWorker::queueChangesBelow(task, folder))
    overlay_states::setSyncState(task, entry, OverlayChecked, false);
}

// A document an editor is working on: a fresh lock file of an editor names it, or another open
// holds a lock on it.
bool editor_holds(const std::string& path) {
  std::vector<std::string> listed;
  genericfilesystem::list_folder(genericfilesystem::parent_path(path), listed, false);
  for (const std::string& entry : listed) {
    std::string document;
    if (entry != path && locked_document_of(entry, document, false) && document == path &&
        !EventWorker::fileOlderThan(entry, 24))
      return true;
  }
  return oscompat::file_lock_held(path);
}

// Gone for certain: the system says so (the file-system layer's error flag is also set for a
// plain missing path, so it cannot tell a missing folder from one that could not be read).
bool surely_missing(const std::string& path) {
  boost::system::error_code ec;
  return boost::filesystem::symlink_status(path, ec).type() == boost::filesystem::file_not_found;
}

// Queues the folder's synchronisation from the platform, recursive, so that the folder and its
// content come back.
void queue_folder_restore(int task, qint64 folder) {
  RemoteEventEntity sync(RemoteOriginGenerated);
  sync.setType(RemoteFolderPartialSync);
  sync.setTaskId(task);
  sync.setObjectId(folder);
  sync.option = PartialSyncRecursive;
  EventManager::getInstance()->addRemoteEvent(sync, true);
}

void queue_file_restore(int task, qint64 file, qint64 parent) {
  RemoteEventEntity add(RemoteOriginGenerated);
  add.setType(RemoteAddFile);
  add.setTaskId(task);
  add.setObjectId(file);
  add.setParentId(parent);
  EventManager::getInstance()->addRemoteEvent(add, true);
}

}  // namespace

std::vector<std::string> EventWorker::queueChangesBelow(int taskId, const std::string& folder) {
  std::vector<std::string> unchanged;
  for (const std::string& entry : visible_entries_below(folder)) {
    if (queue_unknown_entry(taskId, entry)) continue;
    if (EventManager::fileDiffersFromLocalTree(taskId, entry, true)) {
      LocalEvent write(LocalOriginGenerated);
      write.setTaskId(taskId);
      write.setSource(entry);
      write.setType(LocalAdd);
      write.isFile = true;
      EventManager::getInstance()->addLocalEvent(write);
      continue;
    }
    unchanged.push_back(entry);
  }
  return unchanged;
}

bool EventWorker::handleLocalDelete(const QSharedPointer<LocalEvent>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  LocalEvent& e = *event;
  foldertrees* trees = foldertrees::get_instance();
  pathlockmanager* pathLocks = pathlockmanager::get_instance();

  qint64 fileId = trees->get_id_by_path(e.taskId, e.source, true, false, LocalTreeIndex);
  qint64 folderId = fileId ? 0 : trees->get_id_by_path(e.taskId, e.source, false, true, LocalTreeIndex);
  bool isFile = fileId != 0;
  qint64 ref = 0;
  if (isFile) {
    ref = trees->get_file_parent_id(e.taskId, fileId, true);
  } else if (folderId != 0) {
    std::unique_ptr<FolderInfoCustom> row(cachemanager::getInstance()->get_folder(folderId, e.taskId, true));
    ref = row ? row->id : 0;
  }

  const std::string root = trees->get_root_path(e.taskId);
  if (root.empty()) return false;
  // A task folder that is gone (unmounted, deleted) says nothing about its content: nothing is
  // removed until it is back.
  bool rootError = false;
  if (!genericfilesystem::is_directory(root, &rootError) || rootError) {
    warn_event("[LclE] Evenement differe, le dossier de la tache est introuvable, %0", e);
    return false;
  }

  if (!pathLocks->lock(e.source, pathlockmanager::event_worker)) return false;
  if (is_ignored_path_in_strict(e.source, root, false)) {
    pathLocks->unlock(e.source);
    return true;
  }
  if (isFile && is_temporary_file(e.source)) {
    e.markExhausted();
    pathLocks->unlock(e.source);
    return false;
  }
  if (trees->has_normalization_conflict(e.taskId, e.source)) {
    error_event("[LclE] Erreur, element au nom identique (normalisation differente) existe déjà, %0", e);
    overlay_states::updatePath(e.taskId, e.source, true);
    pathLocks->unlock(e.source);
    return true;
  }

  bool error = false;
  if (genericfilesystem::exists_exact_case(e.source, &error) && !error) {
    const qint64 file = trees->get_id_by_path(e.taskId, e.source, true, false, LocalTreeIndex);
    const qint64 folder = trees->get_id_by_path(e.taskId, e.source, false, true, LocalTreeIndex);
    if (file != 0 && folder == 0 && genericfilesystem::is_regular_file(e.source)) {
      warn_event("[LclE] evenement ignoré, le fichier existe toujours en local, %0", e);
      pathLocks->unlock(e.source);
      return true;
    }
    if (file == 0 && folder != 0 && genericfilesystem::is_directory(e.source)) {
      warn_event("[LclE] Analyse du dossier, existe toujours en local, %0", e);
      std::unique_ptr<FolderInfoCustom> disk(get_local_folder_info(e.source));
      if (disk) {
        const bool secure = configurationmanager::getInstance()->getConfiguration().secureCompare;
        std::unique_ptr<raweventlist> raw = trees->compare_with_remote(e.taskId, folder, e.source, disk.get(), secure);
        if (raw) {
          EventManager* em = EventManager::getInstance();
          while (!raw->empty()) {
            const auto* r = dynamic_cast<const rawlocalevent*>(raw->front().get());
            if (r) {
              LocalEvent found(LocalOriginGenerated);
              found.setTaskId(r->taskId);
              found.setSource(r->path);
              if (r->id != 0) found.setId(static_cast<quint64>(r->id));
              found.setTypeKeepBase(r->kind);
              em->addLocalEvent(found);
            }
            raw->pop_front();
          }
        }
      }
      pathLocks->unlock(e.source);
      return true;
    }
  }

  // The topmost item that went: a folder deleted with its content is removed once, as a whole.
  // A folder gone because the user moved it is not deleted: its move, still to be handled, keeps
  // its platform folder, and the deletion is of what it names only.
  std::string target = e.source;
  bool steppedUp = false;
  EventManager* events = EventManager::getInstance();
  for (;;) {
    const std::string parent = genericfilesystem::parent_path(target);
    if (parent.empty() || !genericfilesystem::is_inside(root, parent, false)) break;
    if (!surely_missing(parent)) break;
    if (events->isLocalFolderMoveWaiting(e.taskId, parent)) break;
    target = parent;
    steppedUp = true;
  }
  if (target != e.source) {
    int tries = 0;
    while (!pathLocks->move_lock(e.source, target, pathlockmanager::event_worker)) {
      if (++tries >= kMoveLockTries) return false;  // the source's lock went with the first try
      QThread::msleep(200);
    }
  }

  std::string document;
  if (!steppedUp && locked_document_of(target, document, false)) {
    // An editor's lock file: never on the platform; its end may end the document's lock.
    if (genericfilesystem::exists(target)) {
      pathLocks->unlock(target);
      return true;
    }
    overlay_states::updatePath(e.taskId, target, true);
    if (configurationmanager::getInstance()->getConfiguration().autoLock && !document.empty() &&
        lockregistry::get_instance()->get_lock_state(target) != lockregistry::other_user) {
      LocalEvent unlock(LocalOriginGenerated);
      unlock.setTaskId(e.taskId);
      unlock.setSource(document);
      unlock.setType(LocalUnlock);
      unlock.isFile = true;
      EventManager::getInstance()->pushFrontLocalEvent(unlock);
    }
    pathLocks->unlock(target);
    return true;
  }

  // The item removed is the topmost folder once the walk went up: that folder is what the
  // platform refuses or keeps.
  if (steppedUp) {
    isFile = false;
    fileId = 0;
    ref = trees->get_id_by_path(e.taskId, target, false, true, RemoteTreeIndex);
  }
  const qint64 remoteRef = remote_id_of(e.taskId, ref);

  // Is the platform's copy still where the trees expect it?
  bool still = true;
  qint64 movedTo = 0;
  bool keptElsewhere = false;
  // An answer that names no folder (a garbled body read as an empty record) is no record: taken
  // as one, the platform's copy would look moved and the deletion would never reach it.
  if (isFile && ref != 0) {
    const folder_result parent = client.get_folder_infos(remoteRef, 0, ListStructure);
    if (parent.first && parent.first->id != 0) still = parent.first->id == remoteRef;
    // After a run that did not end cleanly, the start's comparison may go by records older than
    // the platform's move or rename of the file (a power cut took back what the trees wrote
    // since): the place it finds missing is one the file left, and deleting the file there would
    // trash it where it is. The trees forget it, and it comes down again where the platform has
    // it. A deletion seen as it happens stays the user's, whatever the platform did meanwhile.
    // The cut may also fall between the move's two tree writes: the remote tree then holds the
    // file at its new place already, and the local tree alone at the place it left.
    nodecopy known;
    if (still && e.origin == LocalOriginCacheComparison && storelastrun::left_open()) {
      const bool here = trees->find_node_by_path(e.taskId, e.source, RemoteTreeIndex, known) && known.id == fileId;
      bool elsewhere = false;
      if (!here) {
        const std::string there = trees->get_file_path(e.taskId, fileId, false);
        elsewhere = !there.empty() && there != e.source &&
                    trees->find_node_by_path(e.taskId, e.source, LocalTreeIndex, known);
      }
      if (here || elsewhere) {
        const file_result record = client.get_latest_file_infos(fileId, false);
        if (record.first && (record.first->parent_id != remoteRef || record.first->name != known.name)) {
          still = false;
          movedTo = record.first->parent_id;
          // The remote tree's record follows the platform's, where it tells the next start that
          // the file is to come down, should a stop take the download queued below.
          keptElsewhere =
              elsewhere || trees->move_remote_file_node(e.taskId, fileId, movedTo, record.first->name);
        }
      }
    }
  } else if (!isFile && ref != 0) {
    const folder_result record = client.get_folder_infos(ref, 0, ListStructure);
    if (record.first && record.first->id != 0)
      still = record.first->parent_id == trees->get_folder_parent_id(e.taskId, ref, false);
  }

  // The local record goes only once the platform has answered: a deletion that fails until its
  // retries end leaves the item tracked, and a later refusal can still bring it back. A file the
  // remote tree holds elsewhere keeps that record (what the remote tree holds at this place is
  // another item's): a start that finds it unknown here brings it down, should the download
  // queued below not run before a stop.
  folderoperationresult removed{FolderOpDone, {}};
  if (!keptElsewhere) removed = trees->delete_remote_path(e.taskId, target, &client, still);
  switch (removed.status) {
    case FolderOpDone:
      trees->remove_local_path(e.taskId, target, DiskKeep);
      if (movedTo != 0) queue_file_restore(e.taskId, fileId, movedTo);
      break;
    case FolderOpRemoteForbidden:
      trees->remove_local_path(e.taskId, target, DiskKeep);
      log_info(
          "[DBG] Impossible de supprimer le dossier car vous n'avez pas les droits de suppression sur ce dossier. Le "
          "dossier va etre recree. foid=" +
          std::to_string(ref));
      if (isFile && ref != 0) {
        log_info(
            "[DBG] Impossible de supprimer le fichier car vous n'avez pas les droits de suppression sur ce dossier. "
            "Le fichier va etre recree. fiid=" +
            std::to_string(fileId));
        const folder_result parent = client.get_folder_infos(remoteRef, 0, ListStructure);
        if (parent.first && parent.first->id == remoteRef) queue_file_restore(e.taskId, fileId, remoteRef);
      } else if (!isFile && ref != 0) {
        const folder_result record = client.get_folder_infos(ref, 0, ListStructure);
        if (record.first && record.first->parent_id == trees->get_folder_parent_id(e.taskId, ref, false))
          queue_folder_restore(e.taskId, ref);
      }
      break;
    default:
      pathLocks->unlock(target);
      return false;
  }
  lockregistry::get_instance()->remove_locks_under(target);
  overlay_states::updatePath(e.taskId, target, true);
  pathLocks->unlock(target);
  return true;
}

namespace {

// Puts a folder back where the platform has it: own changes first, so that the watcher's echo
// of the move is dropped; withdrawn again when the move fails. False when the folder could not
// be moved back.
bool revert_folder(const LocalEvent& e, const std::string& current, const std::string& destination,
                   const std::string& folderChange, qint64 platformParent) {
  if (current == destination) return true;
  if (genericfilesystem::exists(destination)) {
    log_warning(QStringLiteral("[LclE] Retour impossible, la destination existe deja : \"") +
                QString::fromStdString(destination) + QStringLiteral("\", ") + e.toString());
    return false;
  }
  auto own = [&](const std::string& path, int type) {
    LocalEvent change(LocalOriginOwnChange);
    change.setType(type);
    change.setTaskId(e.taskId);
    change.setParentId(platformParent);
    change.setSource(path);
    return change;
  };
  std::vector<LocalEvent> owns;
  owns.push_back(own(folderChange, LocalAdd));
  const std::string from = genericfilesystem::normalise(current);
  for (const std::string& entry : visible_entries_below(current)) {
    std::string moved = genericfilesystem::normalise(entry);
    if (moved.compare(0, from.size(), from) == 0) moved.replace(0, from.size(), destination);
    owns.push_back(own(moved, LocalAdd));
  }
  // The watcher here reports the rename itself, as a move from the current path.
  owns.push_back(own(current, LocalMove));
  owns.back().setDestination(destination);
  EventManager* em = EventManager::getInstance();
  for (const LocalEvent& change : owns) em->addOwnChange(change);
  unsigned kind = 0;
  if (genericfilesystem::move(current, destination, kind)) return true;
  for (const LocalEvent& change : owns) em->removeOwnChange(change);
  return false;
}

}  // namespace

bool EventWorker::handleLocalMove(const QSharedPointer<LocalEvent>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  LocalEvent& e = *event;
  foldertrees* trees = foldertrees::get_instance();
  const std::string current = e.source;
  overlay_states::setSyncState(e.taskId, current, OverlaySyncing, true);
  const std::string name = genericfilesystem::filename(current);
  if (e.folderId == 0) e.folderId = trees->get_id_by_path(e.taskId, current, false, true, LocalTreeIndex);
  const qint64 folder = e.folderId;

  // The platform deleted it meanwhile: what the user moved is kept and sent as a new folder
  // with its content, never left on disk alone.
  const auto send_again = [&] {
    if (!genericfilesystem::is_directory(current) || !queue_unknown_entry(e.taskId, current)) return false;
    for (const std::string& entry : visible_entries_below(current)) queue_unknown_entry(e.taskId, entry);
    return true;
  };
  std::unique_ptr<FolderInfoCustom> row(folder == 0 ? nullptr
                                                   : cachemanager::getInstance()->get_folder(folder, e.taskId, false));
  if (!row) {
    // Its deletion was handled first and left the trees and the store.
    error_event("[LclE] Erreur, dossier absent en BDD, %0", e);
    return send_again();
  }
  const std::string expected = trees->get_local_folder_path(e.taskId, row->parent_id) + "/" + name;
  const std::string before = trees->get_local_folder_path(e.taskId, folder);

  // A folder the platform made under this name took this place before the move was handled
  // (folders of one name are one folder): the user's folder joins it rather than giving the
  // platform a second folder of that name. What it holds goes up there, its own marker goes,
  // and its old platform folder, left empty here, is deleted (to the bin) as a deletion of its
  // old place would.
  // Only when the disk's folder there holds that folder's marker: a folder still known at this
  // place whose own move is not handled yet is not it.
  const auto leave_old_folder = [&] {
    LocalEvent left(LocalOriginGenerated);
    left.setTaskId(e.taskId);
    left.setSource(before);
    left.setType(LocalDelete);
    EventManager::getInstance()->addLocalEvent(left);
  };
  const qint64 there = trees->get_id_by_path(e.taskId, current, false, true, LocalTreeIndex);
  if (there != 0 && there != folder && !before.empty() && before != current &&
      genericfilesystem::exists(current + "/" + marker_name(there))) {
    warn_event("[LclE] Un dossier de ce nom existe deja sur la plateforme, contenu fusionne, %0", e);
    settle_moved_folder(e.taskId, there, std::string(), current);
    leave_old_folder();
    return true;
  }
  // The platform refused the name: a folder there bears it already, one whose news has not come
  // yet. The user's folder joins it as above, sent as a new folder of that name (which the
  // platform answers with its own) with what it holds.
  const auto join_refusing = [&](qint64 parent) {
    if (before.empty() || before == current) return false;
    const folder_result listed = client.get_folder_infos(parent, 1, ListStructure);
    if (!listed.first || std::none_of(listed.first->folders.begin(), listed.first->folders.end(),
                                      [&](const FolderInfoCustom* f) { return f->name == name && f->id != folder; }))
      return false;
    warn_event("[LclE] Un dossier de ce nom existe deja sur la plateforme, contenu fusionne, %0", e);
    const std::string marker = current + "/" + marker_name(folder);
    if (genericfilesystem::exists(marker)) EventManager::getInstance()->removeCacheFile(QString::fromStdString(marker));
    leave_old_folder();
    send_again();
    return true;
  };

  // The platform's move keeps the folder's name: refused where the destination holds an item of
  // that name while the user's new name is free there. The folder takes its new name first (or a
  // passing one, where the new name is taken at its old place), then moves; the rename below
  // gives it its own name.
  const auto move_renamed_first = [&](qint64 parent) {
    if (row->name == name) return false;
    const folder_result listed = client.get_folder_infos(parent, 1, ListStructure);
    if (!listed.first) return false;
    const auto taken = [&](const std::string& n) {
      return std::any_of(listed.first->folders.begin(), listed.first->folders.end(),
                         [&](const FolderInfoCustom* f) { return f->name == n; }) ||
             std::any_of(listed.first->files.begin(), listed.first->files.end(),
                         [&](const FileInfoCustom* f) { return f->name == n; });
    };
    if (!taken(row->name)) return false;
    warn_event("[LclE] Deplacement refuse sous l'ancien nom, renommage avant deplacement, %0", e);
    // The trees follow each step: moved under its old name, the recorded folder would share it
    // with the item that refused it, and a start after a stop before the last rename would take
    // that item's folder for this one.
    const auto rename_trees = [&](const std::string& to) {
      trees->rename_local_folder(e.taskId, folder, to);
      trees->rename_remote_folder(e.taskId, folder, to);
    };
    for (const std::string& step : {name, name + " (" + std::to_string(folder) + ")"}) {
      if (taken(step) || client.rename_folder(folder, step).second != ApiResponse::ok) continue;
      rename_trees(step);
      if (client.move_folder(folder, parent).second == ApiResponse::ok) return true;
      // Not moved: its old name back where it is, and the move is tried again.
      if (client.rename_folder(folder, row->name).second == ApiResponse::ok) rename_trees(row->name);
      return false;
    }
    return false;
  };

  // The platform folder the folder belongs in: its recorded one, or the one it was just moved to.
  qint64 placedIn = row->parent_id;
  if (expected != current) {
    const qint64 localParent =
        trees->get_id_by_path(e.taskId, genericfilesystem::parent_path(current), false, true, LocalTreeIndex);
    if (localParent == 0) return true;  // moved to a place the trees do not follow
    const qint64 remoteParent = remote_id_of(e.taskId, localParent);
    const folder_result moved = client.move_folder(folder, remoteParent);
    switch (moved.second) {
      case ApiResponse::ok:
        trees->move_local_folder_node(e.taskId, folder, localParent);
        trees->move_remote_folder_node(e.taskId, folder, remoteParent);
        placedIn = remoteParent;
        // The platform's move keeps the name: a folder moved under a new name is renamed too.
        if (row->name == name) {
          settle_moved_folder(e.taskId, folder, before, current);
          return true;
        }
        break;
      case ApiResponse::forbidden: {
        user_notices::warn_grouped(1, QString::fromStdString(current));
        const folder_result record = client.get_folder_infos(folder, 0, ListStructure);
        if (!record.first) return true;
        // Back under the platform's name as well: the folder refused the move, and a new name
        // left here would later be sent as a folder of its own beside it.
        std::string back = expected;
        if (record.first->name != name &&
            !namevalidator::join_name(genericfilesystem::parent_path(expected), record.first->name, back))
          back = expected;
        return revert_folder(e, current, back, back, record.first->parent_id);
      }
      case ApiResponse::unknown_error:
        if (join_refusing(remoteParent)) return true;
        if (move_renamed_first(remoteParent)) {
          trees->move_local_folder_node(e.taskId, folder, localParent);
          trees->move_remote_folder_node(e.taskId, folder, remoteParent);
          placedIn = remoteParent;
          break;
        }
        error_event("[LclE] Renommage impossible, %0", e);
        return false;
      case ApiResponse::not_found: {
        const folder_result record = client.get_folder_infos(folder, 0, ListStructure);
        // Its deletion is still on its way here.
        if (record.second == ApiResponse::not_found) return send_again();
        if (!record.first || before.empty()) return false;
        // The user deleted it since at its new place: nothing is left to put back, and the
        // watcher's deletions there name no folder the trees know. The deletion is of the
        // platform's folder where it still is.
        if (!genericfilesystem::exists(current) && !genericfilesystem::exists(before)) {
          warn_event("[LclE] Dossier de destination supprime sur la plateforme, dossier supprime en local depuis, %0", e);
          leave_old_folder();
          return true;
        }
        // The folder it went into was deleted there: the platform keeps it where it was, and so
        // does the disk, before that deletion comes and takes what it went into.
        warn_event("[LclE] Dossier de destination supprime sur la plateforme, retour a sa place, %0", e);
        return revert_folder(e, current, before, before, record.first->parent_id);
      }
      default: return true;
    }
  }

  folder_result renamed = client.rename_folder(folder, name);
  // Refused where another account moved it meanwhile (that move not yet handled here), the name
  // taken at that place: it goes back where the user has it first and takes the name there.
  if (renamed.second == ApiResponse::unknown_error && placedIn > 0) {
    const std::pair<std::int64_t, ApiResponse> at = client.get_folder_parent_id(folder);
    if (at.second == ApiResponse::ok && at.first != placedIn &&
        client.move_folder(folder, placedIn).second == ApiResponse::ok)
      renamed = client.rename_folder(folder, name);
  }
  switch (renamed.second) {
    case ApiResponse::ok:
      trees->rename_local_folder(e.taskId, folder, name);
      trees->rename_remote_folder(e.taskId, folder, name);
      // Another account moved it elsewhere meanwhile, that move not yet handled here: it goes back
      // where the user has it. Left there under the new name, it could take the name of a folder
      // of that place, and the platform's move could never be made here.
      if (renamed.first && renamed.first->parent_id > 0 && placedIn > 0 && renamed.first->parent_id != placedIn &&
          client.move_folder(folder, placedIn).second != ApiResponse::ok)
        warn_event("[LclE] Renommage fait, retour dans le dossier local impossible, %0", e);
      settle_moved_folder(e.taskId, folder, before, current);
      return true;
    case ApiResponse::forbidden: {
      const folder_result record = client.get_folder_infos(folder, 0, ListStructure);
      if (!record.first) return true;
      // Renamed or moved there meanwhile, that change not yet handled here: back where the trees
      // have it, from where that change, handled next, moves it. Put at the platform's new place
      // at once, it would stand where that change goes and be set aside as a stranger's folder.
      if (!before.empty() && before != current && !genericfilesystem::exists(before) &&
          (record.first->name != row->name || record.first->parent_id != row->parent_id))
        return revert_folder(e, current, before, before, row->parent_id);
      // The platform's name becomes a local path only as one element of the same folder.
      std::string back;
      if (!namevalidator::join_name(genericfilesystem::parent_path(current), record.first->name, back)) {
        warn_event("[LclE] Retour impossible, nom distant invalide localement, %0", e);
        return true;
      }
      return revert_folder(e, current, back, current, record.first->parent_id);
    }
    case ApiResponse::unauthorized:
      warn_event("[LclE] Renommage impossible, token invalide, %0", e);
      return false;
    case ApiResponse::payment_required:
      warn_event("[LclE] Renommage impossible, paiement requis, %0", e);
      return false;
    case ApiResponse::no_answer:
      warn_event("[LclE] Renommage impossible, pas de connexion, %0", e);
      return false;
    case ApiResponse::unknown_error:
      if (join_refusing(placedIn)) return true;
      error_event("[LclE] Renommage impossible, erreur inconnue, %0", e);
      return false;
    case ApiResponse::not_found: return send_again();
    default: return true;
  }
}

bool EventWorker::handleLocalLock(const QSharedPointer<LocalEvent>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  LocalEvent& e = *event;
  foldertrees* trees = foldertrees::get_instance();
  // An automatic lock follows an editor: nothing to do once no editor holds the document.
  if (!e.userRequested && genericfilesystem::is_regular_file(e.source) && !editor_holds(e.source)) return true;

  const std::string root = trees->get_root_path(e.taskId);
  if (root.empty()) {
    error_event("[LclE] Erreur, Impossible de recuperer le path du repertoire racine, %0", e);
    return false;
  }
  if (is_ignored_path_in_strict(e.source, root, true)) {
    report_lock(e, "CV_GUI_NOTIFICATION_HIDDEN_FILE_LOCK");
    return true;
  }
  lockregistry* locks = lockregistry::get_instance();
  switch (locks->get_lock_state(e.source)) {
    case lockregistry::own: return true;
    case lockregistry::other_user:
      report_lock(e, "CV_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE");
      return true;
    default: break;
  }
  if (trees->has_normalization_conflict(e.taskId, e.source)) {
    warn_event("[LclE] Erreur, element déjà existant (normalisation differente), %0", e);
    return true;
  }
  const qint64 id = trees->get_id_by_path(e.taskId, e.source, true, false, RemoteTreeIndex);
  if (id == 0) {
    warn_event("[LclE] Fichier absent de la plateforme, %0", e);
    report_lock(e, "CV_GUI_NOTIFICATION_LOCK_FILEID_NOT_FOUND");
    QThread::msleep(static_cast<unsigned long>(engineclock::interval(1000)));
    return false;
  }
  switch (client.lock_file(id)) {
    case LockFileResult::Locked: break;
    case LockFileResult::Forbidden:
      report_lock(e, "CV_GUI_NOTIFICATION_REMOTE_LOCK_NO_PERMISSION_ERROR");
      return true;
    case LockFileResult::LockedByOther:
      report_lock(e, "CV_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE");
      return true;
    case LockFileResult::PaymentRequired:
      report_lock(e, "CV_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED");
      return true;
    default:
      report_lock(e, "CV_GUI_NOTIFICATION_REMOTE_LOCK_ERROR");
      return true;
  }
  if (locks->add_lock(e.source, Own, std::string(), false)) {
    info_event("[LclE] Fichier verrouillé, %0", e);
    overlay_states::setLockState(e.taskId, e.source, lockregistry::own, true);
  } else {
    // No local record: the platform's lock is taken back.
    report_lock(e, "CV_GUI_NOTIFICATION_LOCK_UNKNOWN_ERROR");
    error_event("[LclE] Verrouillage impossible, %0", e);
    client.unlock_file(id);
  }
  return true;
}

bool EventWorker::handleLocalUnlock(const QSharedPointer<LocalEvent>& event) {
  apifunctions client = apimanager::instance()->get_api_client();
  LocalEvent& e = *event;
  foldertrees* trees = foldertrees::get_instance();
  const std::string root = trees->get_root_path(e.taskId);
  if (root.empty()) return false;
  if (is_ignored_path_in_strict(e.source, root, true)) {
    report_unlock(e, "CV_GUI_NOTIFICATION_HIDDEN_FILE_LOCK");
    return true;
  }
  lockregistry* locks = lockregistry::get_instance();
  switch (locks->get_lock_state(e.source)) {
    case lockregistry::own: break;
    case lockregistry::other_user:
      report_unlock(e, "CV_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE");
      return true;
    default: return true;
  }
  const qint64 id = trees->get_id_by_path(e.taskId, e.source, true, false, RemoteTreeIndex);
  if (id == 0) {
    report_unlock(e, "CV_GUI_NOTIFICATION_LOCK_FILEID_NOT_FOUND");
    return true;
  }
  if (!client.unlock_file(id)) {
    report_unlock(e, "CV_GUI_NOTIFICATION_REMOTE_LOCK_ERROR");
    return true;
  }
  if (locks->remove_lock(e.source)) {
    info_event("[LclE] Fichier déverrouillé, %0", e);
    overlay_states::setLockState(e.taskId, e.source, lockregistry::unlocked, true);
  } else {
    // The local record stays: the platform's lock is put back.
    report_unlock(e, "CV_GUI_NOTIFICATION_LOCK_UNKNOWN_ERROR");
    error_event("[LclE] Déverrouillage impossible, %0", e);
    client.lock_file(id);
  }
  return true;
}
