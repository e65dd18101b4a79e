#pragma once
// The run-time record of one sync task: a local folder paired with a platform folder.
#include <QtGlobal>

#include <string>

// Direction of a task's initial synchronisation.
enum InitSyncPriority : qint32 {
  InitSyncRemote = 0,
  InitSyncLocal = 1,
  InitSyncNone = 2,
  InitSyncImport = 3,
  InitSyncExport = 4,
};

struct synctask {
  std::string localFolder;     // UTF-8, native separators
  qint32 taskId = 0;           // 0 for a task without id
  qint64 remoteRootId = 0;     // platform id of the remote root folder
  bool initialSyncDone = false;
  bool ready = false;
  qint32 initSyncPriority = InitSyncNone;
  qint32 syncPhase = 0;
};
