#pragma once
// The desktop notifications' process-wide hub, so far only its blockers: while at least one
// registered object lives (an open main menu), the display of notifications is off.
#include <QList>
#include <QMutex>
#include <QObject>

class Notification : public QObject {
  Q_OBJECT

 public:
  // Created once, on first use, and moved to the application's thread.
  static Notification* instance();

  // Registers an object whose life blocks the display (GUI thread).
  static void addBlocker(QObject* blocker);

  // Whether the last order that reached the GUI thread was to hold the display back.
  bool displayBlocked() const;
  int blockerCount() const;

 signals:
  void displayEnabled();
  void displayDisabled();

 public slots:
  void enableDisplay();
  void disableDisplay();
  void removeBlocker();

 private:
  Notification();

  mutable QMutex mutex;
  bool blocked = false;
  QList<QObject*> blockers;
};
