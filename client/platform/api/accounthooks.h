#pragma once
// Installs the hooks through which the lower libraries ask the platform for the quotas (the
// sync-error notices) and download the account's picture (the user icon), each call on a
// fresh copy of the client that `current` hands out, so the hooks may run on any thread.
#include <functional>

#include "api/apifunctions.h"

namespace account_hooks {

void install(std::function<apifunctions()> current);
// Leaves the hooks empty again.
void remove();

}  // namespace account_hooks
