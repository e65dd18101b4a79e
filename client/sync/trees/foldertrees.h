#pragma once
// The folder-tree registry: for every running sync task, the local tree (the task's folder as
// the engine believes it to be) and the remote tree (the task's folder on the platform), both
// keyed by platform ids. This is the engine's side of `folderlistsmanager`
// (fs/folderlistsmanager.h): task_trees(), handed by the composition root, makes that class
// answer from these trees, so the lower libraries (store, transfers, rights code) reach them too.
//
// - One mutex guards the registry and every tree; each public operation holds it from start to
//   end, across its platform calls, disk work and database writes. Inside it an operation may
//   take the store's folderscache lock, the event manager's queue locks, the raw event store's
//   and the pending-operation registry's locks, never the reverse.
// - Every change of a tree is written through to folderscache.db before the operation returns.
// - Nothing hands out a node: lookups answer ids, paths, texts or copies of a node's own fields
//   (`nodecopy`), which stay valid whatever happens to the tree afterwards.
// - Paths: a "full path" is an absolute local path below the task's root; the operations also
//   take a path relative to the task's root ("a/b"). Either names the same item. Names looked up
//   in the remote tree are brought to Unicode NFC first; local-tree names compare byte for byte.
// - A name that comes from the platform becomes part of a local path only through namevalidator:
//   one element, and the joined path inside the task root; otherwise nothing changes on disk and
//   an invalid-name notice is posted.
// - Disk changes the engine makes itself are announced first as own changes
//   (EngineCommands::addOwnChange) and taken back when they did not happen.
#include <QDateTime>
#include <QList>
#include <QSharedPointer>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/fileinfo.h"
#include "events/rawevents.h"
#include "records/localevent.h"

class apifunctions;
class TaskTrees;

// Status codes of the tree operations.
enum FolderOperationStatus : std::int32_t {
  FolderOpDone = 0,
  FolderOpParentNotInRemote = 1,
  FolderOpNewParentNotInRemote = 2,
  FolderOpNotInTree = 3,
  FolderOpRemoteNotFound = 4,         // the platform answered 404
  FolderOpRemoteForbidden = 5,        // the platform answered 403 / PermissionDenied
  FolderOpPathTooLong = 6,            // `path`: the full path
  FolderOpInvalidLocalName = 7,       // `path`: the full path
  FolderOpPaymentRequired = 8,
  FolderOpLocalDeleteFailed = 9,      // the file is still on disk
  FolderOpNoTask = 11,
  FolderOpMoveRightMissing = 12,
  FolderOpMoveDeniedAllRights = 13,
  FolderOpFileInUse = 14,
  FolderOpListingNoAnswer = 15,
  FolderOpInvalidAccount = 16,
  FolderOpFailed = 17,
  FolderOpDestinationTaken = 18,      // `path`: what stands at a move's destination on disk
};

struct folderoperationresult {
  std::int32_t status = FolderOpDone;
  std::string path;
};

// Result of add_remote_folder_by_path: read `status` only when `folder_id` is 0.
struct remotefolderresult {
  std::int64_t folder_id = 0;
  std::int64_t parent_id = 0;
  std::int32_t status = FolderOpNoTask;
};

// Disk modes of the local removals.
enum DiskMode : int {
  DiskKeep = 0,     // the tree and the database only
  DiskDelete = 1,   // also on disk, for good
  DiskToTrash = 2,  // also on disk, into the Trash
};

// Tree indexes of the path lookups: with the remote tree each component is NFC-normalised.
enum TreeIndex : std::uint8_t { LocalTreeIndex = 0, RemoteTreeIndex = 1 };

// The fields of one node, copied out of a tree (no children, no parent link).
struct nodecopy {
  bool is_folder = false;
  std::string name;
  std::int64_t id = 0;
  std::int64_t parent_id = 0;  // the id of the parent node (0 at the root)
  std::string full_path;       // where it lies (or would lie) on disk
  bool can_download = true, can_read = true, can_write = true, can_edit = true, can_delete = true,
       can_share = true;
  datetimevalue modification;
  QDateTime creation;
  // files
  QString guid;
  std::uint64_t size = 0;
  std::string hash;
  // folders
  std::int32_t sync_type = 0;
  std::int32_t flags = 0;  // the platform's folder flags
};

