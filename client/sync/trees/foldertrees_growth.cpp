// Growth of the folder trees: folders linked from platform listings, folders made locally or on
// the platform, transferred files recorded, names and rights read against the trees.
#include <algorithm>
#include <memory>
#include <vector>

#include <boost/filesystem.hpp>

#include "startup/cachecomparison.h"
#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "trees/foldertrees_detail.h"
#include "api/apifunctions.h"
#include "fs/fileoperations.h"
#include "fs/linkguard.h"
#include "fs/namevalidator.h"
#include "fs/ntfsrights.h"
#include "fs/pathqueries.h"
#include "records/enginecommands.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"
#include "runtime/longpaths.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/errormanager.h"

using namespace foldertrees_detail;

namespace {

struct local_walk {
  std::int32_t status = FolderOpDone;
  std::string path;
  FolderInfoCustom* node = nullptr;
};

struct remote_walk {
  FolderInfoCustom* node = nullptr;
  std::int32_t status = FolderOpDone;
};

// Makes every folder of the path exist in the local tree (twins of remote folders get their
// ids), and on disk when asked.
local_walk padd_folder_to_local_list(folderlists& e, const std::string& path, bool create_on_disk,
                                     bool names_from_remote) {
  std::vector<std::string> parts;
  if (!components_of(e, path, parts)) return {FolderOpNotInTree, {}, nullptr};
  if (parts.empty()) return {FolderOpDone, {}, e.local_tree.get()};
  FolderInfoCustom* local = e.local_tree.get();
  FolderInfoCustom* remote = e.remote_tree.get();
  FolderInfoCustom* first_created = nullptr;
  // A node an earlier call left in the tree when its folder could not be made on disk, made now.
  FolderInfoCustom* first_made = nullptr;
  for (const std::string& name : parts) {
    // A platform name is matched in its composed form against the local names' composed forms:
    // the platform may keep a decomposed name as it was sent.
    const std::string key = names_from_remote ? nfc(name) : name;
    FolderInfoCustom* found = folder_by_name(e, true, local, key, names_from_remote);
    FolderInfoCustom* twin = !remote             ? nullptr
                             : names_from_remote ? folder_by_name(e, false, remote, name, false)
                                                 : remote_folder_by_local_name(e, remote, name);
    if (!found && !twin) {
      const std::string flag = create_on_disk ? "1" : "0";
      log_info("[Evt] padd_folder_to_local_list : impossible de recuperer le dossier local : \"" + path +
               "\" Create on FileSystem : " + flag);
      log_info("[Evt] padd_folder_to_local_list : impossible de recuperer le dossier distant : \"" + path +
               "\" Create on FileSystem : " + flag);
      return {FolderOpNotInTree, {}, nullptr};
    }
    if (!found && create_on_disk) {
      // A file holds the folder's name here, on disk or in the tree: the folder waits for the
      // place (the disk holds one of them only), and no node of it is made meanwhile.
      const std::string place = join_root(full_path_of(e, local), name);
      boost::system::error_code ec;
      if (file_by_name(e, true, local, key, names_from_remote) ||
          boost::filesystem::is_regular_file(boost::filesystem::symlink_status(place, ec)))
        return {FolderOpDestinationTaken, place, nullptr};
    }
    if (!found) {
      auto node = std::make_unique<FolderInfoCustom>();
      node->id = twin->id;
      node->sync_type = twin->sync_type;
      node->name = name;
      node->parent_id = local->id;
      if (node->sync_type == 0) node->sync_type = inherited_sync_type(local->sync_type, node->sync_type);
      found = node.release();
      attach_folder(e, true, local, found);
      if (!first_created) first_created = found;
    }
    const std::string full = full_path_of(e, found);
    // Nothing below the task folder is made through a link: the tree holds the folder, the disk
    // is left as the user made it.
    if (create_on_disk && linkguard::refused(e.root_path, full)) create_on_disk = false;
    if (create_on_disk && !genericfilesystem::exists_exact_case(full)) {
      const LocalEvent own = own_change(e.task_id, full, LocalAdd);
      bool made;
      {
        rightsguard guard(genericfilesystem::parent_path(full), true, true, true);
        engine_commands::get().addOwnChange(own);
        made = create_directory(full) && genericfilesystem::exists_exact_case(full);
      }
      if (!made) {
        engine_commands::get().removeOwnChange(own);
        if (genericfilesystem::exists(full) && !genericfilesystem::exists_exact_case(full))
          return {FolderOpInvalidLocalName, full, nullptr};
        // A node this call made for it leaves the tree: kept, the folder passed for one made here
        // and since deleted, and the next try of its creation made nothing.
        if (first_created) drop_folder_node(e, true, found);
        return {FolderOpFailed, {}, nullptr};
      }
      if (!first_created && !first_made) first_made = found;
    }
    local = found;
    remote = twin;
  }
  auto* cache = cachemanager::getInstance();
  if (first_made) {
    // Such a node was never written: it goes into the rows now, with what lies below it, as
    // the disk and the tree hold it.
    std::unique_ptr<FolderInfoCustom> row(cache->get_folder(first_made->id, e.task_id, true));
    if (!row && cache->add_folder(first_made, e.task_id, true, false, false)) first_created = nullptr;
  }
  if (first_created) {
    std::unique_ptr<FolderInfoCustom> row(cache->get_folder(first_created->id, e.task_id, true));
    if (!row || row->parent_id != 0)
      cache->add_folder(first_created, e.task_id, true, false, false);
    else if (first_created->parent && first_created->parent->id != 0)
      cache->add_folder(first_created, e.task_id, true, true, false);
  }
  return {FolderOpDone, {}, local};
}

// Makes every folder of the path exist on the platform and in the remote tree.
remote_walk padd_folder_to_remote_list(folderlists& e, const std::string& path, apifunctions* client) {
  std::vector<std::string> parts;
  if (!components_of(e, path, parts)) return {nullptr, FolderOpNotInTree};
  FolderInfoCustom* at = e.remote_tree.get();
  if (parts.empty()) return {at, FolderOpDone};
  std::list<std::string> missing;
  for (const std::string& name : parts) {
    if (missing.empty() && at) {
      if (FolderInfoCustom* sub = remote_folder_by_local_name(e, at, name)) {
        at = sub;
        continue;
      }
    }
    missing.push_back(name);
  }
  if (missing.empty()) return {at, FolderOpDone};
  if (!at || !client) return {nullptr, FolderOpFailed};
  FolderInfoCustom* deepest = at;
  std::vector<std::int64_t> existing;
  auto made = client->create_folders(missing, deepest->id, true, &existing, true);
  if (!made.first.first) return {nullptr, static_cast<std::int32_t>(made.second)};
  std::unique_ptr<FolderInfoCustom> chain = std::move(made.first.first);
  FolderInfoCustom* last = made.first.last;
  // The platform's folder of that name is one the tree holds at another place: moved there by
  // another account, its move not yet handled here. Linked, one id would stand at two places and
  // the folder made here would pass for it; the creation waits for that move.
  for (FolderInfoCustom* n = chain.get(); n; n = n->folders.size() == 1 ? n->folders[0] : nullptr)
    if (folder_by_id(e, false, n->id)) {
      log_warning(QStringLiteral("[Evt] Dossier distant deja connu a une autre place, son deplacement est attendu : ") +
                  QString::fromStdString(path));
      return {nullptr, FolderOpFailed};
    }

  if (!existing.empty()) {
    for (FolderInfoCustom* n = chain.get(); n; n = n->folders.size() == 1 ? n->folders[0] : nullptr) {
      if (std::find(existing.begin(), existing.end(), n->id) == existing.end()) continue;
      log_warning(QString::fromStdString(get_message("CV2_CREATING_PARTIAL_SYNC_EVENT", std::to_string(n->id), path)));
      RemoteEventEntity partial(RemoteOriginGenerated);
      partial.setType(RemoteFolderPartialSync);
      partial.option = PartialSyncNotRecursive;
      partial.setObjectId(n->id);
      partial.setParentId(n->parent_id);
      partial.setTaskId(e.task_id);
      engine_commands::get().addRemoteEvent(partial, false);
      break;
    }
  }

  // The local twins of the new remote folders take their ids.
  FolderInfoCustom* local = folder_by_id(e, true, deepest->id);
  FolderInfoCustom* rekeyed = nullptr;
  std::int64_t old_id = 0;
  for (FolderInfoCustom* n = chain.get(); n && local;) {
    FolderInfoCustom* twin = folder_by_name(e, true, local, n->name, true);
    if (!twin) break;
    if (twin->id != n->id) {
      if (!rekeyed) {
        rekeyed = twin;
        old_id = twin->id;
      }
      rekey_folder(e.local_ids, twin, n->id);
    }
    local = twin;
    if (n->folders.size() != 1) break;
    n = n->folders[0];
  }

  FolderInfoCustom* top = chain.release();
  top->parent_id = deepest->id;
  top->sync_type = inherited_sync_type(deepest->sync_type, top->sync_type);
  attach_folder(e, false, deepest, top);
  auto* cache = cachemanager::getInstance();
  cache->add_folder(top, e.task_id, false, false, false);
  if (rekeyed) {
    if (old_id != 0) cache->delete_folder(old_id, e.task_id, true);
    cache->add_folder(rekeyed, e.task_id, true, false, false);
  }
  return {last, static_cast<std::int32_t>(made.second)};
}

// The platform's record places a file at one place: another node of its id in a tree is one the
// file has left before its move reached the trees (a conflict copy let the local node go, the
// store's record of an unfinished download came back at a start, or the user's move reached the
// engine as a new file that the platform answered with this id). It leaves the tree only: the
// store keys files by id, so its row is the one written for `kept`. The local paths of the
// dropped nodes go to `left`.
void drop_other_nodes(folderlists& e, bool local, const FileInfoCustom* kept, std::vector<std::string>* left = nullptr) {
  std::vector<FileInfoCustom*> stale;
  auto range = e.ids(local).files.equal_range(kept->id);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second != kept) stale.push_back(it->second);
  for (FileInfoCustom* f : stale) {
    if (left) left->push_back(full_path_of(e, f));
    drop_file_node(e, local, f);
  }
}

