#include "startup.h"

#include <algorithm>

#include "api/apimanager.h"
#include "enginehost.h"
#include "startup/cachecomparison.h"
#include "events/eventmanager.h"
#include "fs/appfolders.h"
#include "store/configurationmanager.h"
#include "startup/firstsyncscanner.h"
#include "startup/leftovers.h"
#include "trees/foldertrees.h"
#include "startup/platformmapper.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "trees/syncchanges.h"
#include "trees/taskmanager.h"

namespace startup {

std::unique_ptr<FolderInfoCustom> clone_tree(const FolderInfoCustom* folder) {
  auto copy = std::make_unique<FolderInfoCustom>();
  copy->name = folder->name;
  copy->id = folder->id;
  copy->parent_id = folder->parent_id;
  copy->can_download = folder->can_download;
  copy->can_read = folder->can_read;
  copy->can_write = folder->can_write;
  copy->can_edit = folder->can_edit;
  copy->can_delete = folder->can_delete;
  copy->can_share = folder->can_share;
  copy->modification = folder->modification;
  copy->creation = folder->creation;
  copy->sync_type = folder->sync_type;
  copy->flags = folder->flags;
  for (const FileInfoCustom* f : folder->files) {
    if (!f) continue;
    auto* file = new FileInfoCustom();
    file->name = f->name;
    file->id = f->id;
    file->parent_id = f->parent_id;
    file->parent = copy.get();
    file->can_download = f->can_download;
    file->size = f->size;
    file->hash = f->hash;
    file->guid = f->guid;
    file->modification = f->modification;
    file->creation = f->creation;
    copy->files.push_back(file);
  }
  for (const FolderInfoCustom* sub : folder->folders) {
    if (!sub) continue;
    auto child = clone_tree(sub);
    child->parent = copy.get();
    copy->folders.push_back(child.release());
  }
  return copy;
}

FolderInfoCustom* find_folder(FolderInfoCustom* tree, qint64 id) {
  if (!tree) return nullptr;
  if (tree->id == id) return tree;
  for (FolderInfoCustom* sub : tree->folders)
    if (FolderInfoCustom* f = find_folder(sub, id)) return f;
  return nullptr;
}

namespace {
std::unique_ptr<FolderInfoCustom> read_tree(int task_id, bool local) {
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!task) return nullptr;
  return std::unique_ptr<FolderInfoCustom>(cachemanager::getInstance()->get_folder(task->remoteRootId, task_id, local));
}
}  // namespace

std::unique_ptr<FolderInfoCustom> read_local_tree(int task_id) { return read_tree(task_id, true); }

std::unique_ptr<FolderInfoCustom> read_remote_tree(int task_id) { return read_tree(task_id, false); }

void load_trees(int task_id) {
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!task) return;
  foldertrees::get_instance()->remove_task(task_id);
  foldertrees::get_instance()->add_task(task_id, task->localFolder, read_local_tree(task_id), read_remote_tree(task_id));
}

std::unique_ptr<FolderInfoCustom> list_remote_tree(int task_id) {
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!task) return nullptr;
  QList<qint64> chosen = cachemanager::getInstance()->getSyncFolders(task_id);
  if (chosen.isEmpty()) chosen.append(task->remoteRootId);
  apifunctions client = apimanager::instance()->get_api_client();
  PlatformMapper mapper(client);
  std::unique_ptr<FolderInfoCustom> whole = mapper.buildTree(chosen);
  FolderInfoCustom* root = find_folder(whole.get(), task->remoteRootId);
  if (!root) return nullptr;
  std::unique_ptr<FolderInfoCustom> tree;
  if (root == whole.get()) {
    tree = std::move(whole);
  } else {
    // The task's tree is the part below its root; the rest goes with `whole`.
    auto& siblings = root->parent->folders;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), root), siblings.end());
    tree.reset(root);
  }
  foldertrees::make_task_root(*tree, task->remoteRootId);
  return tree;
}

