#pragma once
// Sync tasks added and removed while the program runs.
#include <string>

#include "api/accountinfos.h"
#include "store/configuration.h"
#include "tasks/taskstart.h"

class SyncTaskRemoval;

namespace applicationinitialisation {

// Starts a task the user just added (its task row stored): makes its task-sync row with the
// given direction, gives it the poller watcher type when five or more configured tasks watch
// natively or automatically, registers it with the task manager, starts it (a report flag of
// its own, no disconnection callback), logs the presync start and tells the GUI. A failed
// start is logged and, unless the user was told already, shown.
task_start_outcome add_sync_task(taskconfig task, apifunctions& client, const accountinfos& account,
                                 const std::string& direction);

// The status line of the presync the settings window starts for new tasks.
void log_presync_start();

// Takes a task out of every engine registry: its watcher first, then, once the engine holds
// no more work of it (logged every 30 s while it waits; at once for a task that is not
// configured), its configuration entry (with `persist`), trees, locks, folder hold and overlay
// states; the file manager redraws and the GUI hears of it.
void remove_sync_task(int task_id, const std::string& folder, bool persist);

// remove_sync_task as the store and the local server ask for it (runtime/taskremoval.h). For the
// process.
SyncTaskRemoval& task_removal_service();

}  // namespace applicationinitialisation
