#pragma once
// The headless engine driver: the engine as the program runs it, without the program.
//
//   enginedriver::driver d;                  // fresh store files, the platform test double
//   int task = d.add_task("/home/u/Sync", 100);   // config.db rows + TaskManager, as at start-up
//   EventManager* em = d.start_manager();    // created on the engine thread (its event loop)
//   d.presync();                             // the start-up's call, from this (initialisation) thread
//   d.wait_for_phase(Sync);
//
// - The engine thread is a QThread running its event loop, like the GUI updater's thread:
//   the manager lives there, its timers fire there and the workers' `finished` slots run
//   there. on_engine() runs code there and waits for it.
// - The transfer pool is built from testtransferthread until the real transfer threads exist;
//   `transfers` scripts their runs.
// - The double runs as in the platform tests (its CA trusted through the CA-bundle setting).
//   Until the connection manager can connect, the engine's connection state reads
//   "connected" (platformcalls); a test may install other answers.
// - Options shorten the engine's timers and freeze its clocks for the time-window tests.
// The destructor drops the manager on its thread, stops the thread and the double, and drops
// the engine's singletons and the store, so that each test starts clean.
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "eventmanager.h"
#include "fakeplatform.h"
#include "testtransferthread.h"

namespace enginedriver {

// Lives on the engine thread and runs there the call the driver hands it.
class enginecontext : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void run_pending();
  std::mutex mutex;  // the call passes under it, both ways
  const std::function<void()>* pending = nullptr;
};

struct options {
  int timer_divisor = 1;      // the engine's timers run this many times faster
  bool manual_clock = false;  // freeze the engine's clocks (engineclock::testing::advance)
  bool start_platform = true; // start the test double
};

class driver {
 public:
  explicit driver(options opts = {});
  ~driver();
  driver(const driver&) = delete;
  driver& operator=(const driver&) = delete;

  // Adds a task row and its initial-sync row to config.db and the task to TaskManager as the
  // start-up does (ready, phase 0, direction and done flag from the tasksync row). Its id.
  int add_task(const std::string& local_folder, qint64 remote_root, const std::string& priority = "none",
               bool initial_sync_done = true);
  // A folder row of the task's remote tree in folderscache.db.
  void add_remote_folder(int task_id, qint64 folder_id, qint64 parent_id, const std::string& name);

  // Creates the manager on the engine thread, with the test transfer pool.
  EventManager* start_manager();
  EventManager* manager() const { return em; }
  // Drops the manager on its thread (its queues with it); the store and the tasks stay.
  void stop_manager();

  // Calls presync as the start-up's initialisation thread does: phase 2, then
  // processPresyncThread on the calling thread.
  void presync();
  bool wait_for_phase(EnginePhase phase, int timeout_ms = 20000);

  // Runs fn on the engine thread and waits for it.
  void on_engine(const std::function<void()>& fn);

  QThread* engine_thread() const { return thread.get(); }
  fakeplatform::server* platform() const { return server.get(); }
  transferscript transfers;

 private:
  options opts;
  std::unique_ptr<QThread> thread;
  enginecontext* context = nullptr;
  std::unique_ptr<fakeplatform::server> server;
  EventManager* em = nullptr;
};

}  // namespace enginedriver
