/*
 * Opens dialogs on request and reports at once whether there is a widget application to show them.
 * True means that the dialog was asked for, not that it was answered; the answer to a message
 * comes later through the callback, which a refused request never calls.
 */
#include "main/programdialogs.h"

#include <QApplication>

#include "main/messagecontroller.h"
#include "main/messagedialog.h"  // the controller's dialog, complete
#include "sharing/sharelinkemailcontroller.h"
#include "sharing/uploadlinkcontroller.h"

namespace {

// A plain QCoreApplication fails the cast too.
bool has_windows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

bool ProgramDialogs::showMessage(int type, int buttons, const QString& text, const QString& details,
                                 std::function<void(int result)> finished) {
  if (!has_windows()) return false;
  // The controller lives on the GUI thread and goes once its dialog is answered.
  auto* controller = new MessageController(type, buttons, text, details);
  QObject::connect(controller, &MessageController::finished, controller, [controller, finished](int result) {
    if (finished) finished(result);
    // Deleted later, because this runs inside the controller's own signal.
    controller->deleteLater();
  });
  emit controller->display();
  return true;
}

bool ProgramDialogs::openShareLink(const QStringList& paths) {
  if (!has_windows()) return false;
  ShareLinkEmailController::open(paths);
  return true;
}

bool ProgramDialogs::openUploadLink(const QString& folder) {
  if (!has_windows()) return false;
  UploadLinkController::open(folder);
  return true;
}
