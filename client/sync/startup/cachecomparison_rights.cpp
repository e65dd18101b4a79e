// The rights reconciliation of a task at start-up.
#include <QSettings>

#include <map>
#include <unordered_set>
#include <vector>

#include "api/apimanager.h"
#include "startup/cachecomparison.h"
#include "events/eventmanager.h"
#include "trees/foldertrees.h"
#include "fs/namefilters.h"
#include "fs/namevalidator.h"
#include "runtime/applogger.h"
#include "runtime/version.h"
#include "store/cachemanager.h"
#include "store/synctype.h"

namespace {

enum class download_right { allowed, refused, unknown };

// Only an answer about the folder is a verdict; a failed call says nothing about the right.
download_right ask_download_right(apifunctions& client, qint64 folder_id) {
  const folder_result answer = client.get_folder_infos(folder_id, 0, ListStructure);
  switch (answer.second) {
    case ApiResponse::ok:
      return answer.first && answer.first->can_download ? download_right::allowed : download_right::refused;
    case ApiResponse::not_found:
    case ApiResponse::forbidden:
      return download_right::refused;
    default:
      return download_right::unknown;
  }
}

QString release_text() {
  return QStringLiteral("%1.%2.%3").arg(quelt::kReleaseMajor).arg(quelt::kReleaseMinor).arg(quelt::kReleasePatch);
}

}  // namespace

namespace {

using rights_cache = std::map<qint64, download_right>;

download_right right_of(rights_cache& rights, apifunctions& client, qint64 folder_id) {
  auto it = rights.find(folder_id);
  if (it == rights.end()) it = rights.emplace(folder_id, ask_download_right(client, folder_id)).first;
  return it->second;
}

// An item the platform holds and the local tree lacks.
struct missing_item {
  qint64 id = 0;
  qint64 parent_id = 0;
  std::string name;
};

struct missing_items {
  std::vector<missing_item> folders, files;
};

missing_items missing_in_store(int taskId) {
  cachemanager* cache = cachemanager::getInstance();
  missing_items out;
  for (const auto& folder : cache->getRemoteFoldersMissingLocally(taskId))
    if (folder) out.folders.push_back({folder->id, folder->parent_id, folder->name});
  for (const auto& file : cache->getRemoteFilesMissingLocally(taskId))
    if (file) out.files.push_back({file->id, file->parent_id, file->name});
  return out;
}

// The ids (and file identities) the recorded trees know.
struct known_items {
  std::unordered_set<qint64> folders, files;
  std::unordered_set<QString> guids;

  void add(FolderInfoCustom* tree) {
    std::vector<FolderInfoCustom*> todo{tree};
    while (!todo.empty()) {
      FolderInfoCustom* f = todo.back();
      todo.pop_back();
      folders.insert(f->id);
      for (FileInfoCustom* file : f->files) {
        if (!file) continue;
        files.insert(file->id);
        if (!file->guid.isEmpty()) guids.insert(file->guid);
      }
      for (FolderInfoCustom* sub : f->folders)
        if (sub) todo.push_back(sub);
    }
  }
  bool knows(const FileInfoCustom& file) const {
    return files.count(file.id) || (!file.guid.isEmpty() && guids.count(file.guid));
  }
};

// What missing_in_store finds, from the trees read from the store: a remote folder whose id the
// local tree lacks; a remote file whose id, and whose guid when it has one, no local file has.
missing_items missing_in_trees(FolderInfoCustom* local, FolderInfoCustom* remote) {
  known_items known;
  known.add(local);
  missing_items out;
  std::vector<FolderInfoCustom*> todo{remote};
  while (!todo.empty()) {
    FolderInfoCustom* f = todo.back();
    todo.pop_back();
    if (!known.folders.count(f->id))
      out.folders.push_back({f->id, f->parent ? f->parent->id : f->parent_id, f->name});
    for (FileInfoCustom* file : f->files)
      if (file && !known.knows(*file)) out.files.push_back({file->id, f->id, file->name});
    for (auto it = f->folders.rbegin(); it != f->folders.rend(); ++it)
      if (*it) todo.push_back(*it);
  }
  return out;
}

missing_items missing_of(int taskId, FolderInfoCustom* local, FolderInfoCustom* remote) {
  return local && remote ? missing_in_trees(local, remote) : missing_in_store(taskId);
}

void post_missing(int taskId, rights_cache& rights, apifunctions& client, const missing_items& missing) {
  for (const missing_item& folder : missing.folders) {
    if (!namevalidator::is_valid_name(folder.name)) continue;
    EventManager::postAddDirEvent(taskId, static_cast<quint64>(folder.id), static_cast<quint64>(folder.parent_id), 0, 0);
  }
  for (const missing_item& file : missing.files) {
    if (is_ignored_file_strict(file.name) || !namevalidator::is_valid_name(file.name)) continue;
    if (right_of(rights, client, file.parent_id) != download_right::allowed) continue;
    EventManager::postAddFileEvent(taskId, static_cast<quint64>(file.id), static_cast<quint64>(file.parent_id), 0, 0);
  }
}

bool holds_file_named(const FolderInfoCustom& folder, const std::string& name) {
  for (const FileInfoCustom* f : folder.files)
    if (f && f->name == name) return true;
  return false;
}

FolderInfoCustom* folder_named(const FolderInfoCustom& folder, const std::string& name) {
  for (FolderInfoCustom* f : folder.folders)
    if (f && f->name == name) return f;
  return nullptr;
}

// The items of the platform's folder `listed` that the trees lost: unknown to them, not named by
// the feed and with nothing at their place in the disk's folder `disk` (null: the disk has no
// such folder). An item that something on disk stands for is the disk comparison's; a known
// folder gone from the disk is a deletion made here.
void collect_lost(const FolderInfoCustom& listed, const FolderInfoCustom* disk, const known_items& known,
                  const std::set<qint64>& named, missing_items& out) {
  const auto taken = [disk](const std::string& name) {
    return disk && (holds_file_named(*disk, name) || folder_named(*disk, name));
  };
  for (const FileInfoCustom* file : listed.files)
    if (file && !known.knows(*file) && !named.count(file->id) && !taken(file->name))
      out.files.push_back({file->id, listed.id, file->name});
  for (const FolderInfoCustom* sub : listed.folders) {
    if (!sub) continue;
    if (known.folders.count(sub->id)) {
      if (const FolderInfoCustom* there = disk ? folder_named(*disk, sub->name) : nullptr)
        collect_lost(*sub, there, known, named, out);
      continue;
    }
    if (named.count(sub->id) || taken(sub->name) || !namevalidator::is_valid_name(sub->name)) continue;
    out.folders.push_back({sub->id, listed.id, sub->name});
    collect_lost(*sub, nullptr, known, named, out);
  }
}

}  // namespace

