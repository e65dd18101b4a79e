// The per-task start: registrations, watcher, event numbers, the check of the cached trees,
// the listings, then the first synchronisation or the catch-up.
#include "tasks/taskstart.h"

#include <boost/timer/timer.hpp>

#include <QList>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "api/apifunctions.h"
#include "events/eventmanager.h"
#include "fs/appfolders.h"
#include "fs/folderholder.h"
#include "fs/shortcuts.h"
#include "handlers/diagnosticreports.h"
#include "records/remoteevententity.h"
#include "runtime/applogger.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "startup/leftovers.h"
#include "startup/platformmapper.h"
#include "statemanager.h"
#include "store/cachemanager.h"
#include "store/lastrun.h"
#include "tasks/taskstart_internal.h"
#include "tasks/taskwatchers.h"
#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "trees/taskmanager.h"

namespace applicationinitialisation {
namespace {

// Files in a listing whose memory is worth giving back once the start drops it.
constexpr std::size_t kLargeListing = 10000;

std::mutex g_deleted_list_mutex;
std::string g_deleted_list;

// The node of `id` in the tree; null when it has none.
FolderInfoCustom* find_folder(FolderInfoCustom* tree, qint64 id) {
  if (!tree) return nullptr;
  if (tree->id == id) return tree;
  for (FolderInfoCustom* sub : tree->folders)
    if (FolderInfoCustom* f = find_folder(sub, id)) return f;
  return nullptr;
}

void delete_caches_and_event_numbers(int task_id) {
  cachemanager::getInstance()->delete_task_caches(task_id);
  configurationmanager::getInstance()->deleteEventNumbers(task_id);
}

// The task-sync row goes back to "not synchronised" (direction "none") after a damaged cache.
void reset_task_sync(int task_id) {
  if (task_id == 0) return;
  logline(2, "[DBG] Reinitialisation de la tache de synchronisation du a un probleme de cache. taid=" +
                 std::to_string(task_id));
  std::string direction;
  bool synced = false;
  cachemanager* store = cachemanager::getInstance();
  if (store->getTaskSync(task_id, direction, synced) == 1 && !synced) return;
  store->setTaskSync(task_id, false, "none");
}

// The local folder's listing, made on a thread of its own from its start: the steps between the
// watcher's start and the comparison read the store and ask the platform, and share nothing with
// the disk's listing, so the two run side by side. The watcher runs already: what changes on
// disk meanwhile reaches it as it would during a listing made later. A start that ends before it
// takes the listing waits for the thread. Its files get their paths only where a first
// synchronisation takes the listing for the task's tree: a catch-up compares it by name.
class local_listing {
 public:
  explicit local_listing(const std::string& folder)
      : made_(std::async(std::launch::async, [folder] {
          made listing;
          boost::timer::cpu_timer timer;
          listing.tree.reset(get_local_folder_info(folder, listed_paths::folders_only));
          listing.report = cpu_report(timer);
          return listing;
        })) {}
  local_listing(const local_listing&) = delete;
  local_listing& operator=(const local_listing&) = delete;

  // The listing (null when it failed) and the report of its timer; once.
  tree_ptr take(std::string& report) {
    made listing = made_.get();
    report = std::move(listing.report);
    return std::move(listing.tree);
  }

 private:
  struct made {
    tree_ptr tree;
    std::string report;
  };
  std::future<made> made_;
};

// The task's two trees as the store holds them, read on a thread of its own while the watcher
// starts and the event numbers load, which share nothing with them. Read only for a task whose
// first synchronisation ended: one that did not has its caches purged before they are read.
class stored_trees {
 public:
  stored_trees(int task_id, qint64 root)
      : read_(std::async(std::launch::async, [task_id, root] {
          trees read;
          cachemanager* store = cachemanager::getInstance();
          std::string direction;
          store->getTaskSync(task_id, direction, read.synchronised);
          if (!read.synchronised) return read;
          read.local.reset(store->get_folder(root, task_id, true));
          read.remote.reset(store->get_folder(root, task_id, false));
          return read;
        })) {}
  stored_trees(const stored_trees&) = delete;
  stored_trees& operator=(const stored_trees&) = delete;

  // The trees, once; false when they were not read (the task was not synchronised then).
  bool take(tree_ptr& local, tree_ptr& remote) {
    trees read = read_.get();
    if (!read.synchronised) return false;
    local = std::move(read.local);
    remote = std::move(read.remote);
    return true;
  }

