#include "records/remoteevententity.h"

#include <atomic>

namespace {
std::atomic<quint64> g_next_sequence{0};
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");
}  // namespace

RemoteEventEntity::RemoteEventEntity(quint8 origin_)
    : QObject(nullptr), sequence(g_next_sequence.fetch_add(1)), origin(origin_) {}

RemoteEventEntity::RemoteEventEntity(const RemoteEventEntity& other) : QObject(nullptr) {
  copyFields(other);
}

RemoteEventEntity& RemoteEventEntity::operator=(const RemoteEventEntity& other) {
  if (this != &other) copyFields(other);
  return *this;
}

void RemoteEventEntity::copyFields(const RemoteEventEntity& o) {
  sequence = o.sequence;
  origin = o.origin;
  eventId = o.eventId;
  objectId = o.objectId;
  parentId = o.parentId;
  cancelled = o.cancelled;
  type = o.type;
  option = o.option;
  taskId = o.taskId;
  attempts = o.attempts;
  maxAttempts = o.maxAttempts;
  retryDays = o.retryDays;
  lastRetryDate = o.lastRetryDate;
}

void RemoteEventEntity::setCancelled(bool b) {
  cancelled = b;
  if (b) attempts = maxAttempts;
}

std::string RemoteEventEntity::dateText() const {
  if (!lastRetryDate.isValid()) return {};
  return lastRetryDate.toString(kDateFormat).toStdString();
}

void RemoteEventEntity::setDateText(std::string text) {
  const QDate day = QDate::fromString(QString::fromStdString(text), kDateFormat);
  lastRetryDate = day.isValid() ? QDateTime(day, QTime(0, 0)) : QDateTime();
}
