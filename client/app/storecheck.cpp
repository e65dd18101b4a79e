#include "storecheck.h"

#include "fs/appfolders.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "trees/taskmanager.h"

namespace applicationinitialisation {

bool stop_tasks_on_unusable_store() {
  if (cachemanager::getInstance()->usable()) return true;
  TaskManager* tasks = TaskManager::getInstance();
  for (const synctask& t : tasks->getTasks()) {
    log_error("[SQL] Tache arretee, les bases de donnees ne peuvent pas etre lues ou modifiees. taid=" +
              std::to_string(t.taskId) + " fona=\"" + t.localFolder + "\"");
    tasks->removeTask(t.taskId);
  }
  applogger::instance()->log(get_message("CV_GUI_DATABASE_FAILURE", config_folder()), 4, guilogging::ERROR_TEXT);
  return false;
}

}  // namespace applicationinitialisation
