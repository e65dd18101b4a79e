#pragma once
// Short desktop notices: any thread posts one; they queue on the GUI thread and show one at a
// time, for 5 s each, by priority then arrival. While an object registered as a blocker lives
// (an open main menu), no new display cycle starts; the last blocker's end releases the queue.
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class NotificationController;

class Notification : public QObject {
  Q_OBJECT

 public:
  // Made once, whichever thread asks first, and moved to the application's thread.
  static Notification* instance();

  // A notice of the last priority (2); an empty icon path keeps the product logo. Any thread.
  static void post(const QString& title, const QString& text, const QString& icon = QString());
  // Registers an object whose life blocks the display (GUI thread).
  static void addBlocker(QObject* blocker);

  // Whether the last order that reached the GUI thread was to hold the display back.
  bool displayBlocked() const;
  int blockerCount() const;
  // The window's controller, null before the first notice.
  NotificationController* notificationController() const;

 signals:
  void displayEnabled();
  void displayDisabled();
  void newNotification(const QString& title, const QString& text, const QString& icon, int priority);

 public slots:
  void enableDisplay();
  void disableDisplay();
  void addPendingNotification(const QString& title, const QString& text, const QString& icon, int priority);
  void removeBlocker();

 private:
  Notification();

  mutable QMutex mutex;
  NotificationController* controller = nullptr;
  bool blocked = false;
  QList<QObject*> blockers;
};
