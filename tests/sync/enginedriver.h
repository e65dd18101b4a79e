#pragma once
// The headless engine driver: the engine as the program runs it, without the program.
//
//   enginedriver::driver d;                        // fresh store files, the platform test double,
//                                                  // the connection made with the double's account
//   auto root = d.model().add_folder(d.user_root(), "Sync", d.user_id());
//   int task = d.add_task("/home/u/Sync", root);   // config.db rows + TaskManager, as at start-up
//   EventManager* em = d.start_manager();          // created on the engine thread (its event loop)
//   d.presync();                                   // the start-up's call, from this thread
//   d.wait_for_phase(Sync);
//
// - The engine runs on an engine host (tests/enginehost): the manager, its timers, the workers'
//   `finished` slots on the engine thread; on_engine() runs code there.
// - The double runs as in the platform tests (its CA trusted through the CA-bundle setting),
//   with the account, feed, file and folder routes and one user, "ada"; the connection manager
//   is connected to it with that user's token, and the configuration holder holds the record.
// - The transfer pool is built from testtransferthread, whose runs `transfers` scripts; with
//   `real_transfers` the engine builds its own block transfer threads.
// - Options shorten the engine's timers and freeze its clocks for the time-window tests.
// The destructor stops the watchers, drops the manager on its thread, stops the thread and the
// double, and drops the engine's singletons, the connection and the store, so that a test may
// make a new driver.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accountroutes.h"
#include "enginehost.h"
#include "events/eventmanager.h"
#include "fakeplatform.h"
#include "testtransferthread.h"

namespace enginedriver {

struct options {
  int timer_divisor = 1;      // the engine's timers run this many times faster
  bool manual_clock = false;  // freeze the engine's clocks (engineclock::testing::advance)
  bool real_transfers = false;  // the engine's own transfer threads instead of scripted ones
};

class driver {
 public:
  explicit driver(options opts = {});
  ~driver();
  driver(const driver&) = delete;
  driver& operator=(const driver&) = delete;

  // Adds a task to the configuration, its initial-sync row and the root rows of its trees, and
  // the task to TaskManager as the start-up does (enginehost::host::add_task). Its id.
  int add_task(const std::string& local_folder, qint64 remote_root, const std::string& priority = "none",
               bool initial_sync_done = true) {
    return engine->add_task(local_folder, remote_root, priority, initial_sync_done);
  }
  // The task's row in the configuration alone (enginehost::host::configure_task). Its id.
  int configure_task(const std::string& local_folder, qint64 remote_root) {
    return engine->configure_task(local_folder, remote_root);
  }
  // A folder row of the task's remote tree in folderscache.db.
  void add_remote_folder(int task_id, qint64 folder_id, qint64 parent_id, const std::string& name) {
    engine->add_remote_folder(task_id, folder_id, parent_id, name);
  }

  // A folder of the task at `relative` ("a" or "a/b", its parent known): made on the double,
  // recorded in both trees with the sync type, and made on disk with its marker, as the last
  // run left it (its event is not news to the task's start). Its id.
  qint64 add_folder(int task_id, const std::string& relative, int sync_type = 7);
  // A file of the task at `relative` that the last run synchronised: made on the double in
  // `folder`, on disk with the same bytes, and in both trees and their caches (the trees must
  // be loaded), its event not news to the start. Its id.
  qint64 add_synced_file(int task_id, qint64 folder, const std::string& relative, const std::string& bytes);
  // What the platform published so far is not news to the task's start (enginehost::host).
  void mark_seen(int task_id) { engine->mark_seen(task_id); }
  // Builds the task's trees from the caches into the folder-tree registry (enter_sync does).
  void load_trees(int task_id) { engine->load_trees(task_id); }

  // Creates the manager on the engine thread, with the test transfer pool unless the options
  // ask for the real one.
  EventManager* start_manager();
  EventManager* manager() const { return engine->manager(); }
  // Stops the watchers and drops the manager on its thread (its queues with it); the store and
  // the tasks stay.
  void stop_manager();
  // Starts one task as the start-up does (enginehost::host::start_task).
  bool start_task(int task_id) { return engine->start_task(task_id); }
  // The start-up's order: the store check, the manager (with the test transfer pool), each
  // task's start, presync; true once the engine is in Sync.
  bool enter_sync(int timeout_ms = 60000);

  // Calls presync as the start-up's initialisation thread does: phase 2, then
  // processPresyncThread on the calling thread.
  void presync() { engine->presync(); }
  bool wait_for_phase(EnginePhase phase, int timeout_ms = 20000) { return engine->wait_for_phase(phase, timeout_ms); }

  // Runs fn on the engine thread and waits for it.
  void on_engine(const std::function<void()>& fn) { engine->on_engine(fn); }
  // What the engine holds of the task now: its pending work, its trees and their rows.
  enginehost::task_state state_of(int task_id) { return engine->state_of(task_id); }

  QThread* engine_thread() const { return engine->engine_thread(); }
  fakeplatform::server& platform() { return *server; }
  fakeplatform::platform_model& model() { return server->platform(); }
  fakeplatform::account_service& account_routes() { return accounts; }
  std::int64_t user_id() const { return user; }
  std::int64_t user_root() const { return root; }
  transferscript transfers;

 private:
  options opts;
  std::unique_ptr<fakeplatform::server> server;
  fakeplatform::account_service accounts;
  std::int64_t user = 0;
  std::int64_t root = 0;
  std::unique_ptr<enginehost::host> engine;
};

}  // namespace enginedriver