void cachecomparer::post_items_the_trees_lost(FolderInfoCustom* listed, FolderInfoCustom* disk,
                                              const std::set<qint64>& named) {
  if (!listed || !disk || !recordedLocal || !recordedRemote) return;
  known_items known;
  known.add(recordedLocal);
  known.add(recordedRemote);
  missing_items lost;
  collect_lost(*listed, disk, known, named, lost);
  if (lost.folders.empty() && lost.files.empty()) return;
  log_info(QStringLiteral("[CCL] Elements de la plateforme inconnus du cache et absents du disque apres un arret "
                          "brutal, dossiers=%1 fichiers=%2")
               .arg(lost.folders.size())
               .arg(lost.files.size()));
  apifunctions client = apimanager::instance()->get_api_client();
  rights_cache rights;
  post_missing(taskId, rights, client, lost);
}

void cachecomparer::post_missing_items() {
  apifunctions client = apimanager::instance()->get_api_client();
  rights_cache rights;
  post_missing(taskId, rights, client, missing_of(taskId, recordedLocal, recordedRemote));
}

void cachecomparer::reconcile_rights() {
  apifunctions client = apimanager::instance()->get_api_client();
  cachemanager* cache = cachemanager::getInstance();
  rights_cache rights;
  post_missing(taskId, rights, client, missing_of(taskId, recordedLocal, recordedRemote));

  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Quelt", "QueltDadaz");
  const QString key = QStringLiteral("rightsReconcileVer_task%1").arg(taskId);
  const QString expected = release_text();
  if (settings.value(key).toString() == expected) return;

  bool complete = true;
  for (qint64 folder_id : cache->getFoldersWithSyncContent(taskId)) {
    // The user's root and the two spaces are no folders of the platform: no right to ask for.
    if (is_virtual_root_id(folder_id)) continue;
    const download_right right = right_of(rights, client, folder_id);
    if (right == download_right::unknown) {
      log_info(QStringLiteral("[CMP] Reconcile foid=%1 droit de telechargement inconnu, nouvel essai au prochain demarrage")
                   .arg(folder_id));
      complete = false;
      continue;
    }
    if (right == download_right::allowed) continue;
    disable_folder_sync_type_everywhere(taskId, folder_id, SyncFolders | SyncFiles);
    update_overlay_from_sync_type(taskId, folder_id, "", 0);
    log_info(QStringLiteral("[CMP] Reconcile foid=%1 set to PlaceHolder (canDownload=false)").arg(folder_id));
  }
  if (!complete) return;
  settings.setValue(key, expected);
  settings.sync();
}
