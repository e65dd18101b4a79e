#include "enginedriver.h"

#include <gtest/gtest.h>

#include <QMetaObject>

#include <cstdlib>

#include "api/apimanager.h"
#include "api/httptransport.h"
#include "engineclock.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "foldersmanip.h"
#include "handover.h"
#include "pathlockmanager.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "taskmanager.h"
#include "testenv.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"
#include "treeroutes.h"

namespace enginedriver {

driver::driver(options o) : opts(o) {
  if (opts.timer_divisor > 1) engineclock::testing::set_timer_divisor(opts.timer_divisor);
  if (opts.manual_clock) engineclock::testing::use_manual_clock(1700000000000LL);
  if (translations::instance()->entries().empty()) translations::instance()->load_for_locale("fr_FR");
  // Fresh store files for each driver.
  const std::string home = testenv::make_temp_dir("engine");
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  appfolders_internal::reset_migration_guard();
  cachemanager::dropInstance();
  cachemanager::getInstance();

  server = std::make_unique<fakeplatform::server>();
  accounts.install(*server);
  // A long poll with nothing to report ends soon, so that dropping the manager (which waits
  // for the poll in progress) stays quick.
  fakeplatform::feed_options feed;
  feed.idle_cap_ms = 300;
  fakeplatform::install_feed_routes(*server, feed);
  fakeplatform::install_tree_routes(*server);
  server->start();
  set_ca_bundle_path(server->write_ca_file(testenv::make_temp_dir("ca")));
  user = model().add_user("ada", "pw", "tok-ada", "Lovelace");
  root = model().find_user(user)->root_id;
  configuration record;
  record.apiHost = "127.0.0.1";
  record.port = server->port();
  record.access_token = "tok-ada";
  if (apimanager::instance()->connect_with(record, false) != connect_result::connected)
    ADD_FAILURE() << "the engine driver could not connect to the test double";
  // The holder keeps the connection settings a reconnection reads (a stored record without a
  // task would not load).
  configurationmanager::getInstance()->setConnectionSettings(
      record.apiHost, record.port, record.useSsl, apimanager::instance()->get_account_infos().id, "ada",
      record.access_token, record.refresh_token, false, "", record.proxy, false, record.rightsenabled);

  // The program's GUI thread makes these; here the test's thread does.
  TransferBroadcast::getInstance();
  ConnectionSpeedManager::getInstance();
  TaskManager::getInstance();
  pathlockmanager::get_instance();
  foldersmanip::install_hooks();

  thread = std::make_unique<QThread>();
  thread->setObjectName("engine");
  QObject::connect(thread.get(), &QThread::finished, thread.get(), [t = thread.get()] { handover::send(t); },
                   Qt::DirectConnection);
  context = new enginecontext();  // made before the thread starts, which then sees it whole
  context->moveToThread(thread.get());
  thread->start();
}

driver::~driver() {
  stop_manager();
  thread->quit();
  thread->wait();
  handover::take(thread.get());
  delete context;  // its thread has ended
  server->stop();
  set_ca_bundle_path(":/ca-bundle.crt");
  TaskManager::dropInstance();
  pathlockmanager::drop_instance();
  engineclock::testing::use_real_clock();
  apimanager::destroy();
  configurationmanager::dropInstance();
  cachemanager::dropInstance();
}

void enginecontext::run_pending() {
  std::lock_guard<std::mutex> g(mutex);
  if (pending) (*pending)();
  pending = nullptr;
}

void driver::on_engine(const std::function<void()>& fn) {
  {
    std::lock_guard<std::mutex> g(context->mutex);
    context->pending = &fn;
  }
  QMetaObject::invokeMethod(context, "run_pending", Qt::BlockingQueuedConnection);
  std::lock_guard<std::mutex> g(context->mutex);  // what the call did is seen from here on
}

int driver::add_task(const std::string& local_folder, qint64 remote_root, const std::string& priority,
                     bool initial_sync_done) {
  cachemanager* store = cachemanager::getInstance();
  taskconfig row;
  row.local_folder = local_folder;
  row.remote_folder_id = remote_root;
  const int id = store->addTask(row);
  store->addTaskSync(id, priority, initial_sync_done);
  // The task's remote tree starts at its root folder.
  add_remote_folder(id, remote_root, 0, "");

  // What the start-up makes of the stored rows.
  std::string stored_priority;
  bool done = false;
  store->getTaskSync(id, stored_priority, done);
  synctask task;
  task.localFolder = local_folder;
  task.taskId = id;
  task.remoteRootId = remote_root;
  task.initialSyncDone = done;
  task.ready = true;
  task.initSyncPriority = TaskManager::priorityFromText(stored_priority);
  TaskManager::getInstance()->addTask(task);
  apimanager::instance()->set_has_tasks(true);
  return id;
}

void driver::add_remote_folder(int task_id, qint64 folder_id, qint64 parent_id, const std::string& name) {
  FolderInfoCustom folder;
  folder.id = folder_id;
  folder.parent_id = parent_id;
  folder.name = name;
  cachemanager::getInstance()->add_folder(&folder, task_id, false, true, false);
}

EventManager* driver::start_manager() {
  on_engine([this] {
    em = EventManager::getInstance();
    if (!opts.real_transfers)
      em->setTransferThreadFactory([this](QObject* parent) { return new testtransferthread(transfers, parent); });
  });
  return em;
}

void driver::stop_manager() {
  if (!em) return;
  transfers.set_hold(false);
  on_engine([] { EventManager::dropInstance(); });
  em = nullptr;
}

void driver::presync() {
  em->setPhase(Presync);
  em->processPresyncThread();
}

bool driver::wait_for_phase(EnginePhase phase, int timeout_ms) {
  return testenv::wait_until([&] { return em->phase() == phase; }, timeout_ms);
}

}  // namespace enginedriver
