#include "initthread.h"

#include <QCoreApplication>

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/transferstop.h"
#include "applicationinitialisation.h"
#include "diagnosticreport.h"
#include "events/handover.h"
#include "runtime/applogger.h"
#include "runtime/modeflags.h"
#include "runtime/translations.h"
#include "services/helperruns.h"
#include "shellextensions.h"
#include "tasks/taskstart.h"
#include "store/configuration.h"
#include "store/configurationmanager.h"
#include "tcpserver.h"
#include "updatecheck.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
// Whether the start-up is running, and its end's signal. A condition variable rather than a
// timed mutex: the race checker cannot see a timed mutex's timed lock, and then reports every
// hand-over the wait orders as a race.
struct resting_state {
  std::mutex m;
  std::condition_variable rested;
  bool working = false;
};
// Never destroyed: the exit's static clean-up may run while a thread the hub gave up waiting for
// is still in its start-up.
resting_state& resting() {
  static resting_state* s = new resting_state;
  return *s;
}

// Marks the thread's start-up work as running until `unlock` (before its event loop) or the
// scope's end, however it ends.
struct working_scope {
  working_scope() {
    std::lock_guard<std::mutex> g(resting().m);
    resting().working = true;
  }
  ~working_scope() { unlock(); }
  void unlock() {
    {
      std::lock_guard<std::mutex> g(resting().m);
      resting().working = false;
    }
    resting().rested.notify_all();
  }
};
}  // namespace

void offerShellExtensionUpdate(UserDialogs& dialogs) {
  // An information with OK and Cancel; only OK completes the update.
  // The answer comes on the GUI thread; the run goes to the helper service's job.
  dialogs.showMessage(0, 3, QString::fromStdString(get_message("CV_GUI_UPDATE_HELPER")), QString(), [](int result) {
    if (result == 1) programHelperRuns().finalizeUpdate(QCoreApplication::instance(), [](bool) {});
  });
}

bool InitThread::waitUntilResting(int ms) {
  std::unique_lock<std::mutex> lock(resting().m);
  return resting().rested.wait_for(lock, std::chrono::milliseconds(ms), [] { return !resting().working; });
}

void InitThread::run() {
  namespace init = applicationinitialisation;
  // Declared first, so it marks the very end of the thread's work for whoever waits for it.
  struct run_end {
    const InitThread* thread;
    ~run_end() { handover::send(thread); }
  } end{this};
  working_scope busy;
  // A quit during the start-up ends its platform requests, as it ends its waits.
  transferstop::set_thread_stop_flag(&init::startup_stop_flag());
  init::create_singletons(gui);
  const configuration config = configurationmanager::getInstance()->getConfiguration();

  if (config.acceptReports && !diagnosticreport::list_dump_files().empty())
    diagnosticreport::send_logs(true, "crash", std::string());

  if (isShellExtensionOsSupported() && !modes::disconnect_mode() && check_for_update())
    return;  // an installer runs and the application quits

  bool install_signalled = false;
  if (config.helper && isShellExtensionOsSupported()) {
    registerShellExtensions(ShellExtensionInstaller::NavigationPaneStep);
    bool install_needed = false, update_needed = false;
    if (!checkShellExtensionsInstalled(install_needed, update_needed)) {
      applogger::instance()->log(get_message("CV2_HELPER_STATUS_ERROR"), 4, guilogging::LOG_ONLY);
    } else if (!overlayLibraryInstalled() || install_needed) {
      emit helperInstallationNeeded(true);
      install_signalled = true;
    } else if (update_needed || !areOverlaysRegistered()) {
      emit helperInstallationNeeded(false);
      install_signalled = true;
    }
  } else if (config.helper) {
    bool install_needed = false, update_needed = false;
    if (checkShellExtensionsInstalled(install_needed, update_needed) &&
        (!install_needed || update_needed))
      emit helperWrongOsUninstall();
    configurationmanager::getInstance()->setHelper(false, false);
    configurationmanager::getInstance()->save();
  } else {
    unregisterShellExtensions(ShellExtensionInstaller::NavigationPaneStep);
  }

  if (install_signalled || !isShellExtensionUpdateNeeded()) {
    emit noNeedUpdateDll();
  } else {
    offerShellExtensionUpdate(server.dialogs());
    emit needUpdateDll();
  }

  applogger::instance()->log(get_message("CV_GUI_INIT_MSG"), 2, guilogging::STATE_TEXT);
  bool report = true;
  if (!init::initialise(server, gui, report)) {
    if (report) applogger::instance()->log(get_message("CV_GUI_INIT_ERROR"), 4, guilogging::ERROR_TEXT);
    return;
  }
  applogger::instance()->log(get_message("CV_GUI_START_MSG"), 2, guilogging::STATE_TEXT);
  emit sendInitialisationDone();
  const std::string deleted = init::deleted_files_list();
  if (!deleted.empty()) emit deletedFileAfterInit(deleted);
  if (!modes::service_mode()) {
    apifunctions client = apimanager::instance()->get_api_client();
    std::string notices;
    if (client.get_platform_notices(notices) && !notices.empty()) {
      log_info("[NEWS] Actualites recuperees depuis la plateforme (" + std::to_string(notices.size()) + " octets)");
      emit platformNoticesReceived(QString::fromUtf8(notices.data(), static_cast<int>(notices.size())));
    }
  }
  busy.unlock();
  exec();
  // The loop ends at the hub's quit, sent once the quit's clean-up stopped the engine's threads;
  // Qt's quit orders that clean-up before the objects go here, out of the race checker's sight.
  handover::take(this);
  init::shutdown();
}