// The values the store keeps of a file's node, for a row written once the trees' lock is
// released (the node may be changed or freed by then).
std::unique_ptr<FileInfoCustom> stored_row(const FileInfoCustom& node) {
  auto row = std::make_unique<FileInfoCustom>();
  row->id = node.id;
  row->guid = node.guid;
  row->name = node.name;
  row->parent_id = node.parent ? node.parent->id : node.parent_id;
  row->size = node.size;
  row->hash = node.hash;
  row->creation = node.creation;
  row->modification = node.modification;
  return row;
}

int status_of_listing(ApiResponse answer) {
  switch (answer) {
    case ApiResponse::not_found:
      return FolderOpRemoteNotFound;
    case ApiResponse::forbidden:
      return FolderOpRemoteForbidden;
    case ApiResponse::no_answer:
      return FolderOpListingNoAnswer;
    default:
      return FolderOpFailed;
  }
}

}  // namespace

folderoperationresult foldertrees::add_folder_to_local_list(std::int32_t task_id, std::int64_t remote_folder_id,
                                                            bool check) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {FolderOpNoTask, {}};
  FolderInfoCustom* remote = folder_by_id(*e, false, remote_folder_id);
  if (!remote) return {FolderOpNotInTree, {}};
  const std::string relative = foldersmanip::get_path(remote, 1);
  const std::string full = join_root(e->root_path, relative);
  // Names from the platform: each one element, the whole path inside the task root.
  std::string joined;
  if (!relative.empty() && !namevalidator::join_relative(e->root_path, relative.substr(1), joined)) {
    error_manager::instance()->add_invalid_remote_name_error(full, task_id);
    return {FolderOpInvalidLocalName, full};
  }
  if (check && !long_paths_enabled() && utf16_length(full) >= 248) {
    log_info("[Evt] add_folder_to_local_list probleme de path too long");
    return {FolderOpPathTooLong, full};
  }
  local_walk made = padd_folder_to_local_list(*e, full, check, true);
  if (!made.node) return {made.status, made.path};
  if (made.node->id != remote_folder_id) {
    auto* cache = cachemanager::getInstance();
    if (made.node->id != 0) {
      log_warning(QString::fromStdString(get_message("CV2_ADD_FOLDER_TO_LOCAL_CACHE_ID_WARNING", full,
                                                     std::to_string(remote_folder_id), std::to_string(task_id),
                                                     std::to_string(made.node->id))));
      cache->delete_folder(made.node->id, task_id, true);
    }
    rekey_folder(e->local_ids, made.node, remote_folder_id);
    cache->add_folder(made.node, task_id, true, true, false);
  }
  return {FolderOpDone, {}};
}

