#pragma once
// The run-time list of sync tasks with their initial-sync direction and readiness, in the
// order they were added. One mutex guards the list: any thread may read or change it, and
// readers get copies of the records, never a record another thread may be changing.
#include <QList>
#include <QObject>
#include <QSharedPointer>

#include <mutex>
#include <optional>
#include <string>

#include "records/remoteevententity.h"
#include "records/synctask.h"

class TaskManager : public QObject {
  Q_OBJECT
 public:
  // The manager, created empty on first use (any thread).
  static TaskManager* getInstance();
  // The manager, or null when there is none.
  static TaskManager* existingInstance();
  // Destroys the manager at shutdown.
  static void dropInstance();

  // Appends the record unless a task with the same remote root is already listed.
  void addTask(const synctask& task);
  // Removes the task's record, then drops the task's remote and scan events from the queues
  // (both even when no record matched).
  void removeTask(int taskId);
  std::optional<synctask> findTask(int taskId) const;
  QList<synctask> getTasks() const;

  bool isTaskReady(int taskId) const;
  void setReady(int taskId, bool ready);
  bool isInitialSyncDone(int taskId) const;
  // Sets both initialSyncDone and ready.
  void setInitialSyncState(bool done, int taskId);
  bool hasTaskPendingInitialSync() const;
  int countInitialSyncDone() const;
  // Unknown task or folder: 2 ("none").
  int getInitSyncPriority(int taskId) const;
  int getInitSyncPriorityByPath(const std::string& localFolder) const;
  // The stored text of the task's direction; empty for an unknown task.
  std::string getInitSyncPriorityText(int taskId) const;
  void setSyncPhase(int taskId, int phase);
  // Gives the first task whose folder equals `localFolder` byte for byte the new id.
  bool setTaskIdByPath(const std::string& localFolder, int newTaskId);

  // Finds the task of a remote event whose parent folder the folders cache cannot place:
  // from the cache first, else from the folder's path on the platform. True when the event's
  // task is set. On failure `resultCode` (unchanged otherwise) says why: 1 folder not found,
  // 2 forbidden, 9 session refused, 10 no connection, 11 the path could not be read, or the
  // status of the object-path request; it stays as it was when no task's root is on the path.
  bool resolveTaskOfRemoteEvent(const QSharedPointer<RemoteEventEntity>& event, int& resultCode);

  // The stored texts of the directions: "none" 2, "remote" 0, "local" 1, "import" 3,
  // "export" 4; any other text reads as 2 and any other value writes "none".
  static int priorityFromText(const std::string& text);
  static std::string priorityText(int priority);

 private:
  TaskManager() = default;
  template <class Fn>
  bool update_first(int taskId, Fn fn);

  mutable std::mutex mutex;
  QList<synctask> tasks;
};
