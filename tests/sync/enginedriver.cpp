/*
 * Builds a test's surroundings in one process: a temporary store, a platform double served over
 * HTTP and an engine host connected to it. The constructor goes in dependency order, and the
 * destructor takes the parts down from the manager back to the double. Between the two, the
 * seeding methods write the same item to the double's model, the disk and the engine's trees, so
 * that a task starts as if already synchronised. Manager calls are passed on to the host, with
 * scripted transfers plugged in unless the options refuse them.
 */
#include "enginedriver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "api/apimanager.h"
#include "api/httptransport.h"
#include "engineclock.h"
#include "trees/foldertrees.h"
#include "fs/appfolders.h"
#include "fs/namefilters.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"
#include "testenv.h"
#include "treeroutes.h"

namespace enginedriver {

// The order matters: the store's paths are set before its instance is dropped, and the server is
// started before its port is read. The token given to the host must be the one registered for the
// user.
driver::driver(options o) : opts(o) {
  if (opts.timer_divisor > 1) engineclock::testing::set_timer_divisor(opts.timer_divisor);
  if (opts.manual_clock) engineclock::testing::use_manual_clock(1700000000000LL);
  // Fresh store files for each driver.
  const std::string home = testenv::make_temp_dir("engine");
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  appfolders_internal::reset_migration_guard();
  cachemanager::dropInstance();

  server = std::make_unique<fakeplatform::server>();
  accounts.install(*server);
  // A long poll with nothing to report ends soon, so that dropping the manager (which waits
  // for the poll in progress) stays quick.
  fakeplatform::feed_options feed;
  feed.idle_cap_ms = 300;
  fakeplatform::install_feed_routes(*server, feed);
  fakeplatform::install_tree_routes(*server);
  server->start();
  user = model().add_user("ada", "pw", "tok-ada", "Lovelace");
  root = model().find_user(user)->root_id;
  enginehost::address where;
  where.port = server->port();
  where.token = "tok-ada";
  where.ca_file = server->write_ca_file(testenv::make_temp_dir("ca"));
  engine = std::make_unique<enginehost::host>(where);
  // This only records a failure: the constructor still completes and the test body runs on.
  if (!engine->connected()) ADD_FAILURE() << "the engine driver could not connect to the test double";
}

driver::~driver() {
  // The manager and the host go while the double still answers, since a poll may be in progress.
  stop_manager();
  engine.reset();
  server->stop();
  set_ca_bundle_path(":/ca-bundle.crt");
  engineclock::testing::use_real_clock();
}

qint64 driver::add_folder(int task_id, const std::string& relative, int sync_type) {
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!task) return 0;
  const std::size_t slash = relative.rfind('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  // For "a/b" the name is "b" and the parent is looked up as "a" in the remote tree; for "a" it is
  // the task's root.
  const qint64 parent = slash == std::string::npos
                            ? task->remoteRootId
                            : foldertrees::get_instance()->get_id_by_path(task_id, relative.substr(0, slash), false,
                                                                          true, RemoteTreeIndex);
  const qint64 id = model().add_folder(parent, name, user);
  FolderInfoCustom folder;
  folder.id = id;
  folder.parent_id = parent;
  folder.name = name;
  folder.sync_type = sync_type;
  // Rows whatever the type (a folder without the synced bit has one too), the type beside them.
  cachemanager::getInstance()->add_folder(&folder, task_id, false, true, false);
  cachemanager::getInstance()->add_folder(&folder, task_id, true, true, false);
  ::mkdir((task->localFolder + "/" + relative).c_str(), 0755);
  // The marker a synchronisation leaves in each folder it made or found.
  EXPECT_TRUE(testenv::write_file(task->localFolder + "/" + relative + "/" + marker_name(id), ""));
  // Reloading here lets a later call for a child find this folder as its parent.
  engine->load_trees(task_id);
  engine->mark_seen(task_id);
  return id;
}

qint64 driver::add_synced_file(int task_id, qint64 folder, const std::string& relative, const std::string& bytes) {
  const std::optional<synctask> task = TaskManager::getInstance()->findTask(task_id);
  if (!task) return 0;
  const std::string path = task->localFolder + "/" + relative;
  // Without a slash, npos + 1 wraps to 0 and the whole of `relative` is the name.
  const qint64 id = model().add_file(folder, relative.substr(relative.rfind('/') + 1), bytes, user);
  EXPECT_TRUE(testenv::write_file(path, bytes));
  apifunctions client = apimanager::instance()->get_api_client();
  auto record = client.get_latest_file_infos(id, true).first;
  EXPECT_TRUE(record);
  // Without a record the test fails, yet the file's id is still returned.
  if (record) foldertrees::get_instance()->add_remote_file_to_lists(task_id, path, *record, &client);
  engine->mark_seen(task_id);
  return id;
}

EventManager* driver::start_manager() {
  return engine->start_manager([this](EventManager* em) {
    if (!opts.real_transfers)
      em->setTransferThreadFactory([this](QObject* parent) { return new testtransferthread(transfers, parent); });
  });
}

void driver::stop_manager() {
  // Lifted first, so that no scripted transfer is still held while the manager is dropped.
  transfers.set_hold(false);
  engine->stop_manager();
}

bool driver::enter_sync(int timeout_ms) {
  // A manager the test has already started is kept.
  if (!manager()) start_manager();
  return engine->enter_sync(timeout_ms);
}

}  // namespace enginedriver
