#pragma once
// The registry of the per-task folder trees lives in the sync library; the lower libraries
// reach it through these hooks, which the sync library installs when it starts (tests install
// their own). A hook that is not installed answers as a registry without any tree would.
#include <QtGlobal>

#include <functional>
#include <mutex>
#include <string>
#include <utility>

class apifunctions;  // the platform client, defined by the platform library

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

 private:
  hooks current();
  std::mutex mutex_;
  hooks hooks_;
};