// A child's key in the index by name: the folder whose list holds it and a hash of its name's
// NFC form, so that one key serves the byte-for-byte and the NFC lookups alike.
struct namekey {
  const FolderInfoCustom* folder = nullptr;
  std::size_t hash = 0;
  bool operator==(const namekey& other) const { return folder == other.folder && hash == other.hash; }
};
struct namekeyhash {
  std::size_t operator()(const namekey& key) const noexcept {
    return key.hash ^ (std::hash<const void*>()(key.folder) * 0x9E3779B97F4A7C15ull);
  }
};

// The nodes of one tree by platform id and by name, so that a lookup does not walk the whole
// tree or a whole folder. The ids follow every add, removal and id change; id 0 (an item the
// platform does not know yet) is not indexed. The names follow every add, removal, move and
// rename; the root, in no folder's list, is not indexed by name.
struct treeids {
  std::unordered_multimap<std::int64_t, FileInfoCustom*> files;
  std::unordered_multimap<std::int64_t, FolderInfoCustom*> folders;
  std::unordered_multimap<namekey, FileInfoCustom*, namekeyhash> file_names;
  std::unordered_multimap<namekey, FolderInfoCustom*, namekeyhash> folder_names;
};

// One task's entry.
struct folderlists {
  std::int32_t task_id = 0;
  std::string root_path;
  std::unique_ptr<FolderInfoCustom> local_tree;
  std::unique_ptr<FolderInfoCustom> remote_tree;  // may be null
  treeids local_ids, remote_ids;
  treeids& ids(bool local) { return local ? local_ids : remote_ids; }
};

class foldertrees {
 public:
  // Created on first use.
  static foldertrees* get_instance();
  // Frees every entry with its trees.
  static void drop_instance();
  // The registry as fs/folderlistsmanager.h answers from it; each call finds the registry when
  // it runs. For the process.
  static TaskTrees& task_trees();

  // The task's root, one convention everywhere (the start-up and its first sync, the scan, the
  // caches' path lookups, these trees, the start-up comparison): the root folder of both trees
  // of a task, in memory and as its row in folderscache.db, carries the id of the task's remote
  // root folder (the id the platform and its events give it) and no parent (NULL in the store).
  // Everything below hangs from that id; the store's path lookups start at that row.
  // Makes `root` such a root.
  static void make_task_root(FolderInfoCustom& root, std::int64_t remote_root_id);

  // ---- entries ----
  // Appends an entry that takes both trees over; a second entry of the same task is found
  // only once the first is removed.
  void add_task(std::int32_t task_id, const std::string& root_path, std::unique_ptr<FolderInfoCustom> local_tree,
                std::unique_ptr<FolderInfoCustom> remote_tree);
  // Removes and frees the first entry of the task with its trees.
  void remove_task(std::int32_t task_id);

  // ---- lookups (an unknown task answers the neutral value) ----
  std::string get_root_path(std::int32_t task_id);
  // The remote root's id (the local root's when there is no remote tree) or the local root's.
  std::int64_t get_root_folder_id(std::int32_t task_id, bool remote);
  bool contains_file(std::int32_t task_id, std::int64_t file_id, bool local);
  bool contains_folder(std::int32_t task_id, std::int64_t folder_id, bool local);
  std::int64_t get_file_parent_id(std::int32_t task_id, std::int64_t file_id, bool local);
  std::int64_t get_folder_parent_id(std::int32_t task_id, std::int64_t folder_id, bool local);
  // Full local path of the file found by id in the selected tree; empty when not found.
  std::string get_file_path(std::int32_t task_id, std::int64_t file_id, bool local);
  // Full local path of a local-tree folder (the root path for the root); empty when not found.
  std::string get_local_folder_path(std::int32_t task_id, std::int64_t folder_id);
  // A copy of the file the path names (never a folder); false when none.
  bool find_node_by_path(std::int32_t task_id, const std::string& path, TreeIndex tree, nodecopy& out);
  // A copy of the folder the path names (the root for the root path); false when none.
  bool find_folder_by_path(std::int32_t task_id, const std::string& path, TreeIndex tree, nodecopy& out);
  // The same, its size the total of every file below the folder, summed under the same lock.
  bool find_folder_with_total_size(std::int32_t task_id, const std::string& path, TreeIndex tree, nodecopy& out);
  // Every node of the task's tree below its root, copied, each folder before its content (for
  // the status checks and the tests); empty for an unknown task or a missing tree.
  std::vector<nodecopy> copy_nodes(std::int32_t task_id, TreeIndex tree);
  // The id of the item the path names, folders before files of the same name; 0 when none.
  std::int64_t get_id_by_path(std::int32_t task_id, const std::string& path, bool files, bool folders,
                              TreeIndex tree);
  // status 0 and the file's hash in `path`; 2 for a folder; 1 when unknown.
  folderoperationresult get_file_hash_by_path(std::int32_t task_id, const std::string& path, bool remote);
  // Full local paths of the local-tree files with that hash, depth first.
  std::vector<std::string> find_local_files_by_hash(std::int32_t task_id, const std::string& md5);
  // Where the indexes by id and by name of the task's trees differ from the trees themselves
  // ("local file 12 ..."); empty when they agree or the task is unknown.
  std::vector<std::string> index_faults(std::int32_t task_id);

