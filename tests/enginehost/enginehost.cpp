#include "enginehost.h"

#include <QMetaObject>

#include "api/apimanager.h"
#include "api/httptransport.h"
#include "diagnosticreport.h"
#include "engineclock.h"
#include "watch/folderwatcher.h"
#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "fs/fileinfo.h"
#include "events/handover.h"
#include "locks/pathlockmanager.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "startup.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "trees/taskmanager.h"
#include "testenv.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

namespace enginehost {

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
  foldersmanip::install_hooks();
  foldertrees::install_hooks();
  diagnosticreport::install_hooks();  // the platform's report requests reach the report
  FolderWatcherRegistry::getInstance();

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
  FolderWatcherRegistry::dropInstance();
  foldertrees::uninstall_hooks();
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

int host::add_task(const std::string& local_folder, qint64 remote_root, const std::string& priority,
                   bool initial_sync_done) {
  cachemanager* store = cachemanager::getInstance();
  taskconfig row;
  row.local_folder = local_folder;
  row.remote_folder_id = remote_root;
  const int id = store->addTask(row);
  store->addTaskSync(id, priority, initial_sync_done);
  // Both trees of the task start at its root folder, fully synchronised.
  FolderInfoCustom top;
  foldertrees::make_task_root(top, remote_root);
  top.sync_type = 7;
  store->add_folder(&top, id, false, true, true);
  store->add_folder(&top, id, true, true, true);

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

void host::load_trees(int task_id) { startup::load_trees(task_id); }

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
  stop_watchers();
  if (!em) return;
  on_engine([] { EventManager::dropInstance(); });
  em = nullptr;
}

std::vector<int> host::start_watchers() {
  std::vector<int> unwatched;
  on_engine([&] {
    FolderWatcherRegistry* registry = FolderWatcherRegistry::getInstance();
    for (const synctask& t : TaskManager::getInstance()->getTasks()) {
      if (registry->startWatcher(t.taskId, t.localFolder) || registry->startWatcher(t.taskId, t.localFolder)) {
        watched.push_back(t.taskId);
        continue;
      }
      log_error(QStringLiteral("Impossible de surveiller le dossier %1 de la tache %2")
                    .arg(QString::fromStdString(t.localFolder))
                    .arg(t.taskId));
      unwatched.push_back(t.taskId);
    }
  });
  return unwatched;
}

void host::stop_watchers() {
  if (watched.empty()) return;
  // The watchers' forwarding timers live on the engine thread: they end there.
  on_engine([this] {
    for (int task : watched) FolderWatcherRegistry::getInstance()->stopWatcher(task);
  });
  watched.clear();
}

void host::presync() {
  em->setPhase(Presync);
  em->processPresyncThread();
}

bool host::wait_for_phase(EnginePhase phase, int timeout_ms) {
  return testenv::wait_until([&] { return em->phase() == phase; }, timeout_ms);
}

bool host::enter_sync(int timeout_ms) {
  if (!em) start_manager();
  // The start-up builds each task's trees from the caches before its watcher starts.
  for (const synctask& t : TaskManager::getInstance()->getTasks()) load_trees(t.taskId);
  if (!start_watchers().empty()) return false;
  // What changed while the engine was stopped waits in the queues before presync.
  if (!startup::start_tasks()) return false;
  presync();
  return wait_for_phase(Sync, timeout_ms);
}

}  // namespace enginehost
