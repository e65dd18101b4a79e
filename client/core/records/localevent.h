#pragma once
// The record of one change on the local side of a sync task. A plain value type, copied freely;
// copies keep the log identifier of the record they copy. The queues and threads share one
// record through QSharedPointer.
#include <QString>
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
  // Puts maxAttempts back to 10; takes the type only when it is add, modify or delete.
  void setTypeKeepBase(qint32 type);
  void setSource(std::string path) { source = std::move(path); }
  void setDestination(std::string path) { destination = std::move(path); }
  void setTaskId(qint32 value) { taskId = value; }
  void setParentId(qint64 value) { parentId = value; }
  void setId(quint64 value) { id = value; }
  void setTreated(bool value) { treated = value; }
  void setUserRequested(bool value) { userRequested = value; }
  // The event will not be tried again.
  void markExhausted();
  bool canRetry() const { return attempts < maxAttempts; }
  // Treated cleared and attempts back to 0, for events loaded again.
  void resetState();

  // Whether this change may have changed what stands at `path`: its source or destination is
  // the path or a folder above it.
  bool reaches(const std::string& path) const;

  // type=<name> id=<prefix><id> parent=<parent or ?> source="<path>"[ dest="<path>"]
  QString toString() const;
  // The name of a type as the text shows it (the folder form when isFile is clear).
  static QString typeName(qint32 type, bool isFile);
  static const char* originPrefix(quint8 origin);

  quint8 origin;
  qint32 taskId = -1;
  quint64 id;                      // log identifier
  bool treated = false;            // settled: not tried again
  std::string source;              // full local path; for a move, the old path
  std::string destination;         // for a move, the new path
  qint64 parentId = 0;             // platform id of the parent folder, 0 while unknown
  qint32 type = LocalUnknown;
  qint32 maxAttempts = 10;
  qint32 attempts = 0;
  bool userRequested = false;      // a lock or unlock the user asked for
  bool uploadConflictFlag = false; // handed unchanged to the upload's conflict test
  bool isFile = false;             // the path was an existing file when the event was made
  qint64 folderId = 0;             // platform id of the folder concerned, 0 while unknown
  bool inTransfer = false;         // held by a transfer thread
  bool fromScan = false;           // made by the first-sync scan
  qint64 timestamp = 0;            // when the change was seen, ms since the epoch; 0: not set
  qint32 transferId = 0;           // the queued transfer that announces the upload
};
