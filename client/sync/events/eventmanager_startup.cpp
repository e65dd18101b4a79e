// The event manager's start-up operations: the merge of start-up local events into moves, the
// overlay marking of the paths of queued local events, and the same comparison of a task with
// its disk while running, when the watcher lost changes.
#include "events/eventmanager.h"
#include "fs/appfolders.h"
#include "fs/folderlistsmanager.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "runtime/filehelpers.h"
#include "runtime/overlaystates.h"
#include "store/configurationmanager.h"
#include "trees/foldertrees.h"
#include "trees/unsharedcopy.h"

namespace {

// Whether the file at `path`, inside the folder moved from `oldFolder` to `newFolder`, has
// content other than what the local tree recorded at its old place.
bool changed_since_recorded(int taskId, const std::string& path, const std::string& oldFolder,
                            const std::string& newFolder) {
  auto* trees = folderlistsmanager::get_instance();
  const std::string oldPath = oldFolder + path.substr(newFolder.size());
  try {
    const std::string relative = genericfilesystem::relative_path(trees->get_root_path(taskId), oldPath);
    const auto recorded = trees->get_file_hash_by_path(taskId, relative, false);
    return recorded.first != folderlistsmanager::known_file || recorded.second.empty() ||
           recorded.second != md5_file_hex(path);
  } catch (const corvaneexception&) {
    return true;  // unknown: the add stays and the file is compared when it is handled
  }
}

constexpr int kSyncing = 2;

}  // namespace

void EventManager::mergeStartupMoves(const LocalEvents& events) {
  auto* trees = folderlistsmanager::get_instance();
  for (const auto& q : events) {
    if (!q || q->type != LocalAdd || q->isFile || q->folderId == 0) continue;
    const std::string newPath = q->source;
    const std::string oldPath = trees->get_local_folder_path(q->taskId, q->folderId);
    const bool oldExists = !oldPath.empty() && genericfilesystem::exists(oldPath);
    for (const auto& p : events) {
      if (!p || p == q) continue;
      if (!oldPath.empty() && p->source == oldPath && p->type == LocalDelete && p->folderId != 0) {
        p->markExhausted();
        q->setDestination(newPath);
        q->setSource(oldPath);
        q->setType(LocalMove);
      } else if (p->type == LocalDelete && !p->isFile && p->folderId == q->folderId) {
        // Its deletion where the folder it was in moved to: it moved on by itself.
        p->markExhausted();
      } else if (!oldExists && p->type == LocalAdd && p->folderId != 0 &&
                 genericfilesystem::is_inside(newPath, p->source, false)) {
        // Moved along with their folder; a file changed meanwhile still has to be sent.
        if (p->isFile && changed_since_recorded(p->taskId, p->source, oldPath, newPath)) continue;
        p->markExhausted();
      }
    }
  }
}

void EventManager::parseOverlaysOfEvents() {
  log_info("[DBG] Parsing des overlays impactes par les evenements");
  LocalEvents queued;
  {
    std::unique_lock<std::mutex> g(localQueueMutex);
    queued = unshared_copy(localQueue);
  }
  // "\" is an ordinary character of a name here: paths are used as they stand.
  for (const auto& e : queued)
    if (e) overlay_states::setSyncState(e->taskId, e->source, kSyncing, true);
  LocalEvents scanned;
  {
    std::unique_lock<std::mutex> g(scanMutex);
    scanned = unshared_copy(scanLocalEvents);
  }
  for (const auto& e : scanned)
    if (e) overlay_states::setSyncState(e->taskId, e->source, kSyncing, true);
  log_info("[DBG] Parsing des overlays impactes par les evenements termine");
}

int EventManager::compareTaskWithDisk(int taskId) {
  foldertrees* trees = foldertrees::get_instance();
  const std::string root = trees->get_root_path(taskId);
  if (root.empty()) return -1;
  std::unique_ptr<FolderInfoCustom> disk(get_local_folder_info(root));
  if (!disk) {
    log_warning(QStringLiteral("[EM] Comparaison de la tache %1 avec le disque impossible : %2 est illisible")
                    .arg(taskId)
                    .arg(QString::fromStdString(root)));
    return -1;
  }
  const bool secure = configurationmanager::getInstance()->getConfiguration().secureCompare;
  const LocalEvents events = trees->compare_task_with_disk(taskId, disk.get(), secure);
  mergeStartupMoves(events);
  int queued = 0;
  for (const auto& e : events) {
    if (!e || e->treated) continue;
    addLocalEvent(*e);
    ++queued;
  }
  log_info(QStringLiteral("[EM] Comparaison de la tache %1 avec le disque : %2 evenement(s) locaux").arg(taskId).arg(queued));
  return queued;
}
