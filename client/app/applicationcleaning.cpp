#include "applicationcleaning.h"

#include "applicationinitialisation.h"
#include "fs/registryvalues.h"
#include "fs/shellnotifications.h"
#include "initthread.h"
#include "locks/lockregistry.h"
#include "runtime/applogger.h"

namespace {
// The start-up's longest step is one platform request in flight.
constexpr int kStartupEndWaitMs = 30000;
}  // namespace

void ApplicationCleaning::OnQuit() {
  registry_delete_port();
  registry_delete_states();
  // No engine thread may run under the exit clean-up (the TLS library's and the statics'):
  // the start-up ends first, so that it starts nothing more, then the engine's threads.
  applicationinitialisation::stop_startup();
  if (!InitThread::waitUntilResting(kStartupEndWaitMs))
    log_warning("[APP] L'initialisation ne s'est pas terminee avant la fermeture");
  applicationinitialisation::stop_engine_threads();
  lockregistry::get_instance()->release_all();
  refresh_explorer_associations();
  applicationinitialisation::close_store_for_exit();
}
