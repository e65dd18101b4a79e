/*
 * Fetches folders from the platform and merges the answers into one tree. `buildTree` drives it:
 * it fills the queue from the chosen ids, fetches each queued folder, splits the answers into
 * single nodes in `foldersById` and links those again by parent id. Until the end the map is what
 * holds the nodes, so those the root does not reach are freed before it is cleared.
 */
#include "startup/platformmapper.h"

#include <QSet>

#include <iostream>

#include "api/apifunctions.h"
#include "runtime/applogger.h"

namespace {

constexpr qint32 kPartial = 3;
constexpr qint32 kFull = 7;
constexpr qint32 kFilesBit = 4;

// Needs all three low bits: 3 & 7 is 3, so a partial type fails.
bool is_full(qint32 type) { return (type & kFull) == kFull; }

void collect(FolderInfoCustom* node, QSet<FolderInfoCustom*>& seen) {
  if (!node || seen.contains(node)) return;
  seen.insert(node);
  for (FolderInfoCustom* sub : node->folders) collect(sub, seen);
}

}  // namespace

PlatformMapper::PlatformMapper(apifunctions& client, QObject* parent) : QObject(parent), apiClient(client) {}

PlatformMapper::~PlatformMapper() = default;

void PlatformMapper::enqueueFolder(qint64 folderId, qint32 syncType) {
  // A mapped folder is not queued again, even with a wider type; types are joined only while the
  // folder still waits in the queue.
  if (foldersById.contains(folderId)) return;
  for (queuedfolder& q : folderQueue) {
    if (q.id != folderId) continue;
    q.syncType |= syncType;
    return;
  }
  folderQueue.append({folderId, syncType});
}

void PlatformMapper::queueSyncedFolders() {
  // The root is queued even when no folder is chosen, since the tree can only be linked below it.
  enqueueFolder(-1, kPartial);
  const QSet<qint64> chosen(syncFolderIds.begin(), syncFolderIds.end());
  for (qint64 id : syncFolderIds) {
    folder_result answer = apiClient.get_folder_infos(id, 0, ListFull);
    if (answer.second != ApiResponse::ok || !answer.first) continue;
    // An ancestor below another chosen folder lies in that folder's full subtree.
    bool insideChosen = false;
    // With 12 and 34 chosen and "12/20" as the path of 34, `insideChosen` turns true at 12, so 12
    // and 20 are both queued with 7. Queued with 3, folder 20 would be fetched after 12 and its
    // answer, stripped of files, would replace the full one.
    for (const QString& part : answer.first->path.split('/', Qt::SkipEmptyParts)) {
      bool ok = false;
      const qint64 ancestor = part.toLongLong(&ok);
      if (!ok) continue;
      if (chosen.contains(ancestor)) insideChosen = true;
      enqueueFolder(ancestor, insideChosen ? kFull : kPartial);
    }
    enqueueFolder(id, kFull);
  }
}

std::unique_ptr<FolderInfoCustom> PlatformMapper::buildTree(const QList<qint64>& folderIds) {
  syncFolderIds = folderIds;
  queueSyncedFolders();
  while (!folderQueue.isEmpty()) {
    const queuedfolder next = folderQueue.takeFirst();
    // The root is asked for with depth 0, a partial folder with 1 and a full one with -1.
    const int depth = next.id == -1 ? 0 : (is_full(next.syncType) ? -1 : 1);
    folder_result answer = apiClient.get_folder_infos(next.id, depth, ListDated);
    if (answer.second != ApiResponse::ok || !answer.first) continue;
    FolderInfoCustom* node = answer.first.release();
    node->sync_type = next.syncType;
    applyDefaultSyncType(node, is_full(next.syncType) ? kFull : 1);
    mapFolders(node);
  }
  linkFolders();

  // Folders that found no place under the root are not part of the tree: free them here.
  QSet<FolderInfoCustom*> linked;
  collect(rootFolder, linked);
  // Pick every orphan before freeing any: freeing one frees its sub-folders, which are also
  // listed here and must not be read afterwards.
  QSet<FolderInfoCustom*> orphans;
  for (FolderInfoCustom* node : foldersById) {
    if (node && !linked.contains(node) && !node->parent) orphans.insert(node);
  }
  qDeleteAll(orphans);
  // The nodes now belong to the tree or are freed; ids left here would make `enqueueFolder` skip
  // them in the next build.
  foldersById.clear();
  mappedOrder.clear();
  FolderInfoCustom* root = rootFolder;
  rootFolder = nullptr;
  return std::unique_ptr<FolderInfoCustom>(root);
}

void PlatformMapper::applyDefaultSyncType(FolderInfoCustom* node, qint32 fallback) {
  if (!node) return;
  if (node->sync_type == 0) node->sync_type = fallback;
  // Type 3 lacks bit 4, so its files are freed here; type 7 keeps them.
  if (!(node->sync_type & kFilesBit)) {
    for (FileInfoCustom* f : node->files) delete f;
    node->files.clear();
  }
  for (FolderInfoCustom* sub : node->folders) applyDefaultSyncType(sub, fallback);
}

void PlatformMapper::mapFolders(FolderInfoCustom* node) {
  if (!node) {
    log_warning("[PlatformMapper] Dossier null d\xC3\xA9tect\xC3\xA9 dans mapFolders, ignor\xC3\xA9");
    return;
  }
  FolderInfoCustom* kept = node;
  FolderInfoCustom* known = foldersById.value(node->id, nullptr);
  if (known && known != node) {
    // The newer answer's content and type replace what the map held.
    for (FolderInfoCustom* sub : known->folders) sub->parent = nullptr;
    for (FileInfoCustom* f : known->files) delete f;
    known->folders = std::move(node->folders);
    known->files = std::move(node->files);
    // Emptied before `delete node`, which would otherwise free children that now belong to
    // `known`.
    node->folders.clear();
    node->files.clear();
    for (FileInfoCustom* f : known->files) f->parent = known;
    known->sync_type = node->sync_type;
    delete node;
    kept = known;
  } else if (!known) {
    foldersById.insert(node->id, node);
    mappedOrder.append(node->id);
  }
  // Detaches the sub-folders so that each becomes its own map entry; `linkFolders` puts them back
  // by `parent_id`.
  const std::vector<FolderInfoCustom*> subs = std::move(kept->folders);
  kept->folders.clear();
  for (FolderInfoCustom* sub : subs) mapFolders(sub);
}

void PlatformMapper::linkFolders() {
  for (qint64 id : mappedOrder) {
    FolderInfoCustom* node = foldersById.value(id, nullptr);
    if (!node) {
      log_warning("[PlatformMapper] Dossier null d\xC3\xA9tect\xC3\xA9 dans linkFolders, ignor\xC3\xA9");
      continue;
    }
    if (node->id == -1) {
      rootFolder = node;
      node->parent = nullptr;
      continue;
    }
    auto parent = foldersById.find(node->parent_id);
    if (parent == foldersById.end()) {
      std::cout << "error" << std::endl;
      // Without a parent the node is an orphan, which `buildTree` frees with its subtree.
      node->parent = nullptr;
      continue;
    }
    if (!parent.value()) {
      log_warning("[PlatformMapper] Parent null d\xC3\xA9tect\xC3\xA9 dans linkFolders, ignor\xC3\xA9");
      continue;
    }
    FolderInfoCustom* holder = parent.value();
    node->parent = holder;
    bool present = false;
    for (FolderInfoCustom* sub : holder->folders) {
      if (sub == node) present = true;
      else if (sub->id == node->id) std::cout << "???" << std::endl;
    }
    if (!present) holder->folders.push_back(node);
  }
}