  // The dates of the folder the path names in the selected tree (the database is the caller's);
  // false when the tree has no such folder.
  bool set_folder_dates(std::int32_t task_id, const std::string& path, TreeIndex tree, const QDateTime& creation,
                        const datetimevalue& modification);

  // Variants that do not take the mutex, for code that runs while this thread holds it (the
  // rights code reached from inside a tree operation).
  std::string get_root_path_unlocked(std::int32_t task_id);
  std::int64_t get_folder_parent_id_unlocked(std::int32_t task_id, std::int64_t folder_id, bool local);
  std::int64_t get_id_by_path_unlocked(std::int32_t task_id, const std::string& path, bool files, bool folders,
                                       TreeIndex tree);

  // ---- growth from listings and local paths ----
  // Makes the remote-tree folder (and its missing parents) exist in the local tree and, with
  // `check`, on disk; status 6 (too long) or 7 (a name that cannot be made locally) first.
  folderoperationresult add_folder_to_local_list(std::int32_t task_id, std::int64_t remote_folder_id, bool check);
  // Lists a new remote folder on the platform and links it under its parent in the remote tree.
  folderoperationresult add_folder_to_remote_list(std::int32_t task_id, std::int64_t folder_id,
                                                  std::int64_t parent_id, apifunctions* client);
  // The local tree holds (or now holds) the folder at that path; created on disk when asked.
  bool add_local_folder_by_path(std::int32_t task_id, const std::string& path, bool create_on_disk);
  // Creates the folder (and its missing parents) on the platform and in the remote tree.
  remotefolderresult add_remote_folder_by_path(std::int32_t task_id, const std::string& path, apifunctions* client);
  // Records a transferred file in both trees and their caches; the local record takes
  // `content_time` as its date when that is a date (an upload's content may be older than the
  // file on disk by the time it is recorded), else the disk's.
  void add_remote_file_to_lists(std::int32_t task_id, const std::string& path, const FileInfoCustom& record,
                                apifunctions* client,
                                const boost::posix_time::ptime& content_time = boost::posix_time::not_a_date_time);
  // A component of the path matches a local-tree entry only after NFC normalisation.
  bool has_normalization_conflict(std::int32_t task_id, const std::string& path);
  // The stored name of the file of that local folder whose NFC form is `name`, unless the
  // folder also holds `name` itself; empty when none.
  std::string find_normalization_variant_name(std::int32_t task_id, std::int64_t local_folder_id,
                                              const std::string& name);
  // The running comparison of the local tree's folder with its disk record (owned by the caller):
  // the raw events the caller owns; null when the task, the folder or the record is missing.
  std::unique_ptr<raweventlist> compare_with_remote(std::int32_t task_id, std::int64_t local_folder_id,
                                                    const std::string& path, FolderInfoCustom* disk,
                                                    bool secure_compare);
  // The start-up comparison of the task's whole local tree with the disk record of its folder:
  // local events of origin 3 (none when the task or the record is missing).
  QList<QSharedPointer<LocalEvent>> compare_task_with_disk(std::int32_t task_id, FolderInfoCustom* disk,
                                                           bool secure_compare);
  // The remote file's modification date (UTC).
  bool get_remote_modification_date(std::int32_t task_id, const std::string& path, QDateTime& out);
  // Reads the folder's rights on the platform and applies them to the local folder.
  bool apply_remote_rights(std::int32_t task_id, std::int64_t folder_id, apifunctions* client);
  // Clear or set sync-type bits on the remote-tree folder (the database is the caller's).
  bool disable_sync_type(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits);
  bool enable_sync_type(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits);
  // Sets or clears the bits on the local-tree folder too (the sync-type store's twin update).
  bool change_sync_type_both(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits, bool enable);