 private:
  struct trees {
    bool synchronised = false;
    tree_ptr local, remote;
  };
  std::future<trees> read_;
};

}  // namespace

std::string deleted_files_list() {
  std::lock_guard<std::mutex> g(g_deleted_list_mutex);
  return g_deleted_list;
}

void set_deleted_files_list(const std::string& path) {
  std::lock_guard<std::mutex> g(g_deleted_list_mutex);
  g_deleted_list = path;
}

void store_watcher_type(taskconfig& task, FileWatcherType type) {
  task.filewatchertype = type;
  configurationmanager* config = configurationmanager::getInstance();
  config->setTaskFileWatcherType(task.id, type);
  config->save();
}

void store_processed_event_number(int task_id, long long event_id) {
  if (event_id < 1) return;
  RemoteEventEntity number(RemoteOriginPlatform);
  number.setType(RemoteNone);
  number.eventId = event_id;
  number.setCancelled(true);
  number.setTaskId(task_id);
  cachemanager::getInstance()->addEventNumber(number, false);
}

void undo_task_registrations(const taskconfig& task, bool stop_watcher) {
  if (stop_watcher) taskwatchers::stop(task.id);
  folderholder::instance().release(task.local_folder);
  state_manager::instance()->removeTask(task.id);
}

bool start_task_watcher(taskconfig& task) {
  if (task.sync_mode != OneWayFromClient && task.sync_mode != TwoWays) return true;
  boost::timer::cpu_timer timer;
  const bool automatic = task.filewatchertype == Automatic;
  if (taskwatchers::start(task.id, task.local_folder)) {
    if (automatic) store_watcher_type(task, Native);
  } else if (automatic && taskwatchers::start(task.id, task.local_folder)) {
    store_watcher_type(task, Poller);
  } else {
    logline(4, get_message("CV2_FILEWATCHER_START_ERROR", task.local_folder));
    undo_task_registrations(task, false);
    return false;
  }
  logline(2, get_message("CV2_FILEWATCHER_INIT", task.local_folder, filewatchertype_name(task.filewatchertype),
                         cpu_report(timer)));
  return true;
}

bool load_task_event_numbers(const taskconfig& task, eventresume& loaded) {
  std::unique_ptr<eventresume> stored(configurationmanager::getInstance()->loadEventNumbers(task.id));
  if (stored) {
    loaded = *stored;
    return true;
  }
  logline(4, get_message("CV2_EVENTSNUMBERS_ERROR", task.local_folder));
  undo_task_registrations(task, true);
  return false;
}

tree_ptr list_remote_folders(const taskconfig& task, apifunctions& client) {
  QList<qint64> chosen = cachemanager::getInstance()->getSyncFolders(task.id);
  if (chosen.isEmpty()) chosen.append(task.remote_folder_id);
  PlatformMapper mapper(client);
  logline(2, get_message("CV2_REMOTEFOLDER_LISTING", "API", std::to_string(task.remote_folder_id)));
  boost::timer::cpu_timer timer;
  tree_ptr whole = mapper.buildTree(chosen);
  FolderInfoCustom* root = find_folder(whole.get(), task.remote_folder_id);
  if (!root) {
    logline(4, get_message("CV2_REMOTEFOLDER_LISTING_ERROR", std::to_string(task.remote_folder_id)));
    return nullptr;
  }
  tree_ptr tree;
  if (root == whole.get()) {
    tree = std::move(whole);
  } else {
    // The task's tree is the part below its root; the rest goes with `whole`.
    auto& siblings = root->parent->folders;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), root), siblings.end());
    root->parent = nullptr;
    tree.reset(root);
  }
  foldertrees::make_task_root(*tree, task.remote_folder_id);
  logline(2, get_message("CV2_REMOTEFOLDER_LISTING_DONE", tree->name, cpu_report(timer)));
  return tree;
}

