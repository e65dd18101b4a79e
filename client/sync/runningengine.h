#pragma once
// The engine's side of the lower libraries' commands and path locks: each goes to the engine's
// event manager, task list or lock table while it exists, and does nothing (false, no task)
// while it does not. The program's composition root hands it to the lower libraries.
#include "records/enginecommands.h"

class RunningEngine final : public EngineCommands, public EnginePathLocks {
 public:
  bool postSyncChangeEvent(int taskId) override;
  void addLocalEvent(const LocalEvent& event) override;
  bool addRemoteEvent(const RemoteEventEntity& event, bool checkDuplicates) override;
  void pushFrontRemoteEvent(const RemoteEventEntity& event) override;
  void addOwnChange(const LocalEvent& event) override;
  void removeOwnChange(const LocalEvent& event) override;
  void ignoreObject(quint64 objectId, bool isFile) override;
  void noteOwnUpload(qint64 objectId, const std::string& path) override;
  void addPendingDownloads(int count) override;
  void removePendingDownloads(int count) override;
  QList<synctask> getTasks() override;

  bool lock(const std::string& path, int ownerKey) override;
  void unlock(const std::string& path) override;
  void markTimestampSynced(const std::string& path) override;
};

// The process's one; never freed (an engine thread may still ask at the quit).
RunningEngine& running_engine();
