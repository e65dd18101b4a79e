#pragma once
// What the lower libraries (store, transfers, the platform client) ask of the sync engine above
// them: events handed to its queues, the notes that tell its own disk changes from the user's,
// the count of pending downloads and its running tasks (EngineCommands); and the short-term
// locks on local paths that transfers take before they change a path (EnginePathLocks). The
// program's start-up hands the engine's once for the process; tests hand their own.
#include <QList>

#include <string>

#include "records/localevent.h"
#include "records/remoteevententity.h"
#include "records/synctask.h"

class EngineCommands {
 public:
  virtual ~EngineCommands() = default;
  // Queues a sync-change event (type 35) for the task; false when nothing was queued.
  virtual bool postSyncChangeEvent(int taskId) = 0;
  // Hands a local change to the engine.
  virtual void addLocalEvent(const LocalEvent& event) = 0;
  // Queues a copy of a remote event; false when nothing was queued.
  virtual bool addRemoteEvent(const RemoteEventEntity& event, bool checkDuplicates) = 0;
  // Puts a copy at the head of the remote queue, without tests.
  virtual void pushFrontRemoteEvent(const RemoteEventEntity& event) = 0;

  // Own changes: a change the engine makes on disk itself, announced first so that the
  // watcher's echo of it is dropped, and withdrawn when it did not happen.
  virtual void addOwnChange(const LocalEvent& event) = 0;
  virtual void removeOwnChange(const LocalEvent& event) = 0;
  // The platform's next modification event of the object is this program's own echo.
  virtual void ignoreObject(quint64 objectId, bool isFile) = 0;
  // An upload's stream ended with the platform's file record: the object is the file at path.
  virtual void noteOwnUpload(qint64 objectId, const std::string& path) = 0;

  virtual void addPendingDownloads(int count) = 0;
  virtual void removePendingDownloads(int count) = 0;

  // A copy of the task list, taken afresh at each call.
  virtual QList<synctask> getTasks() = 0;
};

// Owner keys: 0 download, 1 upload, 2 event worker.
class EnginePathLocks {
 public:
  virtual ~EnginePathLocks() = default;
  // False when the path, a folder above it or a path below it is locked already.
  virtual bool lock(const std::string& path, int ownerKey) = 0;
  virtual void unlock(const std::string& path) = 0;
  // The engine itself wrote the path's dates just now.
  virtual void markTimestampSynced(const std::string& path) = 0;
};

namespace engine_commands {
// Handed once for the process; a missing one is refused (std::invalid_argument). A test may
// take its own back (withdraw).
void use(EngineCommands* commands);
void withdraw(EngineCommands* commands);
// Null before it is handed.
EngineCommands* handed();
// The handed commands; before they are handed, commands that queue nothing, note nothing and
// know no task (false, an empty list).
EngineCommands& get();
}  // namespace engine_commands

namespace path_locks {
void use(EnginePathLocks* locks);
void withdraw(EnginePathLocks* locks);
EnginePathLocks* handed();
// The handed locks; before they are handed, locks that take nothing (false) and mark nothing.
EnginePathLocks& get();
}  // namespace path_locks
