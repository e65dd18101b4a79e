/*
 * Passes each engine notice to the notification hub and each grouped warning to the aggregator.
 */
#include "main/programnotices.h"

#include <QCoreApplication>

#include <cstdint>

#include "main/messageaggregator.h"
#include "main/notifications/notification.h"

void ProgramUserNotices::notify(const QString& title, const QString& text, const QString& icon) {
  if (QCoreApplication::instance()) Notification::post(title, text, icon);
}

void ProgramUserNotices::warnGrouped(int type, const QString& text) {
  // The type is cut to eight bits, so it must fit -128 to 127.
  if (QCoreApplication::instance()) MessageAggregator::post(static_cast<std::int8_t>(type), text);
}
