#include "applicationcleaning.h"

#include "applicationinitialisation.h"
#include "fs/registryvalues.h"
#include "fs/shellnotifications.h"
#include "initthread.h"
#include "locks/lockregistry.h"
#include "oscompat/shellexecute.h"
#include "runtime/applogger.h"
#include "services/jobs.h"

namespace {
// The start-up's requests and the helper runs end within a second of the quit's ask; the
// bounds are for a machine under load.
constexpr int kStartupEndWaitMs = 30000;
constexpr int kJobsEndWaitMs = 10000;
}  // namespace

void ApplicationCleaning::OnQuit() {
  registry_delete_port();
  registry_delete_states();
  // No engine thread may run under the exit clean-up (the TLS library's and the statics'):
  // the start-up ends first, so that it starts nothing more, then the engine's threads.
  applicationinitialisation::stop_startup();
  // A helper program's run is killed, the windows' jobs end their platform calls.
  oscompat::end_waited_programs();
  if (!appjobs::drain(kJobsEndWaitMs)) log_warning("[APP] Des taches de fond ne se sont pas terminees avant la fermeture");
  if (!InitThread::waitUntilResting(kStartupEndWaitMs))
    log_warning("[APP] L'initialisation ne s'est pas terminee avant la fermeture");
  applicationinitialisation::stop_engine_threads();
  lockregistry::get_instance()->release_all();
  refresh_explorer_associations();
  applicationinitialisation::close_store_for_exit();
}
