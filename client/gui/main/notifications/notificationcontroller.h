#pragma once
// Owns the notification window (its page) and hands it the notices and the display orders.
#include <QString>

#include "widgets/widgetcontroller.h"

class NotificationDialog;

class NotificationController : public WidgetController {
  Q_OBJECT

 public:
  NotificationController();

  void addPendingNotification(const QString& title, const QString& text, const QString& icon, int priority);
  void enableDisplay();
  void disableDisplay();

  NotificationDialog* dialog() const;
};
