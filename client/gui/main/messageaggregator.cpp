/*
 * Collects texts per kind under a mutex and shows them once the kind has been quiet for the
 * grouping time. A post stores its text, moves the kind's due time and arms a timer on the GUI
 * thread; the timer's handler shows what is due and rearms for what is not. With posts at 0 and 60
 * ms, the timer firing at 100 finds the kind due at 160 and leaves it for a later one.
 */
#include "main/messageaggregator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QTimer>

#include <iterator>

#include "main/messagedialog.h"
#include "runtime/translations.h"

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The singular and plural keys of each kind.
struct KindTexts {
  const char* one;
  const char* several;
};
// Indexed by kind, so the order of the rows is part of the meaning of a posted number.
const KindTexts kKinds[] = {
    {"WARNING_INVALID_LOCAL_FOLDER_MOVE", "WARNING_INVALID_LOCAL_FOLDER_MOVES"},
    {"WARNING_FOLDER_MOVE_FORBIDDEN_BY_SERVER", "WARNING_FOLDER_MOVES_FORBIDDEN_BY_SERVER"},
};

}  // namespace

MessageAggregator::MessageAggregator() {
  if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
}

MessageAggregator* MessageAggregator::instance() {
  // Made once, whichever thread posts first.
  static MessageAggregator* aggregator = new MessageAggregator();
  return aggregator;
}

void MessageAggregator::post(std::int8_t kind, const QString& text) { instance()->addMessage(kind, text); }

void MessageAggregator::addMessage(std::int8_t kind, const QString& text) {
  {
    QMutexLocker lock(&mutex);
    Entry& entry = entries[kind];
    // Each post pushes the whole kind back, so a steady stream of posts delays the alert until it
    // pauses.
    entry.dueAt = nowMs() + kGroupingMs;
    entry.texts.append(text);
  }
  armTimer(kGroupingMs);
}

void MessageAggregator::armTimer(int ms) {
  // Every post arms its own timer on the GUI thread; the one that finds its kind due shows it.
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  if (QCoreApplication* app = QCoreApplication::instance()) timer->moveToThread(app->thread());
  connect(timer, &QTimer::timeout, timer, [this, timer] {
    displayMessage();
    timer->deleteLater();
  }, Qt::DirectConnection);
  // A timer can only be started from its own thread, so the start is queued there rather than
  // called directly.
  QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection, Q_ARG(int, ms));
}

void MessageAggregator::displayMessage() {
  QMutexLocker lock(&mutex);
  const qint64 now = nowMs();
  qint64 nextDue = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    Entry& entry = it.value();
    if (entry.texts.isEmpty()) continue;
    if (now < entry.dueAt) {
      // A timer that fired a little early must not leave the last texts waiting for a post
      // that may never come.
      if (nextDue == 0 || entry.dueAt < nextDue) nextDue = entry.dueAt;
      continue;
    }
    const int kind = it.key();
    // Texts of a kind without a row in the table are dropped without an alert.
    if (kind >= 0 && kind < int(std::size(kKinds))) {
      const QString text = entry.texts.size() == 1
                               ? translate_key(QLatin1String(kKinds[kind].one)).replace(QLatin1String("%1"), entry.texts.first())
                               : translate_key(QLatin1String(kKinds[kind].several))
                                     .replace(QLatin1String("%1"), entry.texts.join(QLatin1Char('\n')));
      auto* dialog = new MessageDialog(MessageDialog::Alert, MessageDialog::Ok, text);
      dialog->setDetails(entry.texts.join(QLatin1Char('\n')));
      dialog->setModal(true);
      // show() returns at once. An exec() here would run an event loop with the mutex held, and
      // the next post or timer on this thread would block on it.
      dialog->show();
      dialog->raise();
      dialog->activateWindow();
    }
    entry.texts.clear();
  }
  // The extra millisecond makes up for early firing: due at 1000 and now 997 gives a wait of 4.
  if (nextDue != 0) armTimer(int(nextDue - now) + 1);
}
