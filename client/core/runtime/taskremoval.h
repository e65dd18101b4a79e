#pragma once
// What the store and the local server ask of the application above them: removing a sync task
// at run time (watcher, trees, held folder, states), deleting it from the configuration when
// `persist` is set. The program's start-up hands the application's (task_removal::use); tests
// hand their own.
#include <string>

class SyncTaskRemoval {
 public:
  virtual ~SyncTaskRemoval() = default;
  virtual void removeSyncTask(int task_id, const std::string& folder, bool persist) = 0;
};

namespace task_removal {
// Handed once for the process; a missing one is refused (std::invalid_argument). Before it is
// handed, nothing is removed.
void use(SyncTaskRemoval* removal);
// Null before it is handed.
SyncTaskRemoval* handed();

void remove_sync_task(int task_id, const std::string& folder, bool persist);
}  // namespace task_removal
