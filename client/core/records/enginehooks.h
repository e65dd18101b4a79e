#pragma once
// Entry points of the sync engine that the lower libraries call. The engine's libraries sit
// above this one, so they install these hooks when they start; tests install their own.
// Calling a hook that is not installed does nothing and reports false (or an empty list).
// A hook is copied under a lock and called outside it, so it may be installed or replaced
// while another thread calls it.
#include <QList>

#include <functional>

#include "records/localevent.h"
#include "records/remoteevententity.h"
#include "records/synctask.h"

namespace hooks {

struct EventManager {
  using PostSyncChangeEvent = std::function<bool(int taskId)>;
  using AddLocalEvent = std::function<void(const LocalEvent& event)>;
  using AddRemoteEvent = std::function<bool(const RemoteEventEntity& event, bool checkDuplicates)>;

  static void install_postSyncChangeEvent(PostSyncChangeEvent fn);
  static void install_addLocalEvent(AddLocalEvent fn);
  static void install_addRemoteEvent(AddRemoteEvent fn);

  // Queues a sync-change event (type 35) for the task; false when nothing was queued.
  static bool postSyncChangeEvent(int taskId);
  // Hands a local change to the engine.
  static void addLocalEvent(const LocalEvent& event);
  // Queues a copy of a remote event; false when nothing was queued.
  static bool addRemoteEvent(const RemoteEventEntity& event, bool checkDuplicates);
};

struct TaskManager {
  // A copy of the task list, taken afresh at each call.
  using GetTasks = std::function<QList<synctask>()>;

  static void install_getTasks(GetTasks fn);
  static QList<synctask> getTasks();
};

}  // namespace hooks
