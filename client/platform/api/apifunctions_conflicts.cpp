// The conflict tests that run before a download writes over a local file and before an upload
// sends a local file over a remote one.
#include "api/apifunctions.h"
#include "fs/fileoperations.h"
#include "fs/folderlistsmanager.h"
#include "fs/pathqueries.h"
#include "records/enginecommands.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"
#include "transfer/blockshandler.h"

namespace {

constexpr int kWarn = 3;
constexpr unsigned kConflictAttempts = 10;

void warn(const std::string& text) { applogger::instance()->log(text, kWarn, 0); }

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

conflictresult no_conflict_with(std::unique_ptr<FileInfoCustom> remote) {
  conflictresult r;
  r.remote = std::move(remote);
  return r;
}

std::string reason_name(ConflictKind kind) {
  switch (kind) {
    case ConflictKind::FileCreated: return "FileCreated";
    case ConflictKind::FileModified: return "FileModified";
    default: return "Undetermined_" + std::to_string(static_cast<int>(kind));
  }
}

// The version whose MD5 is the given text, if any; the ids of versions without an MD5 are
// collected when asked.
const FileInfoCustom* matching_version(const file_list& versions, const std::string& md5,
                                       std::vector<std::int64_t>* without_md5) {
  for (const auto& v : versions) {
    if (v->hash.size() == md5.size() && v->hash == md5) return v.get();
    if (without_md5 && v->hash.empty()) without_md5->push_back(v->id);
  }
  return nullptr;
}

}  // namespace

std::string apifunctions::conflict_suffix() {
  return get_message("CV_CONFLICT") + " " + local_time_string("%d.%m.%Y %H.%M.%S");
}

bool apifunctions::make_conflict_copy(const std::string& local_path, int task_id, const std::string& suffix,
                                      const char* handler) {
  LocalEvent own(LocalOriginOwnChange);
  own.setType(LocalDelete);
  own.setSource(local_path);
  own.setTaskId(task_id);
  engine_commands::get().addOwnChange(own);
  bool renamed = false;
  bool moved = false;
  try {
    moved = genericfilesystem::move_with_rename(local_path, local_path, suffix, kConflictAttempts, true, renamed);
  } catch (corvaneexception& e) {
    engine_commands::get().removeOwnChange(own);
    throw corvaneexception::add_call_stack(e, handler);
  }
  if (!moved) engine_commands::get().removeOwnChange(own);
  return moved;
}

