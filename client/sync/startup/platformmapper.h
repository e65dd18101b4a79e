#pragma once
// Builds the remote tree a task synchronises from the task's chosen folders: the chosen
// folders and their ancestors are fetched, each to the depth its sync type needs, merged into
// one map by id and linked back into a tree under the user's root (-1). Ancestors are partial
// (3: their sub-folders, no files), chosen folders full (7: everything below them).
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

#include "fs/fileinfo.h"

class apifunctions;

class PlatformMapper : public QObject {
  Q_OBJECT
 public:
  PlatformMapper(apifunctions& client, QObject* parent = nullptr);
  ~PlatformMapper() override;

  // The task's remote tree, owned by the caller; none when the root could not be fetched.
  std::unique_ptr<FolderInfoCustom> buildTree(const QList<qint64>& folderIds);
  // Queues a folder to fetch unless it is fetched already. A folder queued twice keeps the
  // union of the types, so a chosen (full) folder stays full whatever the order.
  void enqueueFolder(qint64 folderId, qint32 syncType);

 private:
  struct queuedfolder {
    qint64 id;
    qint32 syncType;
  };
  void queueSyncedFolders();
  static void applyDefaultSyncType(FolderInfoCustom* node, qint32 fallback);
  void mapFolders(FolderInfoCustom* node);
  void linkFolders();

  apifunctions& apiClient;
  QList<qint64> syncFolderIds;
  QHash<qint64, FolderInfoCustom*> foldersById;
  QList<qint64> mappedOrder;  // ids in the order they entered the map: sub-folder order is stable
  QList<queuedfolder> folderQueue;
  FolderInfoCustom* rootFolder = nullptr;
};