  // ---- moves, renames and removals ----
  bool move_local_folder_node(std::int32_t task_id, std::int64_t folder_id, std::int64_t new_parent_id);
  bool move_remote_folder_node(std::int32_t task_id, std::int64_t folder_id, std::int64_t new_parent_id);
  // The remote tree's record of the file goes to that folder under that name (nothing on disk or
  // in the local tree moves); false, and nothing changes, when the folder is not in the remote
  // tree or another file of it holds the name.
  bool move_remote_file_node(std::int32_t task_id, std::int64_t file_id, std::int64_t new_parent_id,
                             const std::string& name);
  // The platform moved or renamed the file: the local file follows, both trees are updated.
  // Once done, `record` (when given) takes the file's record fetched from the platform.
  // `moved_here_too`: the user moved the file to that very place, whatever its content now.
  folderoperationresult apply_remote_file_move(std::int32_t task_id, std::int64_t file_id,
                                               std::int64_t new_parent_id, apifunctions* client,
                                               std::unique_ptr<FileInfoCustom>* record = nullptr,
                                               bool moved_here_too = false);
  // The same for a folder; a move carried out on disk queues a partial synchronisation.
  folderoperationresult apply_remote_folder_move(std::int32_t task_id, std::int64_t folder_id,
                                                 std::int64_t new_parent_id, apifunctions* client);
  bool rename_local_folder(std::int32_t task_id, std::int64_t folder_id, const std::string& name);
  bool rename_remote_folder(std::int32_t task_id, std::int64_t folder_id, const std::string& name);
  // With a disk mode, the file leaves the disk only while its content still has the stored hash.
  folderoperationresult remove_local_file(std::int32_t task_id, std::int64_t file_id, int disk_mode);
  folderoperationresult remove_local_file_unlocked(std::int32_t task_id, std::int64_t file_id, int disk_mode);
  bool remove_remote_file(std::int32_t task_id, std::int64_t file_id);
  // `path` holds the folder's full path once found.
  folderoperationresult remove_local_folder(std::int32_t task_id, std::int64_t folder_id, int disk_mode);
  folderoperationresult remove_local_folder_unlocked(folderlists* entry, std::int64_t folder_id, int disk_mode);
  folderoperationresult remove_remote_folder(std::int32_t task_id, std::int64_t folder_id);
  folderoperationresult remove_remote_folder_unlocked(folderlists* entry, std::int64_t folder_id);
  // Removes the item at the path from the local tree and, with a disk mode, from the disk;
  // the task root itself is never touched.
  void remove_local_path(std::int32_t task_id, const std::string& path, int disk_mode);
  // Deletes the item on the platform (with `call_platform`) and then from the remote tree.
  folderoperationresult delete_remote_path(std::int32_t task_id, const std::string& path, apifunctions* client,
                                           bool call_platform);

 private:
  foldertrees() = default;
  // Entries stay inside: once a tree is here, only these operations change it, so that its
  // indexes follow every change.
  folderlists* find_entry_unlocked(std::int32_t task_id);
  std::mutex mutex_;
  std::vector<std::unique_ptr<folderlists>> entries_;
};

// ---- sync types and overlay states ----
// "Virtual", "Full", "Partial", "PlaceHolder", "NoSYnc", "Folders", "Files" joined by "|".
std::string sync_type_text(std::int32_t sync_type);
// "ERROR" (0), "ROOT" (-1), "SHARED" (-2), "COMPANY" (-3), else the decimal id.
std::string folder_id_text(std::int64_t folder_id);
bool is_shared_or_company_root_id(std::int64_t folder_id);
// 1 Checked when bits 1 and 2 are set, else 5 Online with bit 1, else 6 Error.
int overlay_state_for_sync_type(std::int32_t sync_type);
int overlay_state_for_path(std::int32_t task_id, const std::string& path);
int overlay_state_for_qpath(std::int32_t task_id, const QString& path);
int overlay_state_for_folder(std::int32_t task_id, std::int64_t folder_id);
// Sets the folder's overlay from its sync type (read from the store when 0; the path from the
// local tree when empty).
void update_overlay_from_sync_type(std::int32_t task_id, std::int64_t folder_id, const std::string& path,
                                   std::int32_t sync_type);
// Adds or removes the bits in the stored sync type and in both tree nodes of the folder.
void enable_folder_sync_type_everywhere(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits);
void disable_folder_sync_type_everywhere(std::int32_t task_id, std::int64_t folder_id, std::int32_t bits);
// The folder's total size: its files and, computed first, its sub-folders' totals.
void compute_folder_size(FolderInfoCustom& folder);
// The file's local path: the folder path joined with its name.
void set_local_path_under(FileInfoCustom& file, const QString& folder);
