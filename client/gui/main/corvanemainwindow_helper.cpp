// The hub's side of the file-manager helper: the questions of its installation and update, the
// installer's runs, the stored switch and the results; the update toast and its click.
#include <QPointer>

#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "main/corvanemainwindow.h"
#include "main/corvanenotification.h"
#include "main/messagedialog.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "shellextensions.h"
#include "store/configurationmanager.h"
#include "widgets/windowfocuslistener.h"

namespace {

void logPlain(const std::string& text, int level = 2) { applogger::instance()->log(text, level, 0); }

// The extension libraries an installation moves from the pending folder into Bin, in order.
const char* const kHelperLibraries[] = {"/QueltContextMenu.dll", "/QueltContextMenu64.dll", "/QueltOverlays.dll",
                                        "/QueltOverlays64.dll",  "/QueltCopyHook.dll",      "/QueltCopyHook64.dll"};

// Every flag of a registration or unregistration run.
constexpr int kAllSteps = 15;

void storeHelper(bool on) {
  configurationmanager* settings = configurationmanager::getInstance();
  settings->setHelper(on, false);
  settings->save();
}

}  // namespace

int CorvaneMainWindow::runHelperDialog(int type, int buttons, const QString& text) {
  QPointer<MessageDialog> dialog = new MessageDialog(type, buttons, text);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setTitle(translate_key(QStringLiteral("CV_GUI_HELPER_TITLE")));
  const bool listening = windowfocuslistener::stop();
  const int result = dialog->exec();
  if (listening) windowfocuslistener::start();
  delete dialog.data();
  return result;
}

void CorvaneMainWindow::helperInstallationNeeded(bool install) {
  runBox([this, install] {
    const std::string question =
        get_message(install ? "CV_GUI_HELPER_INSTALLATION_NEEDED" : "CV_GUI_HELPER_UPDATE_NEEDED");
    logPlain(question);
    if (runHelperDialog(MessageDialog::Info, MessageDialog::Ok | MessageDialog::Cancel,
                        QString::fromStdString(question)) == 0) {
      if (install) storeHelper(false);
      return;
    }
    if (install) {
      const std::string folder = installFolder();
      const std::string pending = folder + "Bin/dllexplorer";
      const std::string bin = folder + "Bin";
      logPlain("[DLL] Path : " + pending);
      if (genericfilesystem::exists(pending)) {
        logPlain("[DLL] Copie les DLL apres validation de l'installation de l'utilitaire");
        for (const char* name : kHelperLibraries) {
          unsigned error = 0;
          genericfilesystem::move(pending + name, bin + name, error);  // a failed move is not reported
        }
      } else {
        logPlain("[DLL] Le path dllexplorer n'existe pas. Impossible de copier les DLL avant l'installation de "
                 "l'utilitaire");
      }
    } else if (!areOverlaysRegistered()) {
      logPlain("[DLL] Enregistrement COM obsolete (migration) : enregistrement force des DLL QueltDadaz");
      registerShellExtensions(kAllSteps);
    }
    const bool ok = installShellExtensions(install);
    const std::string result = get_message(ok ? "CV_GUI_HELPER_INSTALLATION_OK" : "CV_GUI_HELPER_INSTALLATION_ERROR");
    logPlain(result, ok ? 2 : 4);
    // Stored on whatever the result: the next start then checks and tries again.
    if (install) storeHelper(true);
    runHelperDialog(ok ? MessageDialog::Info : MessageDialog::Error, MessageDialog::Ok, QString::fromStdString(result));
  });
}

void CorvaneMainWindow::helperWrongOsUninstall() {
  runBox([this] {
    runHelperDialog(MessageDialog::Alert, MessageDialog::Ok,
                    translate_key(QStringLiteral("CV_GUI_HELPER_OS_NOT_SUPPORTED2")));
    unregisterShellExtensions(kAllSteps);
  });
}

void CorvaneMainWindow::showNotificationUpdateDllNeeded() {
  auto* toast = new CorvaneNotification(get_message("CV_GUI_UPDATE_HELPER"), CorvaneNotification::HelperUpdate, 0);
  updateHelperNotification = toast;
  connect(toast, &CorvaneNotification::updateDllNotifClicked, this, &CorvaneMainWindow::updateDllSlot);
  queueToast(toast);
}

void CorvaneMainWindow::updateDllSlot() {
  const bool ok = finalizeShellExtensionUpdate();
  if (updateHelperNotification) updateHelperNotification->startHideTimer(1000);
  if (!ok)
    queueToast(new CorvaneNotification(get_message("CV_GUI_UPDATE_HELPER_FAILED"), CorvaneNotification::FreeText, 0));
}
