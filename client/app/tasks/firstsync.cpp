// The first synchronisation of a task: its task-sync row, the paths too long for the disk, the
// overlay states, the first-sync scan, the starting event number, the locks and both caches.
#include <QDateTime>
#include <QFile>
#include <QString>

#include <list>

#include "api/apifunctions.h"
#include "events/eventmanager.h"
#include "fs/appfolders.h"
#include "fs/ntfsrights.h"
#include "handlers/remotehandling.h"
#include "locks/lockgeneration.h"
#include "records/remoteevententity.h"
#include "runtime/translations.h"
#include "startup/firstsyncscanner.h"
#include "statemanager.h"
#include "store/cachemanager.h"
#include "store/errormanager.h"
#include "tasks/taskstart.h"
#include "tasks/taskstart_internal.h"
#include "transfer/connectionspeedmanager.h"
#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "trees/taskmanager.h"

namespace applicationinitialisation {
namespace {

bool shell_utilities_on() { return configurationmanager::getInstance()->getConfiguration().helper; }

// The task-sync row: read, or made from the task manager's direction of the task's folder.
bool read_or_add_task_sync(const taskconfig& task) {
  cachemanager* store = cachemanager::getInstance();
  std::string direction;
  bool synchronised = false;
  const int found = store->getTaskSync(task.id, direction, synchronised);
  if (found == 0) {
    logline(2, "[DBG] Une erreur est survenue lors de la recuperation du statut de la tache de synchronisation.");
    return false;
  }
  if (found < 0) {
    TaskManager* tasks = TaskManager::getInstance();
    const int priority = tasks->getInitSyncPriorityByPath(task.local_folder);
    tasks->setTaskIdByPath(task.local_folder, task.id);
    direction = TaskManager::priorityText(priority);
    logline(2, "[APP] Ajout de la tache de synchronisation tasksync : taid=" + std::to_string(task.id) +
                   " initpriority=" + direction);
    store->addTaskSync(task.id, direction, false);
    return false;
  }
  return synchronised;
}

// What only the disk holds has no platform id after the scan: the engine adds it to the trees
// and caches as it uploads it. Left in the listing, its upload would update a cache row that was
// never written.
void drop_local_only(FolderInfoCustom* folder) {
  const std::vector<FileInfoCustom*> files(folder->files.begin(), folder->files.end());
  for (FileInfoCustom* f : files)
    if (f && f->id == 0) foldersmanip::remove_file(folder, f, true);
  const std::vector<FolderInfoCustom*> folders(folder->folders.begin(), folder->folders.end());
  for (FolderInfoCustom* sub : folders) {
    if (!sub) continue;
    if (sub->id == 0)
      foldersmanip::remove_folder(folder, sub, true);
    else
      drop_local_only(sub);
  }
}

}  // namespace

std::string write_too_long_paths(const std::vector<std::string>& paths) {
  const QString name = QStringLiteral("Path_Too_Long_") +
                       QDateTime::currentDateTime().toString(QStringLiteral("ddMMyyyy_hhmmss")) +
                       QStringLiteral(".txt");
  QFile file(firstsyncscanner::desktop_folder() + QLatin1Char('/') + name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  for (const std::string& path : paths) {
    file.write(path.data(), static_cast<qint64>(path.size()));  // UTF-8, as every name
    file.write("\r\n");
  }
  return file.flush() ? file.fileName().toStdString() : std::string();
}

bool start_first_sync(taskconfig& task, bool& first_sync, tree_ptr& local_tree, tree_ptr& remote_tree,
                      const disconnect_callback&, bool& report, tree_ptr& listing, tree_ptr& fresh_remote,
                      apifunctions& client, const accountinfos& account, FolderInfoCustom*& remote_view) {
  const std::string taid = std::to_string(task.id);
  const std::string foid = std::to_string(task.remote_folder_id);
  TaskManager* tasks = TaskManager::getInstance();
  if (read_or_add_task_sync(task)) {
    tasks->setInitialSyncState(true, task.id);
    first_sync = false;
    return true;
  }

  logline(2, "[APP] Demarrage de la premiere synchronisation taid=" + taid);
  first_sync = true;
  fill_listed_file_paths(listing.get());
  fenwa::ntfs::clean_rights(task.local_folder);
  configurationmanager::getInstance()->deleteEventNumbers(task.id);
  EventManager::forgetOwedDownloads(task.id);
  tasks->setInitialSyncState(false, task.id);

  // Whatever fails from here leaves the task-sync row "not synchronised": the next start runs
  // the first synchronisation again.
  auto fail = [&] {
    local_tree.reset();
    remote_tree.reset();
    undo_task_registrations(task, true);
    return false;
  };
  if (!fresh_remote) {
    fresh_remote = list_remote_folders(task, client);
    if (!fresh_remote) return fail();
  }
  FolderInfoCustom* const remote = fresh_remote.get();
  FolderInfoCustom* const local = listing.get();
  remote_view = remote;
  // The last run's events of the task are gone with its feed position, and with them the
  // deletions that would have removed what its failed downloads kept.
  remotehandling::drop_leftovers_of_gone_files(client);

  {
    boost::timer::cpu_timer timer;
    std::vector<std::string> too_long;
    if (collect_too_long_paths(remote, task.local_folder, &too_long)) {
      // The task still starts; the caller drops it instead of stopping the start-up if it fails.
      report = false;
      if (write_too_long_paths(too_long).empty())
        logline(2, "[DBG] Impossible creer le fichier contenant la liste de path too long.");
      error_manager::instance()->notify_path2long_at_init(task.local_folder,
                                                          std::list<std::string>(too_long.begin(), too_long.end()));
    }
    logline(1, get_message("CV2_INIT_TASK_CHECK_PATH_LENGTH", task.local_folder, foid, taid, cpu_report(timer)));
  }
  if (shell_utilities_on()) {
    boost::timer::cpu_timer timer;
    auto tree = std::make_unique<StateNode>();
    fillStateTree(local, OverlayChecked, *tree);
    state_manager::instance()->setTaskTree(task.id, std::move(tree));
    logline(1, get_message("CV2_GENERATING_STATES_DONE", task.local_folder, foid, taid, cpu_report(timer)));
  }

  logline(2, get_message("CV2_GENERATING_EVENTS_FOR", task.local_folder, foid, taid));
  boost::timer::cpu_timer events_timer;
  store_processed_event_number(task.id, static_cast<qint64>(client.get_latest_event_id()));
  EventManager* em = EventManager::existingInstance();
  if (em) em->canStartNewSyncTask(false);

  bool nothing_to_do = false;
  {
    firstsyncscanner scanner(task.id, task.local_folder);
    const bool events = scanner.scan_folder(local, remote);
    if (scanner.something_deleted())
      set_deleted_files_list(scanner.deleted_list_path().toStdString());
    else
      scanner.remove_deleted_list();
    drop_local_only(local);
    // The trees reach the registry once the scan has written its ids into them, before the task
    // is ready: no engine thread reads them while the scan writes.
    foldertrees::get_instance()->remove_task(task.id);
    foldertrees::get_instance()->add_task(task.id, task.local_folder, std::move(listing), std::move(fresh_remote));
    if (events) {
      tasks->setReady(task.id, true);
    } else {
      tasks->setInitialSyncState(true, task.id);
      nothing_to_do = true;
    }
  }
  logline(2, get_message("CV2_GENERATING_EVENTS_FOR_DONE", task.local_folder, foid, taid, cpu_report(events_timer)));

  ConnectionSpeedManager* speed = ConnectionSpeedManager::getInstance();
  speed->newSyncStage1Percent = 0;
  emit speed->initProgressed();
  generate_listing_locks(task.id, local, remote, task.sync_mode, task.local_folder, account.id, false);
  state_manager::instance()->flush();
  speed->setInitStage(true);
  logline(2, get_message("CV_GUI_NEW_SYNC_STAGE_2"), guilogging::STATE_TEXT);

  cachemanager* store = cachemanager::getInstance();
  {
    boost::timer::cpu_timer timer;
    if (!store->add_folder(local, task.id, true, true, false)) {
      logline(2, "[CCH] L'ajout du cache local lors de l'initialisation est un echec.");
      logline(5, get_message("CV2_LOCALCACHE_INSERT_ERROR", task.local_folder, foid, taid));
      speed->setInitStage(false);
      foldertrees::get_instance()->remove_task(task.id);
      return fail();
    }
    logline(2, get_message("CV2_LOCALCACHE_INSERT_DONE", task.local_folder, foid, taid, cpu_report(timer)));
  }
  speed->setInitStage(false);
  speed->setInitStageTotal(true);
  logline(2, get_message("CV_GUI_NEW_SYNC_STAGE_3"), guilogging::STATE_TEXT);
  {
    boost::timer::cpu_timer timer;
    if (!store->add_folder(remote, task.id, false, true, true)) {
      logline(2, "[CCH] L'ajout du cache distant lors de l'initialisation est un echec.");
      logline(5, get_message("CV2_REMOTECACHE_INSERT_ERROR", task.local_folder, foid, taid));
      speed->setInitStageTotal(false);
      foldertrees::get_instance()->remove_task(task.id);
      return fail();
    }
    speed->setInitStageTotal(false);
    logline(2, get_message("CV2_REMOTECACHE_INSERT_DONE", task.local_folder, foid, taid, cpu_report(timer)));
  }
  if (nothing_to_do) store->setTaskSync(task.id, true, "none");
  return true;
}

}  // namespace applicationinitialisation
