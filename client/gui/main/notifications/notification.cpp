/*
 * Carries notices and display orders from any thread to the window's controller on the GUI thread.
 * The public calls emit signals of the single hub, and queued connections run the matching slots
 * in the hub's thread, where the controller is made with the first notice. The mutex guards the
 * blocker list, the flag and the controller pointer.
 */
#include "main/notifications/notification.h"

#include <QCoreApplication>
#include <QThread>

#include "main/notifications/notificationcontroller.h"

Notification::Notification() {
  if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
  // Queued, since addBlocker and removeBlocker emit while holding the mutex that the slots lock
  // again; a direct call would deadlock there.
  connect(this, &Notification::newNotification, this, &Notification::addPendingNotification, Qt::QueuedConnection);
  connect(this, &Notification::displayEnabled, this, &Notification::enableDisplay, Qt::QueuedConnection);
  connect(this, &Notification::displayDisabled, this, &Notification::disableDisplay, Qt::QueuedConnection);
}

Notification* Notification::instance() {
  // A function-local static is made once even when two threads ask first at the same time.
  static Notification* hub = new Notification();
  return hub;
}

void Notification::post(const QString& title, const QString& text, const QString& icon) {
  emit instance()->newNotification(title, text, icon, 2);
}

void Notification::addBlocker(QObject* blocker) {
  Notification* hub = instance();
  QMutexLocker lock(&hub->mutex);
  if (hub->blockers.isEmpty()) emit hub->displayDisabled();
  hub->blockers.append(blocker);
  // Direct, so that sender() still names the dying blocker, which is then only compared by
  // address, never used.
  connect(blocker, &QObject::destroyed, hub, &Notification::removeBlocker, Qt::DirectConnection);
}

void Notification::removeBlocker() {
  QMutexLocker lock(&mutex);
  QObject* gone = sender();
  if (!gone) return;
  blockers.removeOne(gone);
  if (blockers.isEmpty()) emit displayEnabled();
}

void Notification::addPendingNotification(const QString& title, const QString& text, const QString& icon,
                                          int priority) {
  QMutexLocker lock(&mutex);
  if (!controller) {
    controller = new NotificationController();
    // A disable order that came before the first notice found no controller, so its kept flag is
    // applied here.
    if (blocked) controller->disableDisplay();
  }
  controller->addPendingNotification(title, text, icon, priority);
}

void Notification::enableDisplay() {
  QMutexLocker lock(&mutex);
  blocked = false;
  if (controller) controller->enableDisplay();
}

void Notification::disableDisplay() {
  QMutexLocker lock(&mutex);
  blocked = true;
  if (controller) controller->disableDisplay();
}

bool Notification::displayBlocked() const {
  QMutexLocker lock(&mutex);
  return blocked;
}

int Notification::blockerCount() const {
  QMutexLocker lock(&mutex);
  return blockers.size();
}

NotificationController* Notification::notificationController() const {
  QMutexLocker lock(&mutex);
  return controller;
}
