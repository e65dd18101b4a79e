#pragma once
// Entry points of the sync engine that the lower libraries call. The engine's libraries sit
// above this one, so they install these hooks when they start; tests install their own.
// Calling a hook that is not installed does nothing and reports false (or an empty list).
// A hook is copied under a lock and called outside it, so it may be installed or replaced
// while another thread calls it.
#include <QList>

#include <functional>
#include <string>

#include "records/localevent.h"
#include "records/remoteevententity.h"
#include "records/synctask.h"

namespace hooks {

struct EventManager {
  using PostSyncChangeEvent = std::function<bool(int taskId)>;
  using AddLocalEvent = std::function<void(const LocalEvent& event)>;
  using AddRemoteEvent = std::function<bool(const RemoteEventEntity& event, bool checkDuplicates)>;

  // Own changes: a change the engine makes on disk itself, announced first so that the
  // watcher's echo of it is dropped, and withdrawn when it did not happen.
  using OwnChange = std::function<void(const LocalEvent& event)>;
  // The platform's next modification event of the object is this program's own echo.
  using IgnoreObject = std::function<void(quint64 objectId, bool isFile)>;
  // An upload's stream ended with the platform's file record: the object is the file at path.
  using OwnUpload = std::function<void(qint64 objectId, const std::string& path)>;
  using PushFrontRemoteEvent = std::function<void(const RemoteEventEntity& event)>;
  using PendingDownloads = std::function<void(int count)>;

  static void install_postSyncChangeEvent(PostSyncChangeEvent fn);
  static void install_addLocalEvent(AddLocalEvent fn);
  static void install_addRemoteEvent(AddRemoteEvent fn);
  static void install_addOwnChange(OwnChange fn);
  static void install_removeOwnChange(OwnChange fn);
  static void install_ignoreObject(IgnoreObject fn);
  static void install_noteOwnUpload(OwnUpload fn);
  static void install_pushFrontRemoteEvent(PushFrontRemoteEvent fn);
  static void install_addPendingDownloads(PendingDownloads fn);
  static void install_removePendingDownloads(PendingDownloads fn);

  // Queues a sync-change event (type 35) for the task; false when nothing was queued.
  static bool postSyncChangeEvent(int taskId);
  // Hands a local change to the engine.
  static void addLocalEvent(const LocalEvent& event);
  // Queues a copy of a remote event; false when nothing was queued.
  static bool addRemoteEvent(const RemoteEventEntity& event, bool checkDuplicates);
  static void addOwnChange(const LocalEvent& event);
  static void removeOwnChange(const LocalEvent& event);
  static void ignoreObject(quint64 objectId, bool isFile);
  static void noteOwnUpload(qint64 objectId, const std::string& path);
  // Puts a copy at the head of the remote queue, without tests.
  static void pushFrontRemoteEvent(const RemoteEventEntity& event);
  static void addPendingDownloads(int count);
  static void removePendingDownloads(int count);
};

// Short-term locks on local paths that transfers and handlers take before they change a path,
// and the marks of the dates the engine itself wrote. Owner keys: 0 download, 1 upload,
// 2 event worker.
struct pathlockmanager {
  using Lock = std::function<bool(const std::string& path, int ownerKey)>;
  using Unlock = std::function<void(const std::string& path)>;
  using MoveLock = std::function<bool(const std::string& from, const std::string& to, int ownerKey)>;
  using IsLockedBy = std::function<bool(const std::string& path, int ownerKey)>;
  using MarkSynced = std::function<void(const std::string& path)>;

  static void install_lock(Lock fn);
  static void install_unlock(Unlock fn);
  static void install_move_lock(MoveLock fn);
  static void install_is_locked_by(IsLockedBy fn);
  static void install_mark_timestamp_synced(MarkSynced fn);

  // Not installed: no lock is taken (false) and nothing is recorded.
  static bool lock(const std::string& path, int ownerKey);
  static void unlock(const std::string& path);
  static bool move_lock(const std::string& from, const std::string& to, int ownerKey);
  static bool is_locked_by(const std::string& path, int ownerKey);
  static void mark_timestamp_synced(const std::string& path);
};

struct TaskManager {
  // A copy of the task list, taken afresh at each call.
  using GetTasks = std::function<QList<synctask>()>;

  static void install_getTasks(GetTasks fn);
  static QList<synctask> getTasks();
};

}  // namespace hooks
