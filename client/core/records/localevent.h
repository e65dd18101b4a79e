#pragma once
// The record of one change on the local side of a sync task. A plain value type, copied freely;
// copies keep the log identifier of the record they copy.
#include <QtGlobal>

#include <string>

// Who produced a local event.
enum LocalEventOrigin : quint8 {
  LocalOriginWatcher = 1,
  LocalOriginWatcherContent = 2,
  LocalOriginCacheComparison = 3,
  LocalOriginOwnChange = 4,
  LocalOriginShellCommand = 5,
  LocalOriginReserved = 6,  // no producer
  LocalOriginGenerated = 7,
};

// Kind of change.
enum LocalEventType : qint32 {
  LocalAdd = 0,
  LocalModify = 1,
  LocalDelete = 2,
  LocalMove = 3,
  LocalLock = 4,
  LocalUnlock = 5,
  LocalIgnoredAdd = 6,
  LocalIgnoredDelete = 7,
  LocalForcedAdd = 8,
  LocalUnknown = 9,
};

class LocalEvent {
 public:
  // A new record with the next log identifier of the process-wide counter (first value 1).
  explicit LocalEvent(quint8 origin);

  // Sets the type and puts maxAttempts back to 10.
  void setType(qint32 type);
  void setSource(std::string path) { source = std::move(path); }
  void setTaskId(qint32 id) { taskId = id; }

  quint8 origin;
  qint32 taskId = -1;
  quint64 id;
  std::string source;  // full local path; for a move, the old path
  qint32 type = LocalUnknown;
  qint32 maxAttempts = 10;
  qint32 attempts = 0;
};
