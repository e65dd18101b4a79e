#pragma once
// The folder trees the folder selection shows: the platform's folders, listed as the user
// opens them, and a task's tree as the folder cache holds it. Each read runs as a job of the
// application's pool and answers on the receiver's thread, not at all once it is gone.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

#include "fs/fileinfo.h"

// A tree handed over to the receiver, which takes it with `take()` (null when there was none).
class ListedTree {
 public:
  ListedTree() = default;
  explicit ListedTree(FolderInfoCustom* tree, int status = 0) : box(std::make_shared<Holder>(tree)), code(status) {}
  FolderInfoCustom* take() { return box ? box->release() : nullptr; }
  // The platform's answer (ApiResponse) when nothing was listed.
  int status() const { return code; }

 private:
  using Holder = std::unique_ptr<FolderInfoCustom>;
  std::shared_ptr<Holder> box;
  int code = 0;
};

class FolderListing {
 public:
  virtual ~FolderListing() = default;
  // The folder's tree to `depth` levels below it (-1 with depth 0: the top of every space).
  virtual void listRemote(std::int64_t folderId, int depth, QObject* receiver, std::function<void(ListedTree)> done) = 0;
  // The task's remote tree as the folder cache holds it.
  virtual void storedTree(int taskId, QObject* receiver, std::function<void(ListedTree)> done) = 0;
};

// The program's: the connection manager's platform client and the folder cache.
FolderListing& programFolderListing();
