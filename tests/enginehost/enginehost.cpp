#include "enginehost.h"

#include <QMetaObject>

#include "api/apimanager.h"
#include "applicationinitialisation.h"
#include "api/httptransport.h"
#include "diagnosticreport.h"
#include "engineclock.h"
#include "watch/folderwatcher.h"
#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "fs/fileinfo.h"
#include "fs/folderholder.h"
#include "fs/lockstates.h"
#include "fs/platformfeatures.h"
#include "fs/platformqueries.h"
#include "fs/tasktrees.h"
#include "events/handover.h"
#include "locks/lockregistry.h"
#include "locks/pathlockmanager.h"
#include "records/enginecommands.h"
#include "runningengine.h"
#include "runtime/applogger.h"
#include "handlers/diagnosticreports.h"
#include "runtime/overlaystates.h"
#include "runtime/platformconnection.h"
#include "runtime/taskremoval.h"
#include "runtimedoubles.h"
#include "tasktreesdouble.h"
#include "runtime/translations.h"
#include "statemanager.h"
#include "storecheck.h"
#include "tasks/taskchanges.h"
#include "tasks/taskstart.h"
#include "tasks/taskwatchers.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "trees/taskmanager.h"
#include "testenv.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

namespace enginehost {

void hand_program_services() {
  platform_features::use(&applicationinitialisation::public_features());
  platform_queries::use(&apimanager::platform_queries());
  lock_states::use(&lockregistry::lock_states());
  task_trees::use(&foldertrees::task_trees());
  engine_commands::use(&running_engine());
  path_locks::use(&running_engine());
  platform_connection::use(&apimanager::connection());
  task_removal::use(&applicationinitialisation::task_removal_service());
  overlay_states::use(&state_manager::engineStates());
  diagnostic_reports::use(&diagnosticreport::service());
}

host::host(const address& where) {
  if (translations::instance()->entries().empty()) translations::instance()->load_for_locale("fr_FR");
  cachemanager::getInstance();
  if (!where.ca_file.empty()) set_ca_bundle_path(where.ca_file);
  configuration record;
  record.apiHost = where.host;
  record.port = where.port;
  record.access_token = where.token;
  // The connection saves the record whole: the stored tasks stay in it.
  record.tasks = cachemanager::getInstance()->getTasks();
  isConnected = apimanager::instance()->connect_with(record, false) == connect_result::connected;
  // The holder keeps the connection settings a reconnection reads (a stored record without a
  // task would not load).
  configurationmanager::getInstance()->setConnectionSettings(
      record.apiHost, record.port, record.useSsl, apimanager::instance()->get_account_infos().id,
      apimanager::instance()->get_account_infos().login, record.access_token, record.refresh_token, false, "",
      record.proxy, false, record.rightsenabled);

  // The program's GUI thread makes these; here the caller's thread does.
  TransferBroadcast::getInstance();
  ConnectionSpeedManager::getInstance();
  TaskManager::getInstance();
  pathlockmanager::get_instance();
  folder_names::use(&foldersmanip::name_lookup());
  hand_program_services();
  // Made among the engine's singletons, as the program's start makes it.
  state_manager::instance();

  thread = std::make_unique<QThread>();
  thread->setObjectName("engine");
  QObject::connect(thread.get(), &QThread::finished, thread.get(), [t = thread.get()] { handover::send(t); },
                   Qt::DirectConnection);
  context = new enginecontext();  // made before the thread starts, which then sees it whole
  context->moveToThread(thread.get());
  thread->start();
}

host::~host() {
  stop_manager();
  thread->quit();
  thread->wait();
  handover::take(thread.get());
  delete context;  // its thread has ended
  taskwatchers::shutdown();
  for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks)
    folderholder::instance().release(t.local_folder);
  state_manager::destroyInstance();  // what it holds is written first
  runtimetest::task_removal();  // a removal asked after the end reaches nothing
  trees_test::hand();  // a lookup after the end finds no tree
  foldertrees::drop_instance();
  TaskManager::dropInstance();
  pathlockmanager::drop_instance();
  apimanager::destroy();
  configurationmanager::dropInstance();
  cachemanager::dropInstance();
}

void enginecontext::run_pending() {
  std::lock_guard<std::mutex> g(mutex);
  if (pending) (*pending)();
  pending = nullptr;
}

void host::on_engine(const std::function<void()>& fn) {
  {
    std::lock_guard<std::mutex> g(context->mutex);
    context->pending = &fn;
  }
  QMetaObject::invokeMethod(context, "run_pending", Qt::BlockingQueuedConnection);
  std::lock_guard<std::mutex> g(context->mutex);  // what the call did is seen from here on
}

task_state host::state_of(int task_id) {
  task_state state;
  on_engine([&] { state = read_task_state(task_id); });
  return state;
}

task_state host::pending_of(int task_id) {
  task_state state;
  on_engine([&] { state = read_task_pending(task_id); });
  return state;
}

