#pragma once
// The engine's per-task folder trees as the lower libraries reach them through folderlistsmanager
// (fs/folderlistsmanager.h): the program's composition root hands the engine's registry
// (task_trees::use); tests hand their own.
// Paths: every call that takes a path takes either the full local path (below the task's root)
// or the path relative to the task's root ("a/b"); both name the same item. Removals change the
// trees and the caches only, never the disk. Trees: 1 (folderlistsmanager::local_tree) is the
// local tree, any other number the remote one.
#include <QtGlobal>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class apifunctions;  // the platform client, defined by the platform library
class BaseFileInfo;
class FileInfoCustom;
class FolderInfoCustom;

class TaskTrees {
 public:
  virtual ~TaskTrees() = default;
  // Local root path of the task's tree (taken under the registry's lock); empty when unknown.
  virtual std::string get_root_path(int task_id) = 0;
  // The same without the registry's lock.
  virtual std::string get_root_path_unlocked(int task_id) = 0;
  // Id of the entry at `path` in the selected tree of the task; 0 when not found.
  virtual qint64 get_id_by_path_unlocked(int task_id, const std::string& path, bool file, bool folder,
                                         int tree) = 0;
  // Id of the folder's parent in the selected tree; 0 when not found or none.
  virtual qint64 get_folder_parent_id_unlocked(int task_id, qint64 folder_id, int tree) = 0;
  // Removal of an element from the task's local or remote tree and its cache tables; the
  // engine's corvaneexception reaches the caller.
  virtual void remove_local_file(int task_id, quint64 file_id) = 0;
  virtual bool remove_remote_file(int task_id, quint64 file_id) = 0;
  virtual void remove_local_folder(int task_id, quint64 folder_id) = 0;
  virtual void remove_remote_folder(int task_id, quint64 folder_id) = 0;
  virtual void remove_local_path(int task_id, const std::string& path) = 0;
  // Deletes the element on the platform through the given client; the mapped answer.
  virtual int delete_remote_path(int task_id, const std::string& path, apifunctions* client) = 0;
  // What the selected tree records at a path relative to the task's root: status 0 and the
  // recorded MD5 for a known file, 2 for a folder, 1 for an unknown path or task.
  virtual std::pair<int, std::string> get_file_hash_by_path(int task_id, const std::string& relative_path,
                                                            bool remote) = 0;
  // get_id_by_path_unlocked under the registry's lock.
  virtual qint64 get_id_by_path(int task_id, const std::string& path, bool file, bool folder, int tree) = 0;
  // Id of the root of the task's remote tree (remote) or local tree; the engine's
  // corvaneexception reaches the caller.
  virtual qint64 get_root_folder_id(int task_id, bool remote) = 0;
  // Local paths of the task's files whose recorded MD5 is the given one.
  virtual std::vector<std::string> find_local_files_by_hash(int task_id, const std::string& md5) = 0;
  // A copy of the file recorded at the path in the selected tree (name, ids, dates, size,
  // hash, guid; local_path holds the full local path); null when none. Never the tree's own
  // node, which another thread may free once the registry's lock is released.
  virtual std::unique_ptr<BaseFileInfo> find_node_by_path(int task_id, const std::string& path, int tree) = 0;
  // A copy of the folder recorded at the path in the selected tree (the root for the task's
  // own folder): name, ids, dates, flags, local_path, and as size the total of every file
  // below it, summed under the registry's lock; null when none. Never the tree's own node.
  virtual std::unique_ptr<FolderInfoCustom> find_folder_by_path(int task_id, const std::string& path,
                                                                int tree) = 0;
  // The stored name of the file of that local folder whose NFC form equals the name's while
  // it differs from the name; empty when none.
  virtual std::string find_normalization_variant_name(int task_id, qint64 local_folder_id,
                                                      const std::string& name) = 0;
  // Full local path of a folder of the local tree; empty when it cannot be resolved.
  virtual std::string get_local_folder_path(int task_id, qint64 folder_id) = 0;
  // True when a component of the path is known in the local tree only under another Unicode
  // composition of its name; the engine's corvaneexception reaches the caller.
  virtual bool has_normalization_conflict(int task_id, const std::string& local_path) = 0;
  // Records a transferred file in both trees of the task; the record stays the caller's. The
  // local record's date is `content_time` when that is a date (the date the sent content had),
  // else the disk's.
  virtual void add_remote_file_to_lists(int task_id, const std::string& local_path, const FileInfoCustom& file,
                                        apifunctions* client, const boost::posix_time::ptime& content_time) = 0;
};

namespace task_trees {
// Handed once for the process; a missing one is refused (std::invalid_argument). Before it is
// handed, folderlistsmanager answers as a registry without any tree.
void use(TaskTrees* trees);
// Null before it is handed.
TaskTrees* handed();
}  // namespace task_trees