bool check_task_caches(taskconfig& task, eventresume& loaded, bool& first_sync, tree_ptr& local_tree,
                       tree_ptr& remote_tree) {
  const std::string taid = std::to_string(task.id);
  auto drop_everything = [&] {
    local_tree.reset();
    remote_tree.reset();
    delete_caches_and_event_numbers(task.id);
    loaded = eventresume();
  };
  auto finish = [&] {
    task.aux_number = first_sync ? 1 : 2;
    return true;
  };

  if (task.sync_mode == OneWayFromClient) {
    logline(2, "[CCH] Le mode de synchronisation semble etre parametre sur OneWayFromClient. taid=" + taid);
    configurationmanager::getInstance()->deleteEventNumbers(task.id);
    loaded = eventresume();
  } else if (task.sync_mode == OneWayFromServer) {
    logline(2, "[CCH] Le mode de synchronisation semble etre parametre sur OneWayFromServer. taid=" + taid);
    drop_everything();
    return false;
  }

  if (local_tree && remote_tree) {
    logline(2, "[CCH] Le cache local n'est pas vide. taid=" + taid);
    if (loaded.resume_id != 0) {
      first_sync = false;
      return finish();
    }
    logline(2, "[CCH] Il n'existe pas d'evenement pour cette tache de synchronisation. taid=" + taid);
    drop_everything();
    reset_task_sync(task.id);
    return false;
  }
  if (!local_tree && !remote_tree) {
    if (loaded.resume_id == 0) {
      // Recorded as synchronised, yet without trees or a feed position (a power cut kept the
      // record and took the rest): nothing is left to catch up from, so the first
      // synchronisation's comparison runs again.
      std::string direction;
      bool synced = false;
      if (cachemanager::getInstance()->getTaskSync(task.id, direction, synced) == 1 && synced) {
        logline(4, "[CCH] Tache synchronisee sans cache ni evenement, la synchronisation initiale est relancee. taid=" +
                       taid);
        reset_task_sync(task.id);
      }
      return finish();
    }
    logline(4, "[CCH] Il n'y a pas de dossier de cache. Pourtant, un evenement est present dans la table "
               "config.db/eventsnumber. taid=" + taid);
    const std::string message = get_message("CV2_CACHE_CORRUPT2", task.local_folder);
    logline(4, message);
    diagnostic_reports::request_log_report("startup_corrupted_cache", message);
    drop_everything();
    reset_task_sync(task.id);
    return finish();
  }
  // Only one of the two trees is there.
  logline(4, std::string(local_tree ? "[CCH] Le cache distant est vide pour une raison inconnue. taid="
                                    : "[CCH] Le cache local est vide pour une raison inconnue. taid=") +
                 taid);
  const std::string message = get_message("CV2_CACHE_CORRUPT", task.local_folder, local_tree ? "true" : "false",
                                          remote_tree ? "true" : "false");
  logline(4, message);
  diagnostic_reports::request_log_report("startup_corrupted_cache", message);
  drop_everything();
  reset_task_sync(task.id);
  return false;
}

