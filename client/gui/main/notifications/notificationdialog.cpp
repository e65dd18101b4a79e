/*
 * Shows queued notices one after another, in its own window or through the desktop's service. A
 * cycle starts when a queued notificationAdded reaches displayNotification, which takes
 * displaySlot and then grows, replaces or collapses. A shown notice keeps the slot until its time
 * is up, then the next is asked for; with none left, the collapse frees the slot and ends the
 * cycle. The mutex guards only the queues and displayAllowed, while the rest of the state belongs
 * to the GUI thread.
 */
#include "main/notifications/notificationdialog.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include "engineclock.h"
#include "main/notifications/desktopnotifier.h"
#include "main/notifications/simplenotificationwidget.h"

namespace {

QPropertyAnimation* animate(QObject* target, const QByteArray& property, const QVariant& from, const QVariant& to) {
  // It has no parent: callers start it with DeleteWhenStopped, which frees it.
  auto* animation = new QPropertyAnimation(target, property);
  animation->setDuration(engineclock::interval(NotificationDialog::kAnimationMs));
  animation->setStartValue(from);
  animation->setEndValue(to);
  return animation;
}

}  // namespace

NotificationDialog::NotificationDialog(QWidget* parent) : StyleSheetDialog(parent, {Qt::WA_DeleteOnClose}) {
  setWindowFlags(Qt::ToolTip);
  if (objectName().isEmpty()) setObjectName(QStringLiteral("NotificationDialog"));
  resize(400, 300);
  setWindowTitle(QStringLiteral("Dialog"));
  connect(this, &NotificationDialog::notificationAdded, this, &NotificationDialog::displayNotification,
          Qt::QueuedConnection);
}

NotificationDialog::~NotificationDialog() {
  // Notices still queued have no parent; the one on screen is the window's child and goes with it.
  for (QList<QWidget*>& queue : pendingByPriority) qDeleteAll(queue);
}

int NotificationDialog::pendingCount() const {
  QMutexLocker lock(&queueMutex);
  return pendingByPriority[0].size() + pendingByPriority[1].size() + pendingByPriority[2].size();
}

void NotificationDialog::addNotification(int priority, SimpleNotificationWidget* item) {
  bool allowed;
  {
    QMutexLocker lock(&queueMutex);
    // Appended under the same lock that reads the flag, so a notice held back here is found by the
    // signal enableDisplay sends later. Priorities are clamped: 7 joins queue 2, -1 queue 0.
    pendingByPriority[qBound(0, priority, 2)].append(item);
    allowed = displayAllowed;
  }
  if (allowed) emit notificationAdded();
}

void NotificationDialog::enableDisplay() {
  {
    QMutexLocker lock(&queueMutex);
    displayAllowed = true;
  }
  emit notificationAdded();
}

void NotificationDialog::disableDisplay() {
  QMutexLocker lock(&queueMutex);
  displayAllowed = false;
}

void NotificationDialog::displayNotification() {
  if (!displaySlot.tryAcquire()) return;  // the notice on screen drains the queue when it ends
  QWidget* next = nullptr;
  {
    QMutexLocker lock(&queueMutex);
    // Searched from queue 0 each time, so an urgent late notice overtakes: with two of priority 2
    // waiting, a new one of priority 0 is shown next.
    for (QList<QWidget*>& queue : pendingByPriority) {
      if (!queue.isEmpty()) {
        next = queue.takeFirst();
        break;
      }
    }
  }
  if (!next) {
    collapse();
  } else if (!currentItem) {
    // Looked up at each cycle's start: the desktop's service may start after the program, or end.
    desktop = DesktopNotifier::find();
    take(next);
    currentItem = next;
    grow();
  } else {
    take(next);
    replace(next);
  }
}

void NotificationDialog::take(QWidget* item) {
  item->setParent(this);
  // Polished first, so the style sheet's fonts count in the size.
  item->ensurePolished();
  item->adjustSize();
}

void NotificationDialog::handToDesktop(SimpleNotificationWidget* item) {
  // The id passed is 0 for a cycle's first notice and afterwards the last answer, so each notice
  // takes the former one's place.
  desktopId = desktop->notify(desktopId, item->titleText(), item->messageText(), item->picture(), kShowMs);
  QTimer::singleShot(engineclock::interval(kAnimationMs), this, &NotificationDialog::onNotificationDisplayed);
}

