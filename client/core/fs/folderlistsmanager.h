#pragma once
// The registry of the per-task folder trees lives in the sync library; the lower libraries
// reach it through these hooks, which the sync library installs when it starts (tests install
// their own). A hook that is not installed answers as a registry without any tree would.
// Paths: every hook that takes a path takes either the full local path (below the task's root)
// or the path relative to the task's root ("a/b"); both name the same item. Removals through
// these hooks change the trees and the caches only, never the disk.
#include <QtGlobal>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class apifunctions;  // the platform client, defined by the platform library
class BaseFileInfo;
class FileInfoCustom;
class FolderInfoCustom;

class folderlistsmanager {
 public:
  struct hooks {
    // Local root path of the task's tree (taken under the registry's lock); empty when unknown.
    std::function<std::string(int task_id)> get_root_path;
    // The same without the registry's lock.
    std::function<std::string(int task_id)> get_root_path_unlocked;
    // Id of the entry at `path` in the selected tree of the task; 0 when not found.
    std::function<qint64(int task_id, const std::string& path, bool file, bool folder, int tree)>
        get_id_by_path_unlocked;
    // Id of the folder's parent (tree 1: local, other: remote); 0 when not found or none.
    std::function<qint64(int task_id, qint64 folder_id, int tree)> get_folder_parent_id_unlocked;
    // Removal of an element from the task's local or remote tree and its cache tables; the
    // engine's corvaneexception reaches the caller.
    std::function<void(int task_id, quint64 file_id)> remove_local_file;
    std::function<bool(int task_id, quint64 file_id)> remove_remote_file;
    std::function<void(int task_id, quint64 folder_id)> remove_local_folder;
    std::function<void(int task_id, quint64 folder_id)> remove_remote_folder;
    std::function<void(int task_id, const std::string& path)> remove_local_path;
    // Deletes the element on the platform through the given client; the mapped answer.
    std::function<int(int task_id, const std::string& path, apifunctions* client)> delete_remote_path;
    // What the selected tree records at a path relative to the task's root: status 0 and the
    // recorded MD5 for a known file, 2 for a folder, 1 for an unknown path or task.
    std::function<std::pair<int, std::string>(int task_id, const std::string& relative_path, bool remote)>
        get_file_hash_by_path;
    // get_id_by_path_unlocked under the registry's lock.
    std::function<qint64(int task_id, const std::string& path, bool file, bool folder, int tree)> get_id_by_path;
    // Id of the root of the task's remote tree (remote) or local tree; the engine's
    // corvaneexception reaches the caller.
    std::function<qint64(int task_id, bool remote)> get_root_folder_id;
    // Local paths of the task's files whose recorded MD5 is the given one.
    std::function<std::vector<std::string>(int task_id, const std::string& md5)> find_local_files_by_hash;
    // A copy of the file recorded at the path in the selected tree (name, ids, dates, size,
    // hash, guid; local_path holds the full local path); null when none. Never the tree's own
    // node, which another thread may free once the registry's lock is released.
    std::function<std::unique_ptr<BaseFileInfo>(int task_id, const std::string& path, int tree)> find_node_by_path;
    // A copy of the folder recorded at the path in the selected tree (the root for the task's
    // own folder): name, ids, dates, flags, local_path, and as size the total of every file
    // below it, summed under the registry's lock; null when none. Never the tree's own node.
    std::function<std::unique_ptr<FolderInfoCustom>(int task_id, const std::string& path, int tree)>
        find_folder_by_path;
    // The stored name of the file of that local folder whose NFC form equals the name's while
    // it differs from the name; empty when none.
    std::function<std::string(int task_id, qint64 local_folder_id, const std::string& name)>
        find_normalization_variant_name;
    // Full local path of a folder of the local tree; empty when it cannot be resolved.
    std::function<std::string(int task_id, qint64 folder_id)> get_local_folder_path;
    // True when a component of the path is known in the local tree only under another Unicode
    // composition of its name; the engine's corvaneexception reaches the caller.
    std::function<bool(int task_id, const std::string& local_path)> has_normalization_conflict;
    // Records a transferred file in both trees of the task; the record stays the caller's. The
    // local record's date is `content_time` when that is a date (the date the sent content had),
    // else the disk's.
    std::function<void(int task_id, const std::string& local_path, const FileInfoCustom& file,
                       apifunctions* client, const boost::posix_time::ptime& content_time)>
        add_remote_file_to_lists;
  };

  // Trees of get_id_by_path.
  static constexpr int local_tree = 1;
  static constexpr int remote_tree = 0;
  // Statuses of get_file_hash_by_path.
  static constexpr int known_file = 0;
  static constexpr int unknown_path = 1;
  static constexpr int known_folder = 2;

  // The process-wide registry.
  static folderlistsmanager* get_instance();

  // Installs (or, with an empty set, removes) the hooks.
  void install(hooks h);

  std::string get_root_path(int task_id);
  std::string get_root_path_unlocked(int task_id);
  qint64 get_id_by_path_unlocked(int task_id, const std::string& path, bool file, bool folder,
                                 int tree);
  qint64 get_folder_parent_id_unlocked(int task_id, qint64 folder_id, int tree);
  // Not installed: nothing is removed (false, answer 0).
  void remove_local_file(int task_id, quint64 file_id);
  bool remove_remote_file(int task_id, quint64 file_id);
  void remove_local_folder(int task_id, quint64 folder_id);
  void remove_remote_folder(int task_id, quint64 folder_id);
  void remove_local_path(int task_id, const std::string& path);
  int delete_remote_path(int task_id, const std::string& path, apifunctions* client);
  // Not installed: unknown (1), 0 and 0.
  std::pair<int, std::string> get_file_hash_by_path(int task_id, const std::string& relative_path, bool remote);
  qint64 get_id_by_path(int task_id, const std::string& path, bool file, bool folder, int tree);
  qint64 get_root_folder_id(int task_id, bool remote);
  // Not installed: no file, no node, no variant, no path, no conflict, nothing recorded.
  std::vector<std::string> find_local_files_by_hash(int task_id, const std::string& md5);
  std::unique_ptr<BaseFileInfo> find_node_by_path(int task_id, const std::string& path, int tree);
  std::unique_ptr<FolderInfoCustom> find_folder_by_path(int task_id, const std::string& path, int tree);
  std::string find_normalization_variant_name(int task_id, qint64 local_folder_id, const std::string& name);
  std::string get_local_folder_path(int task_id, qint64 folder_id);
  bool has_normalization_conflict(int task_id, const std::string& local_path);
  void add_remote_file_to_lists(int task_id, const std::string& local_path, const FileInfoCustom& file,
                                apifunctions* client,
                                const boost::posix_time::ptime& content_time = boost::posix_time::not_a_date_time);

 private:
  hooks current();
  std::mutex mutex_;
  hooks hooks_;
};