folderoperationresult foldertrees::add_folder_to_remote_list(std::int32_t task_id, std::int64_t folder_id,
                                                             std::int64_t parent_id, apifunctions* client) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {FolderOpNoTask, {}};
  if (!client) return {FolderOpFailed, {}};
  folder_result listed = client->get_folder_infos(folder_id, 0, ListFull);
  if (!listed.first) {
    const int status = status_of_listing(listed.second);
    if (status == FolderOpFailed) log_info("[Evt] add_folder_to_remote_list : Erreur lors du listing du repertoire distant");
    return {status, {}};
  }
  // A folder the tree holds anywhere is known: linked again under the parent its creation named,
  // one it has left since, one id would stand at two places. Its rights were asked for when it
  // came in: asking again at each new try of a creation that keeps failing here made each try
  // queue a partial synchronisation, which queued the creation again, for ever.
  const bool known = folder_by_id(*e, false, listed.first->id) != nullptr;
  if (!known && (!listed.first->can_read || !listed.first->can_write)) {
    RemoteEventEntity rights(RemoteOriginGenerated);
    rights.eventId = 0;
    rights.setType(RemoteModRights);
    rights.setObjectId(0);
    rights.setParentId(folder_id);
    rights.setTaskId(task_id);
    engine_commands::get().pushFrontRemoteEvent(rights);
  }
  FolderInfoCustom* parent = folder_by_id(*e, false, parent_id);
  if (!parent) {
    log_info("[DBG] add_folder_to_remote_list : Parent folder is NULL");
    return {FolderOpParentNotInRemote, {}};
  }
  if (known) return {FolderOpDone, {}};
  FolderInfoCustom* node = listed.first.release();
  node->parent_id = parent->id;
  node->sync_type = inherited_sync_type(parent->sync_type, node->sync_type);
  attach_folder(*e, false, parent, node);
  if (!cachemanager::getInstance()->add_folder(node, task_id, false, true, false))
    log_info("[DBG] Une erreur est survenue lors de l'ajout du dossier dans notre liste distante cache.");
  return {FolderOpDone, {}};
}