void NotificationDialog::grow() {
  if (desktop) {
    handToDesktop(static_cast<SimpleNotificationWidget*>(currentItem.data()));
    return;
  }
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const int w = area.width();
  const int h = area.height();
  const QSize s = currentItem->sizeHint();
  currentItem->move(0, 0);
  currentItem->resize(s);
  currentItem->show();
  // The bottom edge stays put while the top rises: on a 1920 by 1040 area a 364 by 144 notice goes
  // from y 1030, height 1, to y 886, height 144, at x 1546.
  QPropertyAnimation* animation = animate(this, "geometry", QRect(w - s.width() - 10, h - 10, s.width(), 1),
                                          QRect(w - s.width() - 10, h - 10 - s.height(), s.width(), s.height()));
  connect(animation, &QAbstractAnimation::finished, this, &NotificationDialog::onNotificationDisplayed);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  show();
}

void NotificationDialog::replace(QWidget* incoming) {
  QWidget* outgoing = currentItem;
  currentItem = incoming;
  if (desktop) {
    if (outgoing) outgoing->deleteLater();
    handToDesktop(static_cast<SimpleNotificationWidget*>(incoming));
    return;
  }
  const QSize s = incoming->sizeHint();
  const int incomingHeight = s.height();
  if (outgoing) {
    QPropertyAnimation* away = animate(outgoing, "pos", QPoint(0, 0), QPoint(0, incomingHeight));
    connect(away, &QAbstractAnimation::finished, outgoing, &QObject::deleteLater);
    away->start(QAbstractAnimation::DeleteWhenStopped);
    auto* fade = new QGraphicsOpacityEffect(outgoing);
    outgoing->setGraphicsEffect(fade);
    animate(fade, "opacity", 1.0, 0.0)->start(QAbstractAnimation::DeleteWhenStopped);
  }
  incoming->resize(s);
  incoming->show();
  animate(incoming, "pos", QPoint(0, -incomingHeight), QPoint(0, 0))->start(QAbstractAnimation::DeleteWhenStopped);
  const QRect g = geometry();
  // Keeps the bottom edge: a window at y 886, height 144, taking a notice 200 high ends at y 830.
  // Only this animation reports the step's end, so the timer starts once.
  QPropertyAnimation* window =
      animate(this, "geometry", g, QRect(g.x(), g.y() + g.height() - s.height(), s.width(), s.height()));
  connect(window, &QAbstractAnimation::finished, this, &NotificationDialog::onNotificationDisplayed);
  window->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotificationDialog::collapse() {
  if (desktop) {
    desktop->close(desktopId);
    desktopId = 0;
    QTimer::singleShot(engineclock::interval(kAnimationMs), this, &NotificationDialog::onWindowHidden);
    return;
  }
  const QRect g = geometry();
  QPropertyAnimation* animation = animate(this, "geometry", g, QRect(g.x(), g.y() + g.height(), g.width(), 0));
  connect(animation, &QAbstractAnimation::finished, this, &NotificationDialog::onWindowHidden);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotificationDialog::onNotificationDisplayed() {
  QTimer::singleShot(engineclock::interval(kShowMs), this, &NotificationDialog::hideNotification);
}

void NotificationDialog::hideNotification() {
  // Released first, because displayNotification must acquire the same slot to go on.
  displaySlot.release();
  displayNotification();
}

void NotificationDialog::onWindowHidden() {
  // Hidden, not closed: WA_DeleteOnClose would destroy the window.
  hide();
  if (currentItem) currentItem->deleteLater();
  // Cleared at once, since deleteLater leaves the pointer set until the event loop runs, and the
  // next cycle would take the replace path.
  currentItem = nullptr;
  displaySlot.release();
  // A notice queued while the window collapsed would otherwise wait for a later post.
  bool waiting;
  {
    QMutexLocker lock(&queueMutex);
    waiting = displayAllowed && !(pendingByPriority[0].isEmpty() && pendingByPriority[1].isEmpty() &&
                                  pendingByPriority[2].isEmpty());
  }
  if (waiting) emit notificationAdded();
}
