/*
 * Carries a dialog request over to the GUI thread and the answer back, by signals alone. The
 * dialog is built on the first display; later ones only bring it to the front.
 */
#include "main/messagecontroller.h"

#include <QCoreApplication>

#include "main/messagedialog.h"

MessageController::MessageController(int type, int buttons, const QString& text, const QString& details)
    : type(static_cast<std::int8_t>(type)), buttons(buttons), text(text), details(details) {
  if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
  // The connection type is settled at each emit: direct on the GUI thread, queued from another.
  connect(this, &MessageController::display, this, &MessageController::displayDialog);
}

void MessageController::displayDialog() {
  // Shown once: the dialog deletes itself when it is answered.
  if (!displayed) {
    displayed = true;
    dialog = new MessageDialog(type, buttons, text);
    dialog->setDetails(details);
    connect(this, &QObject::destroyed, dialog.data(), &QObject::deleteLater);
    connect(dialog.data(), &QDialog::finished, this, &MessageController::finished);
  }
  // The QPointer turns null when the dialog is deleted, so a display after the answer does
  // nothing.
  if (!dialog) return;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}
