#include "records/localevent.h"

#include <atomic>

namespace {
std::atomic<quint64> g_next_local_event_id{1};
}

LocalEvent::LocalEvent(quint8 origin_) : origin(origin_), id(g_next_local_event_id.fetch_add(1)) {}

void LocalEvent::setType(qint32 t) {
  type = t;
  maxAttempts = 10;
}
