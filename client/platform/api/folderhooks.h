#pragma once
// Installs the hooks through which the file layer asks the platform about folders and files
// (client/core/fs/fshooks.h). Each call works on a fresh copy of the client that `current`
// hands out, so the hooks may run on any thread.
#include <functional>

#include "api/apifunctions.h"

namespace folder_hooks {

void install(std::function<apifunctions()> current);
// Leaves the hooks empty again.
void remove();

}  // namespace folder_hooks
