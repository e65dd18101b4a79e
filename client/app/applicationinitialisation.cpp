/*
 * Brings the sync engine up at start and takes it down at quit. The start-up goes from the store
 * check through the login, the platform's version and public configuration to the tasks, and only
 * then to the presync work, the event-number saver and the cron. One stop flag with its mutex and
 * condition joins the two sides: the start-up polls the flag between steps and waits on the
 * condition, and the quit sets it. The quit must first stop the start-up, then end the engine's
 * threads, then close the store, since a start-up still running could create threads nobody joins.
 * The public configuration is kept in a global that other code reads, null until the start-up has
 * fetched it.
 */
#include "applicationinitialisation.h"

#include <QStringList>

#include <atomic>
#include <boost/thread.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "api/apimanager.h"
#include "api/accountinfos.h"
#include "api/apifunctions.h"
#include "diagnosticreport.h"
#include "events/eventmanager.h"
#include "events/pendingoperations.h"
#include "events/rawevents.h"
#include "fs/appfolders.h"
#include "fs/folderlistsmanager.h"
#include "fs/ntfsrights.h"
#include "fs/platformfeatures.h"
#include "fs/registryvalues.h"
#include "fs/shortcuts.h"
#include "guiservices.h"
#include "locks/lockregistry.h"
#include "locks/pathlockmanager.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "runtime/cronthread.h"
#include "runtime/modeflags.h"
#include "runtime/msgdispatch.h"
#include "runtime/translations.h"
#include "statemanager.h"
#include "storecheck.h"
#include "store/cachemanager.h"
#include "store/configuration.h"
#include "store/configurationmanager.h"
#include "store/errormanager.h"
#include "store/eventnumbers.h"
#include "tasks/taskchanges.h"
#include "tasks/taskstart.h"
#include "tasks/taskwatchers.h"
#include "tcpserver.h"
#include "transfer/connectionspeedmanager.h"
#include "trees/foldersmanip.h"
#include "trees/taskmanager.h"
#include "updatetask.h"
#include "watch/folderwatcher.h"

