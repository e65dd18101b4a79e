#pragma once
// The one place where the start-up starts a configured task (its watcher, event numbers,
// caches, listings, first synchronisation or catch-up).
#include <functional>
#include <string>

#include "store/configuration.h"

class apifunctions;
struct accountinfos;

namespace applicationinitialisation {

// True when the task runs. On false, `report` set: the user has not been told, the caller
// reports it and stops the start-up; cleared: the user was told, the caller drops the task.
bool start_configured_task(taskconfig& task, apifunctions& client, const accountinfos& account, bool secure_compare,
                           const std::function<void(bool)>& disconnected, bool& report);

// The desktop list of the files a first synchronisation deleted during the start-up; empty when
// none did.
std::string deleted_files_list_name();

}  // namespace applicationinitialisation
