#pragma once
// What the remote event handlers share: the event worker's path-lock owner, their result codes
// and log texts filled with the event.
#include <QString>

#include "records/remoteevententity.h"
#include "runtime/applogger.h"

namespace remotehandling {

constexpr int kEventWorkerKey = 2;  // path-lock owner of the event worker

// Result codes of the remote handlers.
enum : qint32 {
  kNoTask = 1,
  kMissing = 2,
  kForbidden = 3,
  kPathTooLong = 4,
  kBadLocalName = 5,
  kOutsideTrees = 7,
  kGone = 8,
  kTreesFailed = 18,
  kLockKept = 20,
  kCacheCorrupted = 24,
  kLocalRemovalFailed = 25,
  kConnection = 28,
  kUnfinished = 31,
};

// The text with "%0" replaced by the event's log text.
inline QString with_event(const char* text, const RemoteEventEntity& e) {
  return QString::fromUtf8(text).replace(QStringLiteral("%0"), e.toLogText());
}
inline void warn_event(const char* text, const RemoteEventEntity& e) { log_warning(with_event(text, e)); }
inline void error_event(const char* text, const RemoteEventEntity& e) { log_error(with_event(text, e)); }

}  // namespace remotehandling