bool foldertrees::add_local_folder_by_path(std::int32_t task_id, const std::string& path, bool create_on_disk) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return false;
  return padd_folder_to_local_list(*e, path, create_on_disk, false).node != nullptr;
}

remotefolderresult foldertrees::add_remote_folder_by_path(std::int32_t task_id, const std::string& path,
                                                          apifunctions* client) {
  std::lock_guard<std::mutex> g(mutex_);
  remotefolderresult r;
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return r;
  remote_walk made = padd_folder_to_remote_list(*e, path, client);
  if (made.node) {
    r.folder_id = made.node->id;
    r.parent_id = made.node->parent ? made.node->parent->id : 0;
  } else {
    r.status = made.status;
  }
  return r;
}

void foldertrees::add_remote_file_to_lists(std::int32_t task_id, const std::string& path, const FileInfoCustom& record,
                                           apifunctions* client, const boost::posix_time::ptime& content_time) {
  std::unique_lock<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return;
  const std::string parent = genericfilesystem::parent_path(path);
  FolderInfoCustom* remote = padd_folder_to_remote_list(*e, parent, client).node;
  // Nothing is made on disk: the file came from there or was just put there, so a folder now
  // missing was moved or deleted by the user since, and the watcher reports that.
  FolderInfoCustom* local = padd_folder_to_local_list(*e, parent, false, false).node;
  if (!local || !remote) {
    log_error(get_message("CV2_ADD_REMOTE_FILE_TO_LISTS_ERROR", path, std::to_string(task_id),
                          local ? "true" : "false", remote ? "true" : "false"));
    return;
  }
  const std::string disk_name = genericfilesystem::filename(path);
  FileInfoCustom* l = file_by_name(*e, true, local, disk_name, false);
  const bool new_local = !l;
  if (new_local) {
    l = new FileInfoCustom();
    l->name = disk_name;
    l->parent_id = local->id;
    attach_file(*e, true, local, l);
  }
  rekey_file(e->local_ids, l, record.id);
  rename_node(*e, true, l, disk_name);
  l->size = record.size;
  l->hash = record.hash;
  l->guid = record.guid;
  if (genericfilesystem::exists(path)) {
    const auto created = genericfilesystem::creation_time(path);
    l->creation = created.is_not_a_date_time() ? record.creation : ptime_to_qdatetime(created);
    l->modification = datetimevalue();
    l->modification.set_time(content_time.is_not_a_date_time() ? genericfilesystem::last_write_time(path) : content_time);
  } else {
    l->creation = record.creation;
    l->modification = datetimevalue();
  }
  const std::unique_ptr<FileInfoCustom> local_row = stored_row(*l);
  std::vector<std::string> left;
  drop_other_nodes(*e, true, l, &left);

  FileInfoCustom* r = file_by_name(*e, false, remote, record.name, false);
  const bool new_remote = !r;
  if (new_remote) {
    r = new FileInfoCustom();
    r->name = record.name;
    attach_file(*e, false, remote, r);
  }
  rekey_file(e->remote_ids, r, record.id);
  rename_node(*e, false, r, record.name);
  r->creation = record.creation;
  r->modification = record.modification;
  r->size = record.size;
  r->hash = record.hash;
  r->guid = record.guid;
  const std::unique_ptr<FileInfoCustom> remote_row = stored_row(*r);
  drop_other_nodes(*e, false, r);

  // The rows are written once the trees are free for the other transfers' lookups. The
  // store's turn is taken first: a later change of these nodes writes its rows after these.
  {
    storeturn rows(dbfile::folderscache);
    g.unlock();
    auto* cache = cachemanager::getInstance();
    if (new_local)
      cache->add_file(local_row.get(), task_id, true, true);
    else
      cache->updateFile(local_row.get(), task_id, true);
    if (new_remote)
      cache->add_file(remote_row.get(), task_id, false, true);
    else
      cache->updateFile(remote_row.get(), task_id, false);
  }
  // A dropped node whose place still holds a file: the file there is not this one (a copy the
  // user made, while the platform moved the file). The platform no longer has it at that place,
  // so it goes up as a new file.
  for (const std::string& place : left) {
    if (place == path || !genericfilesystem::is_regular_file(place)) continue;
    LocalEvent add(LocalOriginGenerated);
    add.setTaskId(task_id);
    add.setSource(place);
    add.setType(LocalAdd);
    add.isFile = true;
    engine_commands::get().addLocalEvent(add);
  }
}

