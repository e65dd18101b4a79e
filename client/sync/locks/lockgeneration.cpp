/*
 * Fills the lock registry at start-up along two routes. generate_lock2 descends the cached remote
 * tree and asks the platform for the locks of each full folder it reaches, while
 * generate_listing_locks pairs a listing with the local tree by name. Both build a local path with
 * joined and pass it to register_lock, which decides between an own and a foreign lock.
 */
#include "locks/lockgeneration.h"

#include "api/apifunctions.h"
#include "events/eventmanager.h"
#include "trees/foldersmanip.h"
#include "fs/fileinfo.h"
#include "locks/lockregistry.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/overlaystates.h"

namespace {

constexpr int kTwoWay = 2;
constexpr int kSyncTypeBits = 7;
constexpr int kPartial = 3;
constexpr int kFull = 7;

// Puts exactly one slash between the parts: "/home/u" with "a/b" and "/home/u/" with "/a/b" both
// give "/home/u/a/b". An empty relative path gives the root unchanged.
std::string joined(const std::string& root, const std::string& relative) {
  if (relative.empty()) return root;
  if (!root.empty() && root.back() == '/') return root + relative.substr(relative.front() == '/' ? 1 : 0);
  return relative.front() == '/' ? root + relative : root + "/" + relative;
}

// A path that already has a record keeps it, and its overlay state is not touched either. As no
// handle is required, a foreign lock is recorded even when its file cannot be opened.
void register_lock(int taskId, const std::string& path, const lockinfo& lock, const std::string& ownerId,
                   bool notify) {
  const bool own = lock.owner_id == ownerId;
  if (!lockregistry::get_instance()->add_lock(path, own ? Own : OtherUser, own ? std::string() : lock.owner,
                                              false)) {
    log_info("[DBG] Cannot lock file : " + path);
    return;
  }
  if (notify)
    overlay_states::setLockState(taskId, path, own ? lockregistry::own : lockregistry::other_user, true);
}

}  // namespace

void generate_lock2(apifunctions& client, int taskId, FolderInfoCustom* node, int syncMode,
                    const std::string& localRoot, const std::string& ownerId, bool notify) {
  log_info("[API] Generation des locks depuis le listing de fichier local et le cache distant");
  if (!node) {
    log_info("[API] generate_lock2 : folder_to_lock is null");
    return;
  }
  // Only the low three bits hold the type: a sync_type of 11 (binary 1011) counts as 3, a partial
  // folder. Higher bits must not take part in the comparisons below.
  const int type = node->sync_type & kSyncTypeBits;
  if (type == kPartial) {
    for (FolderInfoCustom* sub : node->folders)
      if (sub) generate_lock2(client, taskId, sub, syncMode, localRoot, ownerId, notify);
    return;
  }
  // A full folder is not walked into; one request for its id stands for it. Folders of other types
  // end here without a request.
  if (type != kFull || syncMode != kTwoWay) return;
  for (const auto& locked : client.get_lock_files(node->id)) {
    if (!locked || !locked->lock) continue;
    if (FileInfoCustom* known = foldersmanip::get_file_by_id(node, locked->id, true)) {
      register_lock(taskId, joined(localRoot, foldersmanip::get_path(known, 1)), *locked->lock, ownerId, notify);
      continue;
    }
    log_info("[DBG] Generation d'un lock d'un fichier a telecharger fiid=" + std::to_string(locked->id));
    RemoteEventEntity ev(RemoteOriginGenerated);
    ev.setType(RemoteLock);
    ev.setTaskId(taskId);
    ev.setObjectId(locked->id);
    // The list names the files of the folder asked for, without their parent.
    ev.setParentId(locked->parent_id != 0 ? locked->parent_id : node->id);
    EventManager::getInstance()->addRemoteEvent(ev, true);
  }
}

void generate_listing_locks(int taskId, FolderInfoCustom* localNode, FolderInfoCustom* listing, int syncMode,
                            const std::string& localRoot, const std::string& ownerId, bool notify) {
  if (!localNode || !listing) return;
  // get_path gives the whole path from the tree's root, so the recursion hands localRoot down
  // unchanged instead of adding folder names to it.
  const std::string folderPath = joined(localRoot, foldersmanip::get_path(localNode, 1));
  for (FileInfoCustom* file : listing->files) {
    if (!file || !file->lock) continue;
    if (syncMode == kTwoWay) {
      // The path takes the local node's name, not the listing's, because the name on disk may use
      // another Unicode form than the one looked up.
      if (FileInfoCustom* local = foldersmanip::get_file_by_name(localNode, normalize_nfc(file->name), false, true))
        register_lock(taskId, joined(folderPath, local->name), *file->lock, ownerId, notify);
    }
    // Freed after register_lock has read it; the pointer is cleared so that the listing does not
    // keep one to a freed record.
    delete file->lock;
    file->lock = nullptr;
  }
  for (FolderInfoCustom* sub : listing->folders) {
    if (!sub) continue;
    // A remote folder with no local counterpart is not entered.
    if (FolderInfoCustom* local = foldersmanip::get_folder_by_name(localNode, normalize_nfc(sub->name), false, true))
      generate_listing_locks(taskId, local, sub, syncMode, localRoot, ownerId, notify);
  }
}
