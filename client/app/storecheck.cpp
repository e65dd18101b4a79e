/*
 * Lets the start go on when the store is usable; otherwise logs each task, takes it off the
 * registry and shows the user a single message.
 */
#include "storecheck.h"

#include <map>
#include <string>

#include "fs/appfolders.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "trees/taskmanager.h"

namespace applicationinitialisation {

bool stop_tasks_on_unusable_store() {
  if (cachemanager::getInstance()->usable()) return true;
  // The configured tasks (the program checks before it registers any) and the registered ones.
  std::map<int, std::string> tasks;
  for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks)
    tasks.emplace(t.id, t.local_folder);
  TaskManager* registry = TaskManager::getInstance();
  // emplace keeps the first entry of an id, so a task both configured and registered is logged and
  // removed once, under its configured folder.
  for (const synctask& t : registry->getTasks()) tasks.emplace(t.taskId, t.localFolder);
  // Walks the collected map, not the registry's own list, because removeTask works on that
  // registry.
  for (const auto& [id, folder] : tasks) {
    log_error("[SQL] Tache arretee, les bases de donnees ne peuvent pas etre lues ou modifiees. taid=" +
              std::to_string(id) + " fona=\"" + folder + "\"");
    registry->removeTask(id);
  }
  applogger::instance()->log(get_message("CV_GUI_DATABASE_FAILURE", config_folder()), 4, guilogging::ERROR_TEXT);
  return false;
}

}  // namespace applicationinitialisation