bool foldertrees::has_normalization_conflict(std::int32_t task_id, const std::string& path) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  std::vector<std::string> parts;
  if (!e || !components_of(*e, path, parts) || parts.empty() || !e->local_tree) return false;
  FolderInfoCustom* at = e->local_tree.get();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& c = parts[i];
    if (FolderInfoCustom* exact = folder_by_name(*e, true, at, c, false)) {
      at = exact;
      continue;
    }
    const std::string wanted = nfc(c);
    if (folder_by_name(*e, true, at, wanted, true)) return true;
    if (i + 1 < parts.size()) continue;
    // A file of exactly that name, else one whose normal form is the name's.
    if (file_by_name(*e, true, at, c, false)) return false;
    return file_by_name(*e, true, at, wanted, true) != nullptr;
  }
  return false;
}

std::string foldertrees::find_normalization_variant_name(std::int32_t task_id, std::int64_t local_folder_id,
                                                         const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return {};
  FolderInfoCustom* folder = folder_by_id(*e, true, local_folder_id);
  if (!folder) return {};
  if (file_by_name(*e, true, folder, name, false)) return {};
  const std::vector<FileInfoCustom*> variants = files_with_nfc_name(*e, true, folder, name);
  if (variants.size() < 2) return variants.empty() ? std::string() : variants.front()->name;
  // Several spellings: the last in the folder's list.
  const std::string* variant = nullptr;
  for (FileInfoCustom* f : folder->files)
    if (f && foldersmanip::nfc_name_matches(f->name, name)) variant = &f->name;
  return variant ? *variant : std::string();
}