conflictresult apifunctions::handle_download_conflict(std::uint64_t file_id, const std::string& local_path,
                                                      int task_id, const std::string& remote_md5,
                                                      const std::string& given_md5, bool force) {
  static const char* const kName = "apifunctions::handle_download_conflict()";
  const bool exists = genericfilesystem::exists(local_path);
  if (exists && genericfilesystem::file_size(local_path) == 0) return {};
  const std::string suffix = conflict_suffix();
  const std::string local_md5 = given_md5.empty() ? md5_file_hex(local_path) : given_md5;
  const std::string id_text = std::to_string(file_id);

  auto* trees = folderlistsmanager::get_instance();
  std::string relative;
  std::pair<int, std::string> recorded;
  try {
    relative = genericfilesystem::relative_path(trees->get_root_path(task_id), local_path);
    recorded = trees->get_file_hash_by_path(task_id, relative, false);
  } catch (const corvaneexception&) {
    return {ConflictKind::TreeError, false};
  }

  // The versions against the local MD5: ok when the local file is one of them, an older
  // version the download overwrites. A synchronised file's versions are reported on.
  auto against_versions = [&](ConflictKind kind, bool synchronised) -> conflictresult {
    auto versions = get_file_versions(static_cast<std::int64_t>(file_id)).second;
    if (!versions) return {ConflictKind::VersionsUnavailable, false};
    if (synchronised && versions->empty()) warn("[DCH] la liste de versions est vide, fichier=" + id_text);
    std::vector<std::int64_t> without_md5;
    const bool matched = matching_version(*versions, local_md5, synchronised ? &without_md5 : nullptr) != nullptr;
    if (!without_md5.empty()) {
      std::string ids;
      for (std::int64_t v : without_md5) ids += (ids.empty() ? "" : ", ") + std::to_string(v);
      warn("[DCH] hash de version manquant, fichier=" + id_text + " versions={ " + ids + " }");
    }
    if (matched) warn(get_message("CV2_DOWNLOAD_CONFLICT_OLD_VERSION", id_text));
    return {kind, matched};
  };

  conflictresult result;
  if (recorded.first == folderlistsmanager::known_file) {
    if (!exists) return {ConflictKind::FileDeleted, true};
    if (local_md5.empty()) {
      warn("[DCH] conflit : hash abstent, fichier=" + id_text + " chemin=" + quoted(local_path));
      result = {ConflictKind::LocalHashMissing, false};
    } else if (local_md5 == recorded.second && !force) {
      return {};
    } else {
      result = against_versions(ConflictKind::FileModified, true);
    }
  } else {
    if (!exists) return {};
    if (local_md5.empty()) {
      result = {ConflictKind::LocalHashMissing, false};
    } else if (local_md5 == remote_md5) {
      return {};
    } else {
      result = against_versions(ConflictKind::FileCreated, false);
    }
  }

  if (result.ok) return result;
  if (result.kind == ConflictKind::LocalHashMissing || result.kind == ConflictKind::VersionsUnavailable) {
    warn(get_message("CV2_DOWNLOAD_CONFLICT", local_path, reason_name(result.kind), "false"));
    return result;
  }
  if (make_conflict_copy(local_path, task_id, suffix, kName)) {
    try {
      trees->remove_local_path(task_id, relative);
    } catch (const corvaneexception&) {
      return {ConflictKind::TreeError, false};
    }
  }
  log_info(get_message("CV2_DOWNLOAD_CONFLICT", local_path, reason_name(result.kind), "false"));
  return result;
}

