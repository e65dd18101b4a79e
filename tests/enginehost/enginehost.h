#pragma once
// The engine as the program runs it, without the program's windows: the connection to a
// platform address, the store's tasks, the event manager on an engine thread with its event
// loop, each task started as the program starts it (applicationinitialisation::start_task: its
// watcher, caches, first synchronisation or catch-up), and the presync that leads to Sync.
// The engine tests' driver and the engine's small program are both built on it.
//
// - The engine thread is a QThread running its event loop, as the GUI updater's thread does in
//   the program: the manager lives there, its timers fire there, the workers' `finished` slots
//   run there. on_engine() runs code there and waits for it. The watchers live on their own
//   thread (tasks/taskwatchers.h).
// - The store files are those of the process's XDG folders; the CA bundle setting names the
//   certificates the platform's is checked against.
// - The destructor stops the watchers and drops the manager on the engine thread, stops the
//   thread, and drops the engine's singletons (the overlay state store writes what it holds),
//   the connection and the store.
#include <QObject>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/eventmanager.h"
#include "taskstate.h"

namespace enginehost {

// Hands the lower libraries the services the program's composition root hands them (the
// platform's public configuration, the platform client's queries, the lock registry, the
// engine's folder trees, the platform connection, the task removal, the overlay state store,
// the diagnostic reports). The host's construction calls it; the test binaries built on the
// host call it once at their start too.
void hand_program_services();

struct address {
  std::string host = "127.0.0.1";
  int port = 443;
  std::string token;
  std::string ca_file;  // empty: the bundle setting is left as it is
};

// Lives on the engine thread and runs there the call the host hands it.
class enginecontext : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void run_pending();
  std::mutex mutex;  // the call passes under it, both ways
  const std::function<void()>* pending = nullptr;
};

class host {
 public:
  // Connects to the platform with the token and starts the engine thread (no manager yet).
  explicit host(const address& where);
  ~host();
  host(const host&) = delete;
  host& operator=(const host&) = delete;

  bool connected() const { return isConnected; }

  // Adds a task to the configuration (configure_task), its initial-sync row and the root rows
  // of its two trees (fully synchronised, foldertrees::make_task_root) to the store, and the
  // task to TaskManager as the start-up does (ready, phase 0, direction and done flag from the
  // tasksync row). A synchronised task has seen the feed up to its latest event, which its
  // first start stores as its processed event number, where it resumes. Its id.
  int add_task(const std::string& local_folder, qint64 remote_root, const std::string& priority = "none",
               bool initial_sync_done = true);
  // The task's row in the configuration alone (two ways, watcher automatic), as the settings
  // store a new task. Its id.
  int configure_task(const std::string& local_folder, qint64 remote_root);
  // The feed's latest event is one the last run of a synchronised task has seen (until its
  // first start): what a test recorded as synchronised is not news to the start.
  void mark_seen(int task_id);
  // The task config.db holds on that folder, handed to TaskManager as the start-up does, so that
  // a restart continues it; without one, a new task (add_task) whose first synchronisation is
  // still to come. Its id; 0 when the stored task names another remote root.
  int open_task(const std::string& local_folder, qint64 remote_root);
  // A folder row of the task's remote tree in folderscache.db.
  void add_remote_folder(int task_id, qint64 folder_id, qint64 parent_id, const std::string& name);
  // Builds the task's two trees again from folderscache.db, with their files, as the start-up
  // does.
  void load_trees(int task_id);

  // Creates the manager on the engine thread; `configure` runs there right after.
  EventManager* start_manager(const std::function<void(EventManager*)>& configure = {});
  EventManager* manager() const { return em; }
  // Stops the tasks' watchers and drops the manager on its thread; the store and the tasks stay.
  void stop_manager();

  // Starts one configured task as the start-up does (applicationinitialisation::start_task),
  // with the connection's client and account; true when it runs.
  bool start_task(int task_id);

  // Calls presync as the start-up's initialisation thread does: phase 2, then
  // processPresyncThread on the calling thread.
  void presync();
  bool wait_for_phase(EnginePhase phase, int timeout_ms = 20000);
  // The start-up's order: the store check (a store that cannot be read or written stops every
  // task, and the engine does not start), the manager, each task's start, the overlays of the
  // queued local events, presync; true once the engine is in Sync. False at once when the
  // start-up is stopped (applicationinitialisation::stop_startup), as the program's quit does.
  bool enter_sync(int timeout_ms = 60000);

  // Runs fn on the engine thread and waits for it.
  void on_engine(const std::function<void()>& fn);
  // What the engine holds of the task now (read on the engine thread).
  task_state state_of(int task_id);
  // Its pending work alone (read_task_pending).
  task_state pending_of(int task_id);
  QThread* engine_thread() const { return thread.get(); }

 private:
  bool isConnected = false;
  std::unique_ptr<QThread> thread;
  enginecontext* context = nullptr;
  // Hands a stored task to TaskManager (ready, phase 0, direction and done flag from its
  // tasksync row).
  void register_task(int id, const std::string& local_folder, qint64 remote_root);

  EventManager* em = nullptr;
  std::map<int, qint64> seen_at_add;  // task id -> the feed's latest event when it was added
};

}  // namespace enginehost
