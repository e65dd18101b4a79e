#include "taskstartcall.h"

#include "statemanager.h"

namespace applicationinitialisation {

bool start_configured_task(taskconfig& task, apifunctions&, const accountinfos&, bool, const std::function<void(bool)>&,
                           bool& report) {
  // Until the per-task start exists, a task is only registered with the overlay store.
  report = true;
  state_manager::instance()->addTask(task.id, task.local_folder);
  return true;
}

std::string deleted_files_list_name() { return std::string(); }

}  // namespace applicationinitialisation
