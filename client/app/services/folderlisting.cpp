/*
 * Reads folder trees in pool jobs, from the platform or from the folder cache, and wraps each raw
 * tree in a ListedTree, which owns it until the receiver takes it. The jobs capture plain numbers
 * by value, so they need nothing from the caller's thread.
 */
#include "services/folderlisting.h"

#include "api/apimanager.h"
#include "services/jobs.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"

namespace {

// The remote root of a stored task; the top of all spaces when the task is not known.
std::int64_t remoteRootOf(int task) {
  // Works on one copy of the configuration. With tasks 1 and 2 stored, asking for 7 falls through
  // to -1.
  const configuration record = configurationmanager::getInstance()->getConfiguration();
  for (const taskconfig& t : record.tasks)
    if (t.id == task) return t.remote_folder_id;
  return -1;
}

class ProgramFolderListing : public FolderListing {
 public:
  void listRemote(std::int64_t folderId, int depth, QObject* receiver, std::function<void(ListedTree)> done) override {
    appjobs::run(
        receiver,
        [folderId, depth] {
          apifunctions client = apimanager::instance()->get_api_client();
          folder_result listed = client.get_folder_infos(folderId, depth, ListFull);
          const int status = static_cast<int>(listed.second);
          // release() hands the tree over to ListedTree, which deletes it if nobody takes it.
          return ListedTree(listed.first.release(), status);
        },
        std::move(done));
  }

  void storedTree(int taskId, QObject* receiver, std::function<void(ListedTree)> done) override {
    appjobs::run(
        receiver,
        [taskId] { return ListedTree(cachemanager::getInstance()->get_folder_tree(remoteRootOf(taskId), taskId, false)); },
        std::move(done));
  }
};

}  // namespace

FolderListing& programFolderListing() {
  static ProgramFolderListing listing;
  return listing;
}
