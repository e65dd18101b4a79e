#pragma once
// The record that carries one change on the platform through the engine: an event of the
// platform's feed, one rebuilt from the event-number table, or one the engine makes itself.
// Held by value in lists and copied; a copy keeps the sequence number of its original.
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

class BaseFileInfo;
class FileInfoCustom;

// Who made a remote event (0 is used by one reader of the event-number table).
enum RemoteEventOrigin : quint8 {
  RemoteOriginUnknown = 0,
  RemoteOriginGenerated = 1,
  RemoteOriginSyncChange = 2,
  RemoteOriginPlatform = 3,
  RemoteOriginInitialSync = 4,
  RemoteOriginCacheComparison = 5,
};

// Event types. 0 to 2, 9, 10, 13, 14 and 30 are never produced.
enum RemoteEventType : quint32 {
  RemoteAddFile = 3,
  RemoteModFile = 4,
  RemoteDelFile = 5,
  RemoteAddDir = 6,
  RemoteModDir = 7,
  RemoteDelDir = 8,
  RemoteLock = 11,
  RemoteUnlock = 12,
  RemoteReport = 15,
  RemoteAddRights = 16,
  RemoteModRights = 17,
  RemoteDelRights = 18,
  RemoteDelUser = 19,
  RemoteDelUserContent = 20,
  RemoteModUser = 21,
  RemoteUploadRequest = 22,
  RemoteCleanRights = 23,
  RemoteResetRights = 24,
  RemoteReinit = 25,
  RemoteFullReinit = 26,
  RemoteFolderPartialSync = 27,
  RemotePartialSync = 28,
  RemoteLocalPartialSync = 29,
  RemoteRestart = 31,
  RemotePause = 32,
  RemoteDelTempFiles = 33,
  RemoteNone = 34,
  RemoteSyncChange = 35,
  RemoteDatabaseCheck = 36,
};

// The `option` of control events.
enum RemoteEventOption : quint32 {
  RemoteOptionNone = 0,
  RemoteOptionReport = 1,        // report asked for by the platform
  RemoteOptionReinitBoth = 2,    // reinitialise both ways
  RemoteOptionReinitRemote = 3,  // from the remote side
  RemoteOptionReinitLocal = 4,   // from the local side
};

// Sub-modes of a partial synchronisation.
enum RemotePartialSyncMode : quint32 { PartialSyncRecursive = 5, PartialSyncNotRecursive = 6 };

class RemoteEventEntity : public QObject {
 public:
  // A new record: the next sequence number, the origin, type none, attempts 0 of 10.
  explicit RemoteEventEntity(quint8 origin);
  RemoteEventEntity(const RemoteEventEntity& other);
  RemoteEventEntity& operator=(const RemoteEventEntity& other);
  ~RemoteEventEntity() override = default;

  // Stores the type and sets the flags that go with it; a flag the type does not name keeps
  // its value. Every type gives the record 10 attempts again.
  void setType(quint32 type);
  // Sets the processed flag; a processed record has used up its attempts.
  void setCancelled(bool cancelled);
  // True while attempts <= maxAttempts: a record may be tried maxAttempts + 1 times.
  bool canRetry() const { return attempts <= maxAttempts; }
  // Not processed, no attempt made, not deferred.
  void resetAttempts();
  // Engine-made records (event id 0) are never deferred.
  void setDeferred(bool value);
  // Attaches file information (taken over), dropping what was attached before; copies of the
  // record share it, and it lives as long as the last of them.
  void setFileInfo(BaseFileInfo* info);
  // The attached information as a file record; null when none (or not a file record).
  FileInfoCustom* fileInfo() const;
  // The record, handed over: this entity keeps none.
  std::shared_ptr<FileInfoCustom> takeFileInfo();
  void setReplaceLocalCopy(bool value) { replaceLocalCopy = value; }
  void setConflictCopy(bool value) { conflictCopy = value; }
  void setLocalPath(std::string path) { localPath = std::move(path); }
  void setLocalParentPath(std::string path) { localParentPath = std::move(path); }
  void setShowInTransfers(bool value) { showInTransfers = value; }
  void setObjectId(qint64 id) { objectId = id; }
  void setParentId(qint64 id) { parentId = id; }
  void setTaskId(qint32 id) { taskId = id; }
  void setAuthor(const std::string& text) { author = text; }
  void setUrgent(bool flag) { urgent = flag; }
  void setReinit(bool flag) { reinit = flag; }
  // The retry date as "dd/MM/yyyy" (empty for an invalid date) and back; a malformed text
  // gives an invalid date.
  std::string dateText() const;
  void setDateText(std::string text);

  // "id=<origin prefix><id>[ change=<n>] type=<name> cible=<object> parent=<parent or ?>",
  // the line every log entry about the event uses.
  QString toLogText() const;
  // The log name of a type; empty for a type without one.
  static QString typeName(quint32 type);

  quint64 sequence;
  quint8 origin;
  qint64 eventId = 0;
  qint64 objectId = 0;
  qint64 parentId = 0;
  // processed; a transfer thread reads it while the engine's stop sets it
  std::atomic<bool> cancelled{false};
  std::string author;          // account id of the user who caused a platform event
  quint32 type = RemoteNone;
  quint32 option = 0;          // RemoteEventOption or RemotePartialSyncMode
  qint32 taskId = 0;
  bool urgent = false;         // goes to the head of the queues
  bool isFile = true;
  bool control = false;        // platform control order (report, upload request, rights clean-up)
  bool reinit = false;         // handled outside the per-object processing
  static constexpr qint32 kAttempts = 10;  // a record's attempts, until the retry list takes it
  qint32 attempts = 0;         // in memory, this run only
  qint32 maxAttempts = kAttempts;
  qint32 retryDays = 0;        // the stored attempt count
  QDateTime lastRetryDate;     // kept to the day
  quint64 changeId = 0;        // the selective-sync change that made the event
  qint32 resultCode = 0;       // outcome of the last handling (28 connection, 29 retry, 30 cache busy)
  bool forceDownload = false;  // handed unchanged to the block download
  quint64 sourceEventId = 0;   // platform event an engine-made event stands for
  // Closed, but its work goes on in an engine-made event whose end settles it in the store: a
  // stop before that end fetches it again.
  bool handedOver = false;
  bool fromFirstSync = false;  // made by the first-sync scan
  // Before the download, the local copy is replaced only when its content differs; the
  // event counts among the pending downloads until it is handled.
  bool replaceLocalCopy = false;
  std::string fileName;        // from the platform's file information
  std::string localPath;       // full local path: key of the transfer lists
  std::string localParentPath;
  bool inTransfer = false;     // held by a transfer thread
  bool cacheCorruptionReported = false;
  quint32 transferId = 0;      // entry in the transfers in progress
  bool showInTransfers = true;  // announced in the transfer list; its progress is timed
  bool conflictCopy = false;   // the download made for a read-only conflict
  bool deferred = false;       // parked in the retry list when it fails
  quint32 syntheticMark = 0;   // bit 0: made from a selective-sync change

 private:
  void copyFields(const RemoteEventEntity& other);
  std::shared_ptr<BaseFileInfo> fileInfo_;
};