conflictresult apifunctions::handle_upload_conflict(const std::string& local_path, int task_id,
                                                    std::string& local_md5, bool force,
                                                    std::optional<std::vector<std::string>>* local_blocks) {
  static const char* const kName = "apifunctions::handle_upload_conflict()";
  local_md5.clear();
  auto* trees = folderlistsmanager::get_instance();
  auto tree_failure = [&]() -> conflictresult {
    warn("[UCH] manager manquant, fichier=" + quoted(local_path));
    return {ConflictKind::TreeError, false};
  };

  std::string root;
  try {
    root = trees->get_root_path(task_id);
  } catch (const corvaneexception&) {
    return tree_failure();
  }
  const std::string suffix = conflict_suffix();
  const std::string relative = genericfilesystem::relative_path(root, local_path);
  if (relative.empty()) {
    log_fatal("[API] lors de la g?n?ration des conflits, le path correspond a un dossier de base");
    return {ConflictKind::TaskRoot, false};
  }
  qint64 root_id = 0;
  try {
    root_id = trees->get_root_folder_id(task_id, true);
  } catch (const corvaneexception&) {
    return tree_failure();
  }
  if (root_id == 0) {
    warn("[UCH] dossier racine inconnu, fichier=" + quoted(local_path) + " tache=" + std::to_string(task_id));
    return {ConflictKind::RootUnknown, false};
  }

  file_result remote = get_file_by_path(root_id, relative);
  const qint64 parent_id = remote.first ? 0
                                        : trees->get_id_by_path(task_id, genericfilesystem::parent_path(relative),
                                                                false, true, folderlistsmanager::remote_tree);
  const std::string name = genericfilesystem::filename(local_path);
  // The remote path may differ from the local one: look the name up in the folder the remote
  // tree gives the parent, unless that is the question just asked (a file at the task's top).
  if (!remote.first && (parent_id != root_id || name != relative)) {
    remote = get_file_by_path(parent_id, name);
    if (remote.second == ApiResponse::ok)
      log_error(
          "[DBG] Recuperation des informations du fichier impossible car le path distant semble etre different du "
          "path local. Recuperation par id du dossier parent. fina=" +
          quoted(local_path));
  }
  switch (remote.second) {
    case ApiResponse::unknown_error:
      warn("[UCH] impossible de rcuprer les info distantes : raison inconnue, fichier=" + quoted(local_path));
      return {ConflictKind::RemoteInfoError, false};
    case ApiResponse::forbidden:
      warn("[UCH] impossible de rcuprer les info distantes : permission refuse, fichier=" + quoted(local_path));
      return {ConflictKind::RemoteForbidden, false};
    case ApiResponse::payment_required:
      warn("[UCH] impossible de rcuprer les info distantes : paiement requis, fichier=" + quoted(local_path));
      return {ConflictKind::PaymentRequired, false};
    default:
      break;
  }

  std::pair<int, std::string> recorded;
  try {
    recorded = trees->get_file_hash_by_path(task_id, relative, true);
  } catch (const corvaneexception&) {
    return tree_failure();
  }

  // A file the local tree records without an MD5 was never read here (it could not be read when
  // a first synchronisation listed both sides): the remote tree's record does not make the two
  // files ever in step, so the platform's file is one the trees do not know as synchronised.
  bool never_read_here = false;
  if (recorded.first == folderlistsmanager::known_file) {
    try {
      const auto here = trees->get_file_hash_by_path(task_id, relative, false);
      never_read_here = here.first == folderlistsmanager::known_file && here.second.empty();
    } catch (const corvaneexception&) {
      return tree_failure();
    }
  }

  ConflictKind kind;
  if (recorded.first == folderlistsmanager::known_file && !never_read_here) {
    if (remote.second == ApiResponse::not_found || !remote.first) {
      log_info("[DBG] Conflit FileDeleted detecte pour le fichier : fpath=" + quoted(local_path) +
               " taid=" + std::to_string(task_id));
      return {ConflictKind::FileDeleted, true};
    }
    if (remote.first->hash == recorded.second && !force) return no_conflict_with(std::move(remote.first));
    kind = ConflictKind::FileModified;
  } else {
    if (remote.second != ApiResponse::ok || !remote.first) return {};
    kind = ConflictKind::FileCreated;
  }
  // A local file that cannot be read is never taken for an older version.
  if (local_blocks) {
    std::optional<blockshandler::file_digest> digest = blockshandler::compute_file_digest(local_path);
    local_md5 = digest ? std::move(digest->md5) : std::string();
    if (digest) *local_blocks = std::move(digest->blocks);
  } else {
    local_md5 = md5_file_hex(local_path);
  }
  if (local_md5.empty()) return {ConflictKind::LocalHashMissing, false};
  if (kind == ConflictKind::FileCreated && local_md5 == remote.first->hash)
    return no_conflict_with(std::move(remote.first));

  auto versions = get_file_versions(remote.first->id).second;
  if (!versions) return {ConflictKind::VersionsUnavailable, false};
  conflictresult result{kind, false};
  // The remote file comes down at the local path; false when its folder cannot be read.
  const auto bring_down = [&](std::int64_t file_id) {
    const std::int64_t parent_id = get_file_parent_id(file_id).first;
    if (parent_id == 0) return false;
    RemoteEventEntity download(RemoteOriginGenerated);
    download.eventId = 0;
    download.setObjectId(file_id);
    download.setParentId(parent_id);
    download.setType(RemoteAddFile);
    download.setTaskId(task_id);
    engine_commands::get().addRemoteEvent(download, true);
    return true;
  };
  if (matching_version(*versions, local_md5, nullptr)) {
    // An older version of the remote file: the remote one comes down instead.
    if (!bring_down(remote.first->id)) return {ConflictKind::ParentUnknown, false};
    warn(get_message("CV2_UPLOAD_CONFLICT_OLD_VERSION", local_path));
    return {kind, true};
  }
  if (make_conflict_copy(local_path, task_id, suffix, kName)) {
    result.ok = true;
    try {
      trees->remove_local_path(task_id, relative);
    } catch (const corvaneexception&) {
    }
    // A remote file no tree knows may have no news left to bring it (its feed event counted as
    // handled before a power cut took the trees' record): it comes down at the freed path.
    if (kind == ConflictKind::FileCreated) bring_down(remote.first->id);
  }
  return result;
}