bool foldertrees::get_remote_modification_date(std::int32_t task_id, const std::string& path, QDateTime& out) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  std::vector<std::string> parts;
  if (!e || !components_of(*e, path, parts) || parts.empty() || !e->remote_tree) return false;
  FolderInfoCustom* at = e->remote_tree.get();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& c = parts[i];
    if (FolderInfoCustom* exact = folder_by_name(*e, false, at, c, false)) {
      at = exact;
      continue;
    }
    if (folder_by_name(*e, false, at, nfc(c), true)) return false;
    if (i + 1 < parts.size()) continue;
    FileInfoCustom* f = file_by_name(*e, false, at, c, false);
    if (!f) f = file_by_name(*e, false, at, c, true);
    if (!f) return false;
    datetimevalue date = f->modification;
    out = QDateTime::fromString(QString::fromStdString(date.to_string()), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    out.setTimeSpec(Qt::UTC);
    return true;
  }
  return false;
}

namespace {
// The platform's rights of the folder: "return_value" and the three flags.
struct folder_rights {
  ApiResponse answer = ApiResponse::unknown_error;
  bool can_download = false, can_write = false, can_delete = false;
};

folder_rights read_rights(apifunctions* client, std::int64_t folder_id) {
  folder_rights r;
  auto fields = client->get_folder_fields(folder_id, 1, {"can_download", "can_write", "can_delete"});
  try {
    r.answer = fields.get<ApiResponse>("return_value");
    if (r.answer == ApiResponse::ok) {
      r.can_download = fields.get<bool>("can_download");
      r.can_write = fields.get<bool>("can_write");
      r.can_delete = fields.get<bool>("can_delete");
    }
  } catch (const std::exception&) {
    r.answer = ApiResponse::unknown_error;
  }
  return r;
}
}  // namespace

bool foldertrees::apply_remote_rights(std::int32_t task_id, std::int64_t folder_id, apifunctions* client) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return false;
  FolderInfoCustom* folder = folder_by_id(*e, true, folder_id);
  if (!folder || !client) return true;
  folder_rights rights = read_rights(client, folder_id);
  // One refusal may be passing (a rights change half applied): only a second one in a row
  // takes the folder away.
  if (rights.answer == ApiResponse::forbidden) rights = read_rights(client, folder_id);
  if (rights.answer == ApiResponse::unknown_error) return false;
  if (rights.answer != ApiResponse::ok && rights.answer != ApiResponse::forbidden) return true;
  const std::string full = full_path_of(*e, folder);
  bool error = false;
  if (!genericfilesystem::is_directory(full, &error) || error) return true;

  if (rights.answer == ApiResponse::ok && rights.can_download) {
    if (!rights_mirroring_on()) return true;
    try {
      fenwa::ntfs::set_rights(full, rights.can_write, rights.can_write, rights.can_delete);
      log_info(get_message("CV2_FSR_RIGHTS_CHANGED", full, rights.can_write ? "true" : "false",
                           rights.can_delete ? "true" : "false"));
    } catch (const std::exception&) {
      log_error(get_message("CV2_FSR_SYNC_EXCEPTION", full));
    }
    return true;
  }

  rightsguard guard(full, true, true, true);
  std::vector<std::string> listed;
  if (rights.answer == ApiResponse::ok) {
    // No longer downloadable: the files it holds leave, unless changed here since.
    genericfilesystem::list_folder(full, listed, false);
    for (const std::string& entry : listed) {
      bool err = false;
      if (!genericfilesystem::is_regular_file(entry, &err) || err) continue;
      engine_commands::get().addOwnChange(own_change(task_id, entry, LocalDelete));
      const std::int64_t id = get_id_by_path_unlocked(task_id, entry, true, false, LocalTreeIndex);
      remove_local_file_unlocked(task_id, id, DiskDelete);
    }
    return true;
  }
  // No longer accessible: files the platform holds as they are here leave for good; whatever
  // exists only here (unknown to the tree, or changed since) goes to the Trash.
  genericfilesystem::list_folder(full, listed, true);
  for (const std::string& entry : listed) engine_commands::get().addOwnChange(own_change(task_id, entry, LocalDelete));
  engine_commands::get().addOwnChange(own_change(task_id, full, LocalDelete));
  for (const std::string& entry : listed) {
    bool err = false;
    if (!genericfilesystem::is_regular_file(entry, &err) || err) continue;
    FileInfoCustom* known = nullptr;
    if (const std::int64_t id = get_id_by_path_unlocked(task_id, entry, true, false, LocalTreeIndex))
      known = file_by_id(*e, true, id);
    const std::string md5 = known ? md5_file_hex(entry) : std::string();
    const bool same = known && !md5.empty() && md5 == known->hash;
    delete_fle_or_folder(entry, !same, false);
  }
  listed.clear();
  genericfilesystem::list_folder(full, listed, true);
  // What is left now is folders, or files the Trash refused: those stay with their folders.
  bool files_left = false;
  for (const std::string& entry : listed)
    if (!genericfilesystem::is_directory(entry)) files_left = true;
  const std::int64_t id = get_id_by_path_unlocked(task_id, full, false, true, LocalTreeIndex);
  if (files_left) {
    log_warning(QStringLiteral("[FSR] Des fichiers n'ont pas pu etre deplaces dans la corbeille : ") +
                QString::fromStdString(full));
    remove_local_folder_unlocked(e, id, DiskKeep);
    return true;
  }
  remove_local_folder_unlocked(e, id, DiskDelete);
  return true;
}

