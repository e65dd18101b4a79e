#pragma once
// The folder watchers of the sync tasks live on one thread of their own, which runs an event
// loop for as long as the program: a watcher hands its changes on from the thread that made
// it, so it must be made, stopped and freed there, whichever thread starts or removes a task
// (the initialisation, a settings window, the local server).
#include <string>

namespace taskwatchers {

// Starts the task's watcher (replacing one it had); false when the folder cannot be watched.
bool start(int task_id, const std::string& folder);
// Stops and frees the task's watcher; nothing when it has none.
void stop(int task_id);
// Stops every watcher, frees the registry and ends the thread (at exit).
void shutdown();

}  // namespace taskwatchers
