// The hub's side of the file-manager helper: the questions of its installation and update and
// their results; the runs themselves are the helper service's, off the GUI thread. The update
// toast and its click.
#include <QPointer>

#include "main/corvanemainwindow.h"
#include "main/corvanenotification.h"
#include "main/messagedialog.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "services/helperruns.h"
#include "widgets/windowfocuslistener.h"

namespace {

void logPlain(const std::string& text, int level = 2) { applogger::instance()->log(text, level, 0); }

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
    // The text names the button that starts the installation by its label.
    const std::string question = get_message(
        install ? "CV_GUI_HELPER_INSTALLATION_NEEDED" : "CV_GUI_HELPER_UPDATE_NEEDED", get_message("MSGBOX_OK"));
    logPlain(question);
    if (runHelperDialog(MessageDialog::Info, MessageDialog::Ok | MessageDialog::Cancel,
                        QString::fromStdString(question)) == 0) {
      if (install) helperRuns.storeSwitch(false, this, [] {});
      return;
    }
    // The result's box comes after the run, in its turn among the boxes.
    helperRuns.installOrUpdate(install, this, [this](bool ok) {
      const std::string result = get_message(ok ? "CV_GUI_HELPER_INSTALLATION_OK" : "CV_GUI_HELPER_INSTALLATION_ERROR");
      logPlain(result, ok ? 2 : 4);
      runBox([this, ok, result] {
        runHelperDialog(ok ? MessageDialog::Info : MessageDialog::Error, MessageDialog::Ok,
                        QString::fromStdString(result));
      });
    });
  });
}

void CorvaneMainWindow::helperWrongOsUninstall() {
  runBox([this] {
    runHelperDialog(MessageDialog::Alert, MessageDialog::Ok,
                    translate_key(QStringLiteral("CV_GUI_HELPER_OS_NOT_SUPPORTED2")));
    helperRuns.unregisterAll(this, [](bool) {});
  });
}

void CorvaneMainWindow::showNotificationUpdateDllNeeded() {
  auto* toast = new CorvaneNotification(get_message("CV_GUI_UPDATE_HELPER"), CorvaneNotification::HelperUpdate, 0);
  updateHelperNotification = toast;
  connect(toast, &CorvaneNotification::updateDllNotifClicked, this, &CorvaneMainWindow::updateDllSlot);
  queueToast(toast);
}

void CorvaneMainWindow::updateDllSlot() {
  // The toast goes at once; a failure comes back as a toast of its own once the run ends.
  if (updateHelperNotification) updateHelperNotification->startHideTimer(1000);
  helperRuns.finalizeUpdate(this, [this](bool ok) {
    if (!ok)
      queueToast(new CorvaneNotification(get_message("CV_GUI_UPDATE_HELPER_FAILED"), CorvaneNotification::FreeText, 0));
  });
}