bool foldertrees::disable_sync_type(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return false;
  FolderInfoCustom* near = foldersmanip::get_folder_by_id(e->remote_tree.get(), folder_id, false);
  FolderInfoCustom* deep = folder_by_id(*e, false, folder_id);
  if (near) near->sync_type &= ~bits;
  if (deep && deep != near) deep->sync_type &= ~bits;
  return true;
}

bool foldertrees::enable_sync_type(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return false;
  FolderInfoCustom* near = foldersmanip::get_folder_by_id(e->remote_tree.get(), folder_id, false);
  FolderInfoCustom* deep = folder_by_id(*e, false, folder_id);
  if (near) near->sync_type |= bits;
  if (deep && deep != near) deep->sync_type |= bits;
  return true;
}

bool foldertrees::change_sync_type_both(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits,
                                        bool enable) {
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e) return false;
  for (bool local : {true, false}) {
    if (!(local ? e->local_tree : e->remote_tree)) continue;
    if (FolderInfoCustom* f = folder_by_id(*e, local, folder_id))
      f->sync_type = enable ? (f->sync_type | bits) : (f->sync_type & ~bits);
  }
  return true;
}

std::unique_ptr<raweventlist> foldertrees::compare_with_remote(std::int32_t task_id, std::int64_t local_folder_id,
                                                               const std::string& path, FolderInfoCustom* disk,
                                                               bool secure_compare) {
  // The walk reads the tree's nodes, so the registry stays locked until it ends.
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e || !disk) return nullptr;
  FolderInfoCustom* recorded = folder_by_id(*e, true, local_folder_id);
  if (!recorded) return nullptr;
  cachecomparer comparer(task_id, e->root_path, secure_compare);
  return comparer.compare_trees(recorded, disk, path);
}

QList<QSharedPointer<LocalEvent>> foldertrees::compare_task_with_disk(std::int32_t task_id, FolderInfoCustom* disk,
                                                                      bool secure_compare) {
  // The walk reads the tree's nodes, so the registry stays locked until it ends.
  std::lock_guard<std::mutex> g(mutex_);
  folderlists* e = find_entry_unlocked(task_id);
  if (!e || !disk || !e->local_tree) return {};
  cachecomparer comparer(task_id, e->root_path, secure_compare);
  return comparer.compare_cache_with_disk(e->local_tree.get(), disk, "");
}