first_sync_outcome first_sync(int task_id) {
  first_sync_outcome out;
  EventManager* em = EventManager::existingInstance();
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!em || !task) {
    log_error(QStringLiteral("[DBG] Premiere synchronisation sans gestionnaire ou sans tache %1").arg(task_id));
    return out;
  }
  em->canStartNewSyncTask(false);
  std::unique_ptr<FolderInfoCustom> remote = list_remote_tree(task_id);
  if (!remote) {
    log_error(QStringLiteral("[DBG] Arborescence distante de la tache %1 impossible a lister").arg(task_id));
    return out;
  }
  out.listed = true;
  // The feed before this point is what the listing already holds.
  apifunctions client = apimanager::instance()->get_api_client();
  const std::uint64_t latest = client.get_latest_event_id();
  if (latest != 0) {
    RemoteEventEntity seen(RemoteOriginGenerated);
    seen.eventId = static_cast<qint64>(latest);
    seen.setType(RemoteNone);
    seen.setTaskId(task_id);
    seen.setCancelled(true);
    cachemanager::getInstance()->addEventNumber(seen, true);
  }
  std::unique_ptr<FolderInfoCustom> local = clone_tree(remote.get());
  {
    firstsyncscanner scanner(task_id, task->localFolder);
    out.transfers_queued = scanner.scan_folder(local.get(), remote.get());
    out.something_deleted = scanner.something_deleted();
    if (out.something_deleted)
      out.deleted_list = scanner.deleted_list_path();
    else
      scanner.remove_deleted_list();
  }
  // The caches, then the registry, once the scan has written its ids and hashes into the trees.
  cachemanager* store = cachemanager::getInstance();
  if (!store->add_folder(local.get(), task_id, true, true, false) ||
      !store->add_folder(remote.get(), task_id, false, true, false)) {
    log_error(QStringLiteral("[CCH] Arborescences de la tache %1 impossibles a enregistrer").arg(task_id));
    out.listed = false;
    return out;
  }
  foldertrees::get_instance()->remove_task(task_id);
  foldertrees::get_instance()->add_task(task_id, task->localFolder, std::move(local), std::move(remote));
  // With transfers queued, the engine marks the initial sync done once they are settled.
  TaskManager::getInstance()->setTaskIdByPath(task->localFolder, task_id);
  TaskManager::getInstance()->setInitialSyncState(!out.transfers_queued, task_id);
  TaskManager::getInstance()->setReady(task_id, true);
  // Stored too, or the next start would run the first sync again and bring back what was
  // deleted meanwhile.
  if (!out.transfers_queued) cachemanager::getInstance()->setTaskSync(task_id, true, "none");
  return out;
}

int compare_caches(int task_id) {
  EventManager* em = EventManager::existingInstance();
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!em || !task) {
    log_error(QStringLiteral("[CCL] Comparaison des caches sans gestionnaire ou sans tache %1").arg(task_id));
    return -1;
  }
  // The moves are told from the trees the start-up has made of the caches.
  if (foldertrees::get_instance()->get_root_path(task_id).empty()) load_trees(task_id);
  em->setPhase(CacheCheck);
  cachecomparer comparer(task_id, task->localFolder,
                         configurationmanager::getInstance()->getConfiguration().secureCompare);
  comparer.reconcile_rights();
  std::unique_ptr<FolderInfoCustom> recorded = read_local_tree(task_id);
  std::unique_ptr<FolderInfoCustom> disk(get_local_folder_info(task->localFolder));
  const cachecomparer::LocalEvents events = comparer.compare_cache_with_disk(recorded.get(), disk.get(), "");
  em->mergeStartupMoves(events);
  em->requeueLocalEvents(events);
  const int queued = static_cast<int>(std::count_if(events.begin(), events.end(), [](const auto& e) { return !e->treated; }));

  // What the platform published while the program was stopped, from the first event the last
  // run fetched but did not settle (a kill leaves them so), else after the last one it saw. A
  // store that has seen no event yet leaves the whole feed to the listener, which starts at the
  // same place.
  QList<RemoteEventEntity> missed;
  const qint64 after_seen = cachemanager::getInstance()->getEventNumberList() + 1;
  qint64 resume = after_seen;
  for (const RemoteEventEntity& stored : cachemanager::getInstance()->getEventNumbers(task_id))
    if (stored.eventId > 0 && !stored.cancelled && stored.eventId < resume) resume = stored.eventId;
  if (resume > 1) em->fetchEventsSince(missed, static_cast<quint64>(resume), false);
  if (!missed.isEmpty()) {
    QList<RemoteEventEntity*> handed;
    foldertrees* trees = foldertrees::get_instance();
    for (auto& e : missed) {
      // Fetched again: the creation of a file both trees hold already is settled (most often the
      // echo of this client's own upload, whose memory went with the last run). Downloaded now,
      // it would go to the place the trees held before the moves made while stopped.
      if (e.eventId < after_seen && e.type == RemoteAddFile && e.objectId > 0 &&
          trees->contains_file(task_id, e.objectId, true) && trees->contains_file(task_id, e.objectId, false)) {
        cachemanager::getInstance()->saveEventNumber(e.eventId, true, task_id, 0, QDateTime(), false);
        continue;
      }
      handed.append(&e);
    }
    if (!handed.isEmpty()) em->addFetchedEvents(handed, true);
  }
  // The check of the folder cache, and the selective-sync changes the last run left running.
  EventManager::postDatabaseCheckEvent(task_id);
  reset_and_queue_sync_changes();
  TaskManager::getInstance()->setSyncPhase(task_id, 1);
  em->setPhase(Presync);
  return queued;
}

bool start_tasks() {
  EventManager* em = EventManager::existingInstance();
  if (!em) return false;
  bool ok = true;
  for (const synctask& t : TaskManager::getInstance()->getTasks()) {
    leftovers::remove_from_task_folder(t.taskId, t.localFolder);
    if (t.initialSyncDone)
      ok = compare_caches(t.taskId) >= 0 && ok;
    else
      ok = first_sync(t.taskId).listed && ok;
  }
  em->parseOverlaysOfEvents();
  return ok;
}

}  // namespace startup
