#pragma once
// The record that carries one change on the platform through the engine: an event of the
// platform's feed, one rebuilt from the event-number table, or one the engine makes itself.
// Held by value in lists and copied; a copy keeps the sequence number of its original.
#include <QDateTime>
#include <QObject>

#include <string>

// Who made a remote event (0 is used by one reader of the event-number table).
enum RemoteEventOrigin : quint8 {
  RemoteOriginUnknown = 0,
  RemoteOriginGenerated = 1,
  RemoteOriginSyncChange = 2,
  RemoteOriginPlatform = 3,
  RemoteOriginInitialSync = 4,
  RemoteOriginCacheComparison = 5,
};

// The event types the lower libraries name.
enum RemoteEventType : quint32 {
  RemoteAddFile = 3,
  RemoteFolderPartialSync = 27,
  RemoteNone = 34,
  RemoteSyncChange = 35,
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

  // Sets the processed flag; a processed record has used up its attempts.
  void setCancelled(bool cancelled);
  // The retry date as "dd/MM/yyyy" (empty for an invalid date) and back; a malformed text
  // gives an invalid date.
  std::string dateText() const;
  void setDateText(std::string text);

  quint64 sequence;
  quint8 origin;
  qint64 eventId = 0;
  qint64 objectId = 0;
  qint64 parentId = 0;
  bool cancelled = false;      // processed
  quint32 type = RemoteNone;
  quint32 option = 0;          // partial-synchronisation sub-mode
  qint32 taskId = 0;
  qint32 attempts = 0;         // in memory, this run only
  qint32 maxAttempts = 10;
  qint32 retryDays = 0;        // the stored attempt count
  QDateTime lastRetryDate;     // kept to the day

 private:
  void copyFields(const RemoteEventEntity& other);
};
