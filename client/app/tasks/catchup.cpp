// The catch-up of a task at start: what changed on disk and on the platform while the program
// was stopped reaches the event manager.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "api/apifunctions.h"
#include "api/platformservices.h"
#include "events/eventmanager.h"
#include "handlers/commandfile.h"
#include "locks/lockgeneration.h"
#include "records/remoteevententity.h"
#include "runtime/translations.h"
#include "startup/cachecomparison.h"
#include "statemanager.h"
#include "store/cachemanager.h"
#include "store/lastrun.h"
#include "tasks/taskstart.h"
#include "tasks/taskstart_internal.h"
#include "transfer/connectionspeedmanager.h"
#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "trees/syncchanges.h"
#include "trees/taskmanager.h"

namespace applicationinitialisation {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How many items the local events delete: a file counts one, a folder the files its cached
// subtree holds, unless the platform no longer has it or refuses it.
std::size_t count_deletions(const cachecomparer::LocalEvents& events, int task_id, apifunctions& client) {
  std::size_t count = 0;
  for (const auto& e : events) {
    if (e->treated || e->type != LocalDelete) continue;
    if (e->isFile) {
      ++count;
      continue;
    }
    std::unique_ptr<FolderInfoCustom> cached(cachemanager::getInstance()->get_folder(e->folderId, task_id, true));
    if (!cached) {
      logline(2, "[CCH] Impossible de trouver le dossier en cache pour vérification, dossier=" +
                     std::to_string(e->folderId));
      continue;
    }
    const std::string where = client.get_folder_path(e->folderId);
    if (where == "404") {
      logline(2, "[CCL] Le dossier = \"" + e->source + "\" n'existe plus sur la plateforme (404)");
    } else if (where == "403") {
      logline(2, "[CCL] Le dossier = \"" + e->source + "\" n'est pas accessible sur la plateforme (403)");
    } else {
      count += foldersmanip::count_files(cached.get());
    }
  }
  return count;
}

// The cache cannot be trusted: the task's next start runs its first synchronisation again, and
// the program is restarted through its command file.
void restart_for_mass_deletion(int task_id, std::size_t count) {
  logline(2, "[CCL] Reinitialisation automatique car le cache de QueltDadaz semble corrompu : " +
                 std::to_string(count) + " elements supprimes");
  cachemanager::getInstance()->setTaskSync(task_id, false, "none");
  pause_ms(1000);
  commandfile::run(platform_services::service_mode() ? "reboot_service.cmd" : "reboot.cmd");
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// The overlay tree of a listing: every item without a state yet.
std::unique_ptr<StateNode> listing_states(const FolderInfoCustom* listing) {
  auto tree = std::make_unique<StateNode>();
  fillStateTree(listing, OverlayNone, *tree);
  return tree;
}

// Unprocessed rows (id above 0) whose id is also stored as processed are marked processed.
bool repair_event_numbers(int task_id) {
  cachemanager* store = cachemanager::getInstance();
  const QList<RemoteEventEntity> rows = store->getEventNumbers(task_id);
  bool repaired = false;
  for (const RemoteEventEntity& open : rows) {
    if (open.cancelled || open.eventId <= 0) continue;
    auto done = std::find_if(rows.begin(), rows.end(),
                             [&](const RemoteEventEntity& r) { return r.cancelled && r.eventId == open.eventId; });
    if (done == rows.end()) continue;
    logline(4, "[DBG] Event incoherent trouve evid=" + std::to_string(open.eventId));
    RemoteEventEntity fixed = *done;
    fixed.setCancelled(true);
    store->updateEventNumberWithTask(fixed);
    repaired = true;
  }
  return repaired;
}

}  // namespace

std::future<PreparedStateTree> prepare_listing_states(int task_id, const FolderInfoCustom* listing,
                                                      bool caches_usable) {
  if (!configurationmanager::getInstance()->getConfiguration().helper ||
      !TaskManager::getInstance()->isInitialSyncDone(task_id) || !caches_usable)
    return {};
  // Built beside the trees' registration and the comparison, which only read the listing too;
  // it joins the overlay store where it did before.
  return std::async(std::launch::async, [listing, task_id] {
    return state_manager::instance()->prepareTaskTree(task_id, listing_states(listing));
  });
}

bool catch_up_task(int task_id, apifunctions& client, FolderInfoCustom* listing, taskconfig& task,
                   FolderInfoCustom* local_tree, FolderInfoCustom* remote_tree, FolderInfoCustom* fresh_remote,
                   bool secure_compare, const std::string& account_id, bool caches_usable,
                   std::future<PreparedStateTree> state_tree) {
  const std::string taid = std::to_string(task_id);
  FolderInfoCustom* const remote = fresh_remote ? fresh_remote : remote_tree;
  EventManager* em = EventManager::existingInstance();
  TaskManager* tasks = TaskManager::getInstance();
  cachemanager* store = cachemanager::getInstance();

  const bool overlays = configurationmanager::getInstance()->getConfiguration().helper;
  const bool compare = tasks->isInitialSyncDone(task_id) && caches_usable;

  if (compare) {
    boost::timer::cpu_timer timer;
    cachecomparer comparer(task_id, task.local_folder, secure_compare);
    comparer.use_recorded_trees(local_tree, remote_tree);
    cachecomparer::LocalEvents events = comparer.compare_cache_with_disk(local_tree, listing, "");
    if (events.isEmpty())
      comparer.reconcile_rights();
    else
      comparer.post_missing_items();
    if (em) em->postOwedDownloads(task_id);
    logline(1, get_message("CV2_CACHEDIFFS_DONE", task.local_folder, std::to_string(task.remote_folder_id), taid,
                           cpu_report(timer)));
    if (!events.isEmpty()) {
      if (em) em->mergeStartupMoves(events);
      logline(2, "[CCL] Comparaison cache, evenements locaux generes, nbr=" + std::to_string(events.size()));
      for (const auto& e : events) logline(2, "[CCL] Nouvel evenement local, " + e->toString().toStdString());
    }
    const std::size_t deleted = count_deletions(events, task_id, client);
    logline(2, "[CCL] " + std::to_string(deleted) + " elements supprimes en local d'apres la comparaison du cache.");
    if (deleted > static_cast<std::size_t>(kMassDeletionLimit)) {
      restart_for_mass_deletion(task_id, deleted);
      return false;
    }
    if (!events.isEmpty() && em) em->requeueLocalEvents(events);
  }

  if (state_tree.valid())
    state_manager::instance()->setTaskTree(task_id, state_tree.get());
  else if (overlays)
    state_manager::instance()->setTaskTree(task_id, listing_states(listing));
  if (tasks->isInitialSyncDone(task_id))
    generate_lock2(client, task_id, remote, task.sync_mode, task.local_folder, account_id, false);

  if (repair_event_numbers(task_id)) pause_ms(1000);
  QList<RemoteEventEntity> rows = store->getEventNumbers(task_id);
  if (rows.isEmpty() && task.sync_mode == OneWayFromServer) {
    // Its start clears a one-way-from-platform task's event numbers: it resumes from the
    // platform's latest event.
    store_processed_event_number(task_id, static_cast<qint64>(client.get_latest_event_id()));
    rows = store->getEventNumbers(task_id);
  }
  if (rows.isEmpty()) return false;

  qint64 resume = 0;
  for (const RemoteEventEntity& r : rows) {
    if (!r.cancelled && r.eventId > 0) {
      resume = r.eventId;
      break;
    }
  }
  if (resume == 0)
    for (const RemoteEventEntity& r : rows) resume = std::max(resume, r.eventId);
  logline(2, "[NEvt] Generation des evenements depuis evid=" + std::to_string(resume) + " taid=" + taid);

  QElapsedTimer elapsed;
  elapsed.start();
  const qint64 latest = static_cast<qint64>(client.get_latest_event_id());
  QList<RemoteEventEntity> fetched;
  tasks->setSyncPhase(task_id, 1);
  if (em) em->fetchEventsSince(fetched, static_cast<quint64>(resume), false);
  tasks->setSyncPhase(task_id, 2);
  const bool latest_fetched =
      std::any_of(fetched.begin(), fetched.end(), [&](const RemoteEventEntity& e) { return e.eventId == latest; });
  if (!latest_fetched && latest != resume) store_processed_event_number(task_id, latest);
  logline(2, "[DBG] Recuperation des evenements termines - " + std::to_string(fetched.size()) +
                 " evenements a trier (" + std::to_string(elapsed.elapsed()) + " ms) taid=" + taid);

  std::set<qint64> fetched_ids;
  for (const RemoteEventEntity& e : fetched) fetched_ids.insert(e.eventId);
  for (RemoteEventEntity& r : rows) {
    if (r.cancelled || fetched_ids.count(r.eventId)) continue;
    r.setCancelled(true);
    store->saveEventNumber(r.eventId, true, r.taskId, r.retryDays, r.lastRetryDate, true);
  }
  for (const RemoteEventEntity& r : rows) {
    if (fetched.isEmpty()) break;
    if (fetched.first().eventId == r.eventId && r.cancelled) {
      logline(2, "[NEvt] L'evenement de depart a deja ete traite evid=" + std::to_string(r.eventId));
      fetched.removeFirst();
    }
  }

  if (em) em->setPhase(CacheCheck);
  elapsed.restart();
  if (em && !fetched.isEmpty()) {
    foldertrees* trees = foldertrees::get_instance();
    QList<RemoteEventEntity*> batch;
    for (RemoteEventEntity& e : fetched) {
      // The creation of a file both trees hold already is settled: the echo of this client's own
      // upload, whose memory went with the last run (fetched again, or first seen now when the
      // run ended right after the upload). Downloaded now, it would go to the place the trees
      // held before the moves made while stopped. A file the feed also deletes (restored since)
      // goes through the events' simplification instead.
      const bool deleted_too = std::any_of(fetched.begin(), fetched.end(), [&e](const RemoteEventEntity& d) {
        return d.type == RemoteDelFile && d.objectId == e.objectId;
      });
      if (e.type == RemoteAddFile && e.objectId > 0 && !deleted_too &&
          trees->contains_file(task_id, e.objectId, true) && trees->contains_file(task_id, e.objectId, false)) {
        store->saveEventNumber(e.eventId, true, task_id, 0, QDateTime(), false);
        continue;
      }
      batch.append(&e);
    }
    if (!batch.isEmpty()) em->addFetchedEvents(batch, true);
  }
  if (compare && fresh_remote && storelastrun::left_open()) {
    // The objects whose news the feed still brings; an event stored as handled brings nothing.
    std::set<qint64> handled, named;
    for (const RemoteEventEntity& r : rows)
      if (r.cancelled) handled.insert(r.eventId);
    for (const RemoteEventEntity& e : fetched)
      if (e.objectId > 0 && !handled.count(e.eventId)) named.insert(e.objectId);
    cachecomparer comparer(task_id, task.local_folder, secure_compare);
    comparer.use_recorded_trees(local_tree, remote_tree);
    comparer.post_items_the_trees_lost(fresh_remote, listing, named);
  }
  logline(2, "[DBG] CALCUL DE PERTINENCE DES EVENTS - (" + std::to_string(elapsed.elapsed()) + " ms)");
  if (em) em->setPhase(Presync);
  ConnectionSpeedManager::getInstance()->generatingEventsPercent = 0;
  reset_and_queue_sync_changes();
  EventManager::postDatabaseCheckEvent(task_id);
  return true;
}

}  // namespace applicationinitialisation
