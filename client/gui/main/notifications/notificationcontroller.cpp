/*
 * Passes notices and display orders on to the notification window, which does the queueing and
 * showing. Each call first checks that the window is still there and otherwise logs an error and
 * drops the order.
 */
#include "main/notifications/notificationcontroller.h"

#include "main/notifications/notificationdialog.h"
#include "main/notifications/simplenotificationwidget.h"
#include "runtime/applogger.h"

NotificationController::NotificationController() : WidgetController(new NotificationDialog(nullptr)) {}

// The cast holds because the constructor hands the base class a NotificationDialog.
NotificationDialog* NotificationController::dialog() const { return static_cast<NotificationDialog*>(widget()); }

void NotificationController::addPendingNotification(const QString& title, const QString& text, const QString& icon,
                                                    int priority) {
  NotificationDialog* window = dialog();
  if (!window) {
    log_error("[NTF] impossible d'ajouter des notifications : widget manquant");
    return;
  }
  // Built only after the check, as the widget has no parent until the window takes it.
  window->addNotification(priority, new SimpleNotificationWidget(title, text, icon));
}

void NotificationController::enableDisplay() {
  NotificationDialog* window = dialog();
  if (!window) {
    log_error("[NTF] impossible d'afficher les notifications : widget manquant");
    return;
  }
  window->enableDisplay();
}

void NotificationController::disableDisplay() {
  NotificationDialog* window = dialog();
  if (!window) {
    log_error("[NTF] impossible de cacher les notifications : widget manquant");
    return;
  }
  window->disableDisplay();
}
