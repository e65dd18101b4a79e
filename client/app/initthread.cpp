#include "initthread.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "applicationinitialisation.h"
#include "diagnosticreport.h"
#include "runtime/applogger.h"
#include "runtime/modeflags.h"
#include "runtime/translations.h"
#include "serverservices.h"
#include "shellextensions.h"
#include "tasks/taskstart.h"
#include "store/configuration.h"
#include "store/configurationmanager.h"
#include "updatecheck.h"

#include <chrono>
#include <mutex>

namespace {
// Held by the thread while it does its start-up work, released before its event loop.
std::timed_mutex& working() {
  static std::timed_mutex m;
  return m;
}
}  // namespace

void offerShellExtensionUpdate() {
  const auto show = server_services::current().showMessage;
  if (!show) return;
  // An information with OK and Cancel; only OK completes the update.
  show(0, 3, QString::fromStdString(get_message("CV_GUI_UPDATE_HELPER")), QString(), [](int result) {
    if (result == 1) finalizeShellExtensionUpdate();
  });
}

bool InitThread::waitUntilResting(int ms) {
  std::unique_lock<std::timed_mutex> lock(working(), std::defer_lock);
  return lock.try_lock_for(std::chrono::milliseconds(ms));
}

void InitThread::run() {
  namespace init = applicationinitialisation;
  std::unique_lock<std::timed_mutex> busy(working());
  init::create_singletons();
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
    offerShellExtensionUpdate();
    emit needUpdateDll();
  }

  applogger::instance()->log(get_message("CV_GUI_INIT_MSG"), 2, guilogging::STATE_TEXT);
  bool report = true;
  if (!init::initialise(report)) {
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
  init::shutdown();
}
