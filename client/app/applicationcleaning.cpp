#include "applicationcleaning.h"

#include "fs/registryvalues.h"
#include "fs/shellnotifications.h"
#include "locks/lockregistry.h"
#include "tasks/taskwatchers.h"

void ApplicationCleaning::OnQuit() {
  registry_delete_port();
  registry_delete_states();
  // The watchers' thread ends before the Qt application does.
  taskwatchers::shutdown();
  lockregistry::get_instance()->release_all();
  refresh_explorer_associations();
}
