#include "applicationcleaning.h"

#include "fs/registryvalues.h"
#include "fs/shellnotifications.h"
#include "locks/lockregistry.h"

void ApplicationCleaning::OnQuit() {
  registry_delete_port();
  registry_delete_states();
  lockregistry::get_instance()->release_all();
  refresh_explorer_associations();
}
