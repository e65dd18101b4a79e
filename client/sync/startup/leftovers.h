#pragma once
// What an earlier run of the program left in a task folder when it was killed: the copies of
// its moves across file systems (".qd-move-<pid>-<name>", as large as the file each). The
// start-up removes them from each task folder before the engine moves anything there.
#include <string>

namespace leftovers {

// Removes them below the task's folder, with a line per item; how many went.
int remove_from_task_folder(int taskId, const std::string& folder);

}  // namespace leftovers