int host::configure_task(const std::string& local_folder, qint64 remote_root) {
  // The row first (a configuration is only stored with its tasks already there), then the
  // configuration with it, which the holder reads back.
  cachemanager* store = cachemanager::getInstance();
  taskconfig row;
  row.local_folder = local_folder;
  row.remote_folder_id = remote_root;
  row.id = store->addTask(row);
  configurationmanager* holder = configurationmanager::getInstance();
  configuration record = holder->getConfiguration();
  record.tasks.push_back(row);
  store->saveConfiguration(record);
  holder->reload();
  return row.id;
}

int host::add_task(const std::string& local_folder, qint64 remote_root, const std::string& priority,
                   bool initial_sync_done) {
  cachemanager* store = cachemanager::getInstance();
  const int id = configure_task(local_folder, remote_root);
  store->addTaskSync(id, priority, initial_sync_done);
  // Both trees of the task start at its root folder, fully synchronised.
  FolderInfoCustom top;
  foldertrees::make_task_root(top, remote_root);
  top.sync_type = 7;
  store->add_folder(&top, id, false, true, true);
  store->add_folder(&top, id, true, true, true);
  // A synchronised task has seen the feed up to now: its start resumes from there.
  if (initial_sync_done)
    seen_at_add[id] = static_cast<qint64>(apimanager::instance()->get_api_client().get_latest_event_id());

  register_task(id, local_folder, remote_root);
  return id;
}

int host::open_task(const std::string& local_folder, qint64 remote_root) {
  for (const taskconfig& t : cachemanager::getInstance()->getTasks()) {
    if (t.local_folder != local_folder) continue;
    if (t.remote_folder_id != remote_root) return 0;
    register_task(t.id, local_folder, remote_root);
    return t.id;
  }
  return add_task(local_folder, remote_root, "none", false);
}

void host::register_task(int id, const std::string& local_folder, qint64 remote_root) {
  // What the start-up makes of the stored rows.
  std::string stored_priority;
  bool done = false;
  cachemanager::getInstance()->getTaskSync(id, stored_priority, done);
  synctask task;
  task.localFolder = local_folder;
  task.taskId = id;
  task.remoteRootId = remote_root;
  task.initialSyncDone = done;
  task.ready = true;
  task.initSyncPriority = TaskManager::priorityFromText(stored_priority);
  TaskManager::getInstance()->addTask(task);
  apimanager::instance()->set_has_tasks(true);
}

void host::mark_seen(int task_id) {
  auto seen = seen_at_add.find(task_id);
  if (seen != seen_at_add.end())
    seen->second = static_cast<qint64>(apimanager::instance()->get_api_client().get_latest_event_id());
}

void host::load_trees(int task_id) {
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!task) return;
  foldertrees::get_instance()->remove_task(task_id);
  foldertrees::get_instance()->add_task(task_id, task->localFolder, read_tree(task_id, true), read_tree(task_id, false));
}

void host::add_remote_folder(int task_id, qint64 folder_id, qint64 parent_id, const std::string& name) {
  FolderInfoCustom folder;
  folder.id = folder_id;
  folder.parent_id = parent_id;
  folder.name = name;
  cachemanager::getInstance()->add_folder(&folder, task_id, false, true, false);
}

EventManager* host::start_manager(const std::function<void(EventManager*)>& configure) {
  on_engine([&] {
    em = EventManager::getInstance();
    if (configure) configure(em);
  });
  return em;
}

void host::stop_manager() {
  for (const synctask& t : TaskManager::getInstance()->getTasks()) taskwatchers::stop(t.taskId);
  if (!em) return;
  on_engine([] { EventManager::dropInstance(); });
  em = nullptr;
}

bool host::start_task(int task_id) {
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  for (taskconfig task : config.tasks) {
    if (task.id != task_id) continue;
    apifunctions client = apimanager::instance()->get_api_client();
    // The event number of a synchronised task, as its last run left it, goes in with its first
    // start (a test may look at the table before).
    auto seen = seen_at_add.find(task_id);
    if (seen != seen_at_add.end()) {
      if (cachemanager::getInstance()->getEventNumbers(task_id).isEmpty())
        applicationinitialisation::store_processed_event_number(task_id, seen->second);
      seen_at_add.erase(seen);
    }
    return applicationinitialisation::start_task(task, client, apimanager::instance()->get_account_infos(),
                                                 config.secureCompare, {}) ==
           applicationinitialisation::task_start_outcome::started;
  }
  log_error(QStringLiteral("[DBG] Tache %1 absente de la configuration").arg(task_id));
  return false;
}

void host::presync() {
  em->setPhase(Presync);
  em->processPresyncThread();
}

bool host::wait_for_phase(EnginePhase phase, int timeout_ms) {
  return testenv::wait_until([&] { return em->phase() == phase; }, timeout_ms);
}

bool host::enter_sync(int timeout_ms) {
  if (!applicationinitialisation::stop_tasks_on_unusable_store()) return false;
  if (!em) start_manager();
  for (const synctask& t : TaskManager::getInstance()->getTasks())
    if (!start_task(t.taskId)) return false;
  // What changed while the engine was stopped waits in the queues before presync.
  em->parseOverlaysOfEvents();
  presync();
  return testenv::wait_until(
             [&] { return em->phase() == Sync || applicationinitialisation::startup_stopped(); }, timeout_ms) &&
         !applicationinitialisation::startup_stopped();
}

}  // namespace enginehost
