#pragma once
// The notification window: three queues by priority and one notice on screen at a time. The
// window grows out of the primary screen's bottom-right corner, keeps each notice 5 s, slides
// the next one in over it, and collapses after the last. Where the desktop has a notification
// service, the same cycle hands each notice to it instead and keeps the window hidden.
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>

#include <memory>

#include "widgets/stylesheetdialog.h"

class DesktopNotifier;
class SimpleNotificationWidget;

class NotificationDialog : public StyleSheetDialog {
  Q_OBJECT

 public:
  static constexpr int kAnimationMs = 200;
  static constexpr int kShowMs = 5000;

  explicit NotificationDialog(QWidget* parent = nullptr);
  ~NotificationDialog() override;

  // Queues the notice (0 first, 2 last) and starts a cycle unless the display is disabled.
  void addNotification(int priority, SimpleNotificationWidget* item);
  void enableDisplay();
  // Starts no new cycle; the notice on screen keeps its time and a running cycle goes on.
  void disableDisplay();

  QWidget* current() const { return currentItem; }
  int pendingCount() const;
  // Whether the running (or last) cycle hands its notices to the desktop's service.
  bool usesDesktopService() const { return desktop != nullptr; }

 signals:
  void notificationAdded();

 public slots:
  void displayNotification();
  void onNotificationDisplayed();
  void hideNotification();
  void onWindowHidden();

 private:
  void grow();
  void replace(QWidget* incoming);
  void collapse();
  void take(QWidget* item);
  // The desktop service's share of a step, then the step's end after the animation's time.
  void handToDesktop(SimpleNotificationWidget* item);

  QSemaphore displaySlot{1};
  mutable QMutex queueMutex;
  QList<QWidget*> pendingByPriority[3];
  QPointer<QWidget> currentItem;
  bool displayAllowed = true;
  std::unique_ptr<DesktopNotifier> desktop;
  quint32 desktopId = 0;
};