namespace {

// The start; `report` is cleared once the user was told of a problem of the task.
bool run_start(taskconfig& task, apifunctions& client, const accountinfos& account, bool secure_compare,
               const disconnect_callback& disconnect, bool& report) {
  const std::string taid = std::to_string(task.id);
  state_manager::instance()->addTask(task.id, task.local_folder);
  set_sync_folder_icon(task.local_folder);
  folderholder::instance().hold(task.local_folder);
  // The copies a killed run left in the folder go before anything watches or lists it.
  leftovers::remove_from_task_folder(task.id, task.local_folder);
  stored_trees stored(task.id, task.remote_folder_id);

  logline(2, "[DBG] Demarrage du filewatcher en cours...");
  if (!start_task_watcher(task)) {
    logline(4, "[DBG] Le demarrage du filewatcher a echoue. taskid=" + taid);
    return false;
  }
  local_listing disk(task.local_folder);
  eventresume loaded;
  if (!load_task_event_numbers(task, loaded)) {
    logline(4, "[DBG] Impossible de recuperer les evenements locaux. taskid=" + taid);
    return false;
  }
  logline(1, "[DBG] Recuperation des events locaux terminee");

  cachemanager* store = cachemanager::getInstance();
  std::string direction;
  bool synchronised = false;
  store->getTaskSync(task.id, direction, synchronised);
  task.aux_text = direction;
  logline(2, "[CCH] Statut de la tache de synchronisation taid=" + taid + " status=" + (synchronised ? "1" : "0") +
                 " initpriority=" + direction);

  // A first synchronisation that did not end starts again from clean caches; its first stored
  // event number is kept for it.
  bool kept_event = false;
  RemoteEventEntity first_event(RemoteOriginPlatform);
  if (!synchronised) {
    logline(2,
            "[DBG] Purge du cache de la tache de synchronisation pour permettre la reprise de l'initialisation taid=" +
                taid);
    store->delete_task_caches(task.id);
    for (const RemoteEventEntity& e : store->getEventNumbers(task.id)) {
      if (e.eventId == -1) continue;
      first_event = e;
      kept_event = true;
      logline(2, "[DBG] Dernier evenement depuis la synchronisation trouvee evid=" + std::to_string(e.eventId));
      break;
    }
  }

  tree_ptr local_tree, remote_tree;
  if (!synchronised || !stored.take(local_tree, remote_tree)) {
    local_tree.reset(store->get_folder(task.remote_folder_id, task.id, true));
    remote_tree.reset(store->get_folder(task.remote_folder_id, task.id, false));
  }
  bool first_sync = true;
  const bool caches_usable = check_task_caches(task, loaded, first_sync, local_tree, remote_tree);
  logline(1, "[DBG] Initialisation du cache local terminee");

  if (kept_event && store->getEventNumbers(task.id).isEmpty() && first_event.eventId != 0) {
    logline(2, "[DBG] Ajout de l'evenement evid=" + std::to_string(first_event.eventId) +
                   " pour la tache de synchronisation taid=" + std::to_string(first_event.taskId));
    store->addEventNumber(first_event, false);
  }

  // After a run that did not end cleanly the platform is listed: the catch-up compares the
  // listing with the trees, which may have lost what the feed counts as handled.
  tree_ptr fresh_remote;
  if (!remote_tree || storelastrun::left_open() || client.get_platform_version(nullptr) != ApiResponse::ok) {
    fresh_remote = list_remote_folders(task, client);
    if (!fresh_remote) {
      undo_task_registrations(task, true);
      return false;
    }
  }
  logline(1, "[DBG] Initialisation du cache distant terminee");
  logline(2, get_message("CV2_LOCALFOLDER_LISTING", task.local_folder));

  std::string listing_report;
  tree_ptr listing = disk.take(listing_report);
  if (!listing) {
    logline(5, get_message("CV2_LOCALFOLDER_LISTING_ERROR", task.local_folder));
    logline(1, listing_report);
    undo_task_registrations(task, true);
    return false;
  }
  listing->name.clear();
  logline(2, get_message("CV2_LOCALFOLDER_LISTING_DONE", task.local_folder, listing_report));

  // The first synchronisation may hand the listing and the fresh tree to the folder-tree
  // registry: the catch-up reads them there.
  FolderInfoCustom* const listing_view = listing.get();
  FolderInfoCustom* remote_view = fresh_remote.get();
  if (!start_first_sync(task, first_sync, local_tree, remote_tree, disconnect, report, listing, fresh_remote, client,
                        account, remote_view))
    return false;

  logline(1, "[DBG] Demarrage de la premiere synchronisation terminee pour taid=" + taid);
  EventManager* em = EventManager::existingInstance();
  logline(2, "[DBG] Nombre d'evenement genere pour la premiere synchronisation (si utile) : " +
                 std::to_string(em ? em->waitingEventCount() : 0));

  // The overlay states are compared from here on, while the trees are registered.
  std::future<PreparedStateTree> listing_states = prepare_listing_states(task.id, listing_view, caches_usable);
  // A task that had its first synchronisation now has its trees in the registry already.
  FolderInfoCustom* const local_view = local_tree.get();
  FolderInfoCustom* const cached_remote_view = remote_tree.get();
  if (!first_sync) {
    foldertrees::get_instance()->remove_task(task.id);
    foldertrees::get_instance()->add_task(task.id, task.local_folder, std::move(local_tree), std::move(remote_tree));
    logline(1, "[DBG] Gestionnaire des listes de fichiers ajoute");
  }

  const bool caught_up = catch_up_task(task.id, client, listing_view, task, local_view, cached_remote_view,
                                       remote_view, secure_compare, account.id, caches_usable,
                                       std::move(listing_states));
  // A large listing, the last of what the start built and drops, goes back to the system with the
  // rest the allocator holds freed: the overlay states' first pass gives it back too, but the
  // task waits for no pass, which may end long after. Both take a while, which the start does not
  // wait for: nothing else holds the listing any more.
  if (listing && foldersmanip::count_files(listing.get()) >= kLargeListing) {
    std::thread([dropped = std::move(listing)]() mutable {
      dropped.reset();
      release_free_memory();
    }).detach();
  }
  return caught_up;
}

}  // namespace

task_start_outcome start_task(taskconfig& task, apifunctions& client, const accountinfos& account,
                              bool secure_compare, const disconnect_callback& disconnect) {
  bool report = true;
  if (run_start(task, client, account, secure_compare, disconnect, report)) return task_start_outcome::started;
  return report ? task_start_outcome::failed : task_start_outcome::failed_notified;
}

}  // namespace applicationinitialisation