namespace applicationinitialisation {
namespace {

// Shortens the waits of sleep_ms(); 1 means real time.
std::atomic<int> g_divisor{1};
serverconfig* g_public_config = nullptr;  // set once, never freed

// The start-up's stop: set once at quit; its waits wait on the condition.
std::mutex g_stop_mutex;
std::condition_variable g_stop_wake;
std::atomic<bool> g_stopped{false};

// The event-number saver; left allocated, so that no thread object is destroyed at exit.
std::atomic<boost::thread*> g_saver{nullptr};

void log_at(const std::string& text, int level, int kind = guilogging::LOG_ONLY) {
  applogger::instance()->log(text, level, kind);
}
constexpr int kAll = 0, kDebug = 1, kInfo = 2, kError = 4, kFatal = 5;
// How long the quit gives the local server's workers to end.
constexpr int kServerStopWaitMs = 2000;

std::string version_text(const version_triple& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// The task's folder entry in the state store is written with "/" separators.
std::string syncdir_form(std::string path) {
  // For example "C:\docs\a" becomes "C:/docs/a". The path is a copy, so the caller's configuration
  // keeps its own separators.
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Forgets a task whose remote root is gone: its registration, rows, caches and event numbers.
void purge_task(const taskconfig& task) {
  // The folder entry is looked up by path, not by task id, so it needs the same separators as when
  // it was written. The caller's task list is not touched here.
  cachemanager* store = cachemanager::getInstance();
  TaskManager::getInstance()->removeTask(task.id);
  store->deleteTask(task.id);
  store->deleteTaskSync(task.id);
  store->delete_task_caches(task.id);
  store->delete_eventnumbers(task.id);
  store->delete_syncdir(syncdir_form(task.local_folder));
}

}  // namespace

namespace startupclock {
// The predicate makes a wait begun after the stop return at once, and a spurious wake-up go back
// to waiting. The division is whole: 20000 ms with a divisor of 1000 waits 20 ms, and 50 ms with
// 100 does not wait. Nothing tells the caller why the wait ended, so it must ask startup_stopped()
// itself.
void sleep_ms(int ms) {
  const int divisor = g_divisor.load();
  std::unique_lock<std::mutex> lock(g_stop_mutex);
  g_stop_wake.wait_for(lock, std::chrono::milliseconds(divisor > 1 ? ms / divisor : ms),
                       [] { return g_stopped.load(); });
}
// Zero and negative divisors are stored as 1, which leaves the waits at full length.
void set_divisor(int divisor) { g_divisor = divisor < 1 ? 1 : divisor; }
}  // namespace startupclock

void stop_startup() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise a waiter that has just found it
    // false, but does not sleep yet, would miss the notification and wait its full time. The lock
    // is released before notifying, so that a woken waiter can take it.
    std::lock_guard<std::mutex> lock(g_stop_mutex);
    g_stopped = true;
  }
  g_stop_wake.notify_all();
  // The login's own retries and its browser login too.
  apimanager::instance()->stop_connecting();
}

bool startup_stopped() { return g_stopped.load(); }

// Refers to the live flag, not to a copy, so a holder sees a later stop.
const std::atomic<bool>& startup_stop_flag() { return g_stopped; }

// Null until initialise() has fetched the configuration; from then on the pointer does not change.
const serverconfig* public_config() { return g_public_config; }

namespace {
// Reads the global at each call and stores nothing. An instance obtained before the login
// therefore answers "unknown" (no value, depth -1) and gives the platform's values once they are
// there, without being replaced.
class PublicConfigFeatures final : public PlatformFeatures {
 public:
  std::optional<bool> rights() override {
    if (!g_public_config) return std::nullopt;
    return g_public_config->rights;
  }
  int forcedDepth() override { return g_public_config ? g_public_config->forced_depth : -1; }
};
}  // namespace

PlatformFeatures& public_features() {
  static PublicConfigFeatures features;
  return features;
}

// A null config gives level 1 and the default log file. With console logging on, no file is set
// here; an empty logFile stands for the default path.
void configure_logging(const configuration* config) {
  applogger* logger = applogger::instance();
  if (config) {
    logger->set_level(config->loggingLevel);
    if (!config->consoleLogging) logger->set_file(config->logFile.empty() ? log_file_path() : config->logFile);
  } else {
    logger->set_level(1);
    logger->set_file(log_file_path());
  }
}

// The returned objects are ignored: the calls are made so that the singletons exist before the
// engine needs them. EventManager is not among them; initialise() asks for it once the public
// configuration is known.
void create_singletons(startup_gui& gui) {
  translations::instance();
  error_manager::instance();
  msgdispatch::instance();
  applogger::instance();
  configurationmanager::getInstance();
  apimanager::instance();
  raweventqueues::get_instance();
  PendingOperationRegistry::getInstance();
  pathlockmanager::get_instance();
  lockregistry::get_instance();
  folderlistsmanager::get_instance();
  eventnumberqueue::getInstance();
  cachemanager::getInstance();
  state_manager::instance();
  FolderWatcherRegistry::getInstance();
  TaskManager::getInstance();
  ConnectionSpeedManager::getInstance();
  gui.create_window_focus_listener();
  cronthread::instance();
}

void stop_engine_threads() {
  // The server first: a request may act on the engine. A worker in a platform call is
  // interrupted; one that still runs after the bound (waiting for the engine) is not waited
  // for, and the server it may use is stopped, not freed.
  if (TcpServer* server = TcpServer::existing()) server->stop(kServerStopWaitMs);
  // Null when the quit came before initialise() reached the event manager; the saver below may be
  // missing for the same reason.
  if (EventManager* manager = EventManager::existingInstance()) manager->stopWorkersForExit();
  taskwatchers::shutdown();
  cronthread::instance()->stop();
  // The start-up must have ended by now, as a saver created after this load would be neither
  // interrupted nor joined. A boost interruption takes effect at the thread's next interruption
  // point, so join() lasts until then.
  if (boost::thread* saver = g_saver.load()) {
    saver->interrupt();
    saver->join();
  }
}

void close_store_for_exit() {
  state_manager::destroyInstance();
  cachemanager::getInstance()->close_for_exit();
}

// Does not call stop_engine_threads(): with the engine running, that must come first, or a thread
// could still use a singleton dropped here. The logger, message dispatch, error manager and
// translations go last, so they remain available while the others are torn down.
void shutdown() {
  raweventqueues::drop_instance();
  PendingOperationRegistry::dropInstance();
  pathlockmanager::drop_instance();
  lockregistry::drop_instance();
  eventnumberqueue::dropInstance();
  cachemanager::dropInstance();
  state_manager::destroyInstance();
  FolderWatcherRegistry::dropInstance();
  cronthread::destroy_instance();
  apimanager::destroy();
  configurationmanager::dropInstance();
  applogger::destroy_instance();
  msgdispatch::destroy_instance();
  error_manager::destroy_instance();
  translations::destroy_instance();
}

bool account_check_should_retry(int answer_kind) { return answer_kind != static_cast<int>(ApiResponse::unknown_error); }

void account_check_disconnect_callback(bool success, apimanager* manager, configurationmanager* holder,
                                       apifunctions& client, accountinfos& account) {
  // A corvaneexception ends here whatever its code, so it does not break out of the retry loops
  // that call this.
  if (success) return;
  try {
    businessmethods::handle_disconnection(manager, holder, client, &account);
  } catch (const corvaneexception& e) {
    // Content deleted on the platform: everything goes. Refused credentials: the retry goes on.
    if (e.code == 12) error_manager::instance()->handle_user_content_deleted();
  }
}

bool authenticate(const configuration& config, apifunctions& client, startup_gui& gui) {
  apimanager* connection = apimanager::instance();
  configurationmanager* holder = configurationmanager::getInstance();
  const int state = connection->get_connection_state();
  // These three states count as logged in, so the login is skipped and only the account and client
  // are fetched below.
  if (state != connection_state::connected && state != connection_state::paused &&
      state != connection_state::no_task) {
    log_at(get_message("CV2_AUTHENTICATION", config.username), kInfo);
    int attempts = 0;
    int result = connection->reconnect(holder, true);
    while (result != connect_result::connected) {
      // Checked before the result is looked at, because a stop also cuts the pauses below short
      // and they return as if they had run out.
      if (startup_stopped()) return false;
      if (result == connect_result::platform_deactivated) {
        const std::string text = get_message("AUTH_ERROR_PLATFORM_DELETED");
        gui.show_error_message(QString::fromStdString(text));
        log_at(text, kError, guilogging::ERROR_TEXT);
        return false;
      }
      if (result == connect_result::content_deleted) {
        error_manager::instance()->handle_user_content_deleted();
        log_at(get_message("CV2_AUTHENTICATION_ERROR"), kError);
        return false;
      }
      if (result == connect_result::credentials_required) {
        // Refused credentials are tried again three times, 20 s apart. The fourth refusal, after
        // about a minute, asks the user; new credentials are tried at once with the count back at
        // 0, and no credentials end the login.
        if (attempts < 3) {
          ++attempts;
          startupclock::sleep_ms(20000);
        } else if (!businessmethods::request_credentials()) {
          log_at(get_message("CV_GUI_CONNECTING_LOGINPASSWORD_ERROR") + get_message("CV_GUI_CONNECTING_LOGINPASSWORD_ERROR2"),
                 kAll, guilogging::ERROR_TEXT);
          log_at(get_message("CV2_AUTHENTICATION_ERROR"), kError);
          return false;
        } else {
          attempts = 0;
        }
      } else {
        // Any other failure is tried again without limit, but not in a tight loop.
        startupclock::sleep_ms(apimanager::retry_pause_ms);
      }
      result = connection->reconnect(holder, true);
    }
    log_at(get_message("CV2_AUTHENTICATION_DONE"), kInfo);
  }
  const accountinfos account = connection->get_account_infos();
  client = connection->get_api_client();
  log_at(get_message("CV2_AUTHENTICATION_INFOS", account.login), kInfo);
  // The id is saved only if both the start-up's copy and the current configuration lack one, so an
  // id already stored is not replaced.
  if (config.accountid.empty() && holder->getConfiguration().accountid.empty()) {
    holder->setAccountId(account.id);
    holder->save();
  }
  return true;
}

bool initialise(TcpServer& server, startup_gui& gui, bool& report) {
  // On a false return, report tells whether an error is still to be shown. It becomes false when
  // the cause was already handled or the quit stopped the start-up; it stays true for a missing
  // user name, an unreadable task row, a task that failed to start, or no task at all.
  report = true;
  log_info("[API] applicationinitialisation::initialise...");
  configurationmanager* holder = configurationmanager::getInstance();
  // A copy: what is saved later in this function, such as the account id, does not appear in it,
  // so the steps that need current values ask the holder again.
  configuration config = holder->getConfiguration();
  log_info("[CFG] Config recuperee");
  log_info(config.helper ? "[CFG] Les utilitaires sont actives." : "[CFG] Les utilitaires ne sont pas actives.");
  // A store that cannot be read or written runs no task (its trees would read as empty), and is
  // checked before anything below writes to it: the login's tokens, the event numbers, the
  // tasks' rows. The user was told why, so no second, vaguer error follows.
  if (!stop_tasks_on_unusable_store()) {
    report = false;
    return false;
  }
  if (config.username.empty()) return false;

  ConnectionSpeedManager* speed = ConnectionSpeedManager::getInstance();
  if (config.uploadLimited) speed->setUploadLimit(config.maxUpload);
  if (config.downloadLimited) speed->setDownloadLimit(config.maxDownload);
  log_info("[CFG] Limitation de vitesse ok");

  check_sync_folders(config.tasks, true);
  log_info("[CFG] Verification des repertoires de synchro ok");
  repair_shortcut_icons();
  log_info("[API] Raccourcis ok");
  if (!config.helper) registry_delete_states();
  log_info("[API] Overlays ok");
  log_info("[API] Lan sync ok");

  // Only a placeholder; authenticate() replaces it with the connected client.
  apifunctions client(false, std::string(), 0);
  log_info("[API] Adresse de la plateforme : \"" + config.apiHost + "\"");
  if (!authenticate(config, client, gui)) {
    report = false;
    log_info("[API] Erreur de connection");
    return false;
  }
  log_info("[API] Connection ok");
  apimanager* connection = apimanager::instance();
  accountinfos account = connection->get_account_infos();
  log_info("[API] Account ok");

  // Captures locals by reference, so it is valid only while initialise() runs. In return, a client
  // or account renewed during a reconnection is the one the next request uses.
  const std::function<void(bool)> disconnected = [&](bool success) {
    account_check_disconnect_callback(success, connection, holder, client, account);
  };
  log_info("[API] Disconnect callback ok");

  version_triple version;
  const int answer = retry_until_accepted<int>(
      [&] { return static_cast<int>(client.get_platform_version(&version)); }, account_check_should_retry, 0, 50,
      disconnected);
  if (answer == static_cast<int>(ApiResponse::version_too_old)) {
    connection->disconnect();
    log_at(get_message("CV2_INVALID_PLATFORM_VERSION", version_text(version), version_text(minimum_platform_version)),
           kFatal);
    log_at(get_message("CV_GUI_PLATFORM_VERSION_ERROR"), kAll, guilogging::ERROR_TEXT);
    report = false;
    return false;
  }
  log_at(get_message("CV2_PLATFORM_VERSION", version_text(version)), kDebug);

  std::unique_ptr<serverconfig> fetched;
  for (;;) {
    fetched = client.get_public_config();
    // Called after both outcomes; on success it returns at once. The loop is left only with a
    // configuration or by the stop, so fetched is not null below.
    disconnected(fetched != nullptr);
    if (fetched) break;
    if (startup_stopped()) {
      report = false;
      return false;
    }
    startupclock::sleep_ms(50);
  }
  // If initialise() runs again, the first object is kept and the new one freed with fetched, so
  // pointers given out by public_config() stay valid.
  if (!g_public_config) g_public_config = fetched.release();
  lockregistry::get_instance()->set_share_mode(g_public_config->lock_read ? 0 : 1);

  EventManager* manager = EventManager::getInstance();
  manager->applyPlatformThreadCounts(g_public_config->presync_thread, g_public_config->sync_thread);
  manager->setServiceMode(modes::service_mode());
  manager->setSudoMode(modes::sudo_mode());

  const std::uint64_t latest = retry_until_value<std::uint64_t>(
      [&] { return client.get_latest_event_id(); }, std::uint64_t{0}, 1, 0, 50, disconnected);
  // Must stand before latest is used: a number obtained while stopping must not decide which event
  // numbers are deleted below.
  if (startup_stopped()) {
    report = false;
    return false;
  }

  log_at(get_message("CV_GUI_GENERATING_EVENTS"), kInfo, guilogging::STATE_TEXT);
  speed->setInitialising(true);
  cachemanager* store = cachemanager::getInstance();
  store->delete_eventnumbers(0);

  // Working copy: the loops below change watcher types and erase tasks without touching
  // config.tasks.
  std::vector<taskconfig> tasks = config.tasks;

  if (g_public_config->rights != config.rightsenabled) {
    const bool platform_rights = g_public_config->rights;
    log_info("[DBG] Gestion des droits modifiee sur la plateforme depuis le dernier demarrage. config_right=" +
             std::to_string(config.rightsenabled ? 1 : 0) + " plateform_right=" + std::to_string(platform_rights ? 1 : 0));
    // Rights switched off on the platform are removed from the local folders; rights switched on
    // mark the tasks as not yet synced. The new setting is then saved, so the next start does not
    // repeat this.
    for (const taskconfig& task : tasks) {
      if (!platform_rights)
        fenwa::ntfs::clean_rights(task.local_folder);
      else
        store->setTaskAlreadySynced(task.id, false);
    }
    holder->setRightsEnabled(platform_rights);
    holder->save();
  }

  log_info("[CFG] Verification de la configuration des taches de synchronisation");
  for (const tasksyncentry& row : store->getAllTaskSync()) {
    bool known = false;
    for (const taskconfig& task : tasks) known = known || task.id == row.taskid;
    // A row without a configured task is only logged; it is not deleted here.
    if (!known)
      log_at("[CFG] Configuration corrompue. Tache de synchronisation fantome detectee taid=" + std::to_string(row.taskid),
             kError);
  }
  log_info("[CFG] Verification de la configuration des taches de synchronisation terminee");

  TaskManager* registry = TaskManager::getInstance();
  for (const taskconfig& task : tasks) {
    log_info("[DBG] Dernier evenement de la plateforme : " + std::to_string(latest) + " taid=" + std::to_string(task.id));
    store->delete_eventnumbers_after(task.id, static_cast<qint64>(latest));
    synctask fresh;
    fresh.localFolder = task.local_folder;
    fresh.taskId = task.id;
    fresh.remoteRootId = task.remote_folder_id;
    fresh.ready = true;
    fresh.initSyncPriority = 2;
    std::string direction;
    bool synced = false;
    // 1 means the task has a row, whose direction replaces the default priority 2; -1 means it has
    // none; anything else is a failed read and ends the start-up.
    const int found = store->getTaskSync(task.id, direction, synced);
    if (found == 1) {
      fresh.initSyncPriority = TaskManager::priorityFromText(direction);
      fresh.initialSyncDone = true;
      registry->addTask(fresh);
    } else if (found == -1) {
      // The registry may already hold this folder without its id, in which case only the id is set
      // and no second task is added. The direction is then written to the store, so that the next
      // start finds a row.
      if (!registry->setTaskIdByPath(task.local_folder, task.id)) registry->addTask(fresh);
      if (registry->findTask(task.id)) {
        direction = registry->getInitSyncPriorityText(task.id);
        store->addTaskSync(task.id, direction, false);
      }
    } else {
      log_at("[DBG] Impossible de recuperer le sens d'initialisation de la tache de synchronisation.", kFatal);
      return false;
    }
    log_info("[DBG] Direction d'initialisation taid=" + std::to_string(task.id) + " init_direction=" + direction);
  }

  int native_watchers = 0;
  for (auto it = tasks.begin(); it != tasks.end();) {
    if (startup_stopped()) {
      report = false;
      return false;
    }
    taskconfig& task = *it;
    const ApiResponse access = client.check_folder_access(task.remote_folder_id);
    // Only these two answers purge the task. Any other, a failed request included, goes on to
    // start_task(), so a passing error does not cost the task its stored state.
    if (access == ApiResponse::not_found || access == ApiResponse::forbidden) {
      log_at(get_message("CV_GUI_TASK_REMOTE_FOLDER_DELETED", task.local_folder), kError, guilogging::ERROR_TEXT);
      log_at("[DBG] Purge du cache relatif a la tache de synchronisation taid=" + std::to_string(task.id) +
                 " foid=" + std::to_string(task.remote_folder_id),
             kError);
      purge_task(task);
      ++it;  // it stays in the list handed to the local server
      continue;
    }
    // At most five tasks keep a native watcher: once five have started with one, the next ones are
    // polled. The count rises only after a successful start, so a purged or dropped task uses up
    // no place.
    if (native_watchers >= 5) task.filewatchertype = Poller;
    if (account.id.empty()) account.id = holder->getConfiguration().accountid;
    const task_start_outcome started = start_task(task, client, account, config.secureCompare, disconnected);
    if (started == task_start_outcome::started) {
      if (task.filewatchertype == Native) ++native_watchers;
      ++it;
    } else if (started == task_start_outcome::failed) {
      log_at("[APP] Erreur lors de l'initialisation de la tache de synchronisation taid=" + std::to_string(task.id),
             kFatal);
      log_at(get_message("CV_GUI_TASK_INIT_ERROR", task.local_folder), kFatal, guilogging::ERROR_TEXT);
      connection->disconnect();
      log_at(get_message("CV_GUI_ERROR_TITLE"), kInfo, guilogging::STATE_TEXT);
      return false;
    } else {
      // Neither started nor failed: this task alone is dropped and the start-up goes on. erase()
      // returns the next element, so the iterator is not advanced.
      registry->removeTask(task.id);
      it = tasks.erase(it);
    }
  }
  // The registry is asked too, as it may hold tasks that the configuration does not list. A purged
  // task still counts, since it stayed in tasks.
  if (tasks.empty() && registry->getTasks().isEmpty()) return false;

  connection->set_has_tasks(!tasks.empty());
  manager->setPhase(Presync);
  if (holder->getConfiguration().helper) manager->parseOverlaysOfEvents();
  manager->processPresyncThread();

  // Interrupted and joined at quit.
  g_saver = new boost::thread([] {
    // The handler lives on the thread's own stack, so it is destroyed before the join() in
    // stop_engine_threads() returns.
    eventnumbershandler saver;
    saver.run();
  });

  // Leaving here is possible with the saver running, because g_saver is already set and the quit
  // will find it.
  if (startup_stopped()) {
    report = false;
    return false;
  }
  // Written only now that the tasks have started; ApplicationCleaning::OnQuit() deletes it again.
  if (config.helper) registry_write_states(statescache_db_path());

  // The server gets the filtered list, with the watcher types as changed above, not the configured
  // one.
  server.setTasks(tasks);

  speed->setInitialising(false);
  speed->generatingEventsPercent = 0;

  cronthread* cron = cronthread::instance();
  cron->start();
  cron->add_task(std::make_unique<updatetask>());
  return true;
}

}  // namespace applicationinitialisation
