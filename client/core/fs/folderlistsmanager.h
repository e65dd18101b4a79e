#pragma once
// The registry of the per-task folder trees lives in the sync library; the lower libraries
// reach it here, through the TaskTrees the composition root hands (fs/tasktrees.h, which says
// what each call answers). Before it is handed, each call answers as a registry without any
// tree would.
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

class folderlistsmanager {
 public:
  // Trees of get_id_by_path.
  static constexpr int local_tree = 1;
  static constexpr int remote_tree = 0;
  // Statuses of get_file_hash_by_path.
  static constexpr int known_file = 0;
  static constexpr int unknown_path = 1;
  static constexpr int known_folder = 2;

  // The process-wide registry.
  static folderlistsmanager* get_instance();

  std::string get_root_path(int task_id);
  std::string get_root_path_unlocked(int task_id);
  // Neither a file nor a folder asked for: 0.
  qint64 get_id_by_path_unlocked(int task_id, const std::string& path, bool file, bool folder,
                                 int tree);
  qint64 get_folder_parent_id_unlocked(int task_id, qint64 folder_id, int tree);
  // Not handed: nothing is removed (false, answer 0).
  void remove_local_file(int task_id, quint64 file_id);
  bool remove_remote_file(int task_id, quint64 file_id);
  void remove_local_folder(int task_id, quint64 folder_id);
  void remove_remote_folder(int task_id, quint64 folder_id);
  void remove_local_path(int task_id, const std::string& path);
  int delete_remote_path(int task_id, const std::string& path, apifunctions* client);
  // Not handed: unknown (1), 0 and 0.
  std::pair<int, std::string> get_file_hash_by_path(int task_id, const std::string& relative_path, bool remote);
  qint64 get_id_by_path(int task_id, const std::string& path, bool file, bool folder, int tree);
  qint64 get_root_folder_id(int task_id, bool remote);
  // Not handed: no file, no node, no variant, no path, no conflict, nothing recorded.
  std::vector<std::string> find_local_files_by_hash(int task_id, const std::string& md5);
  std::unique_ptr<BaseFileInfo> find_node_by_path(int task_id, const std::string& path, int tree);
  std::unique_ptr<FolderInfoCustom> find_folder_by_path(int task_id, const std::string& path, int tree);
  std::string find_normalization_variant_name(int task_id, qint64 local_folder_id, const std::string& name);
  std::string get_local_folder_path(int task_id, qint64 folder_id);
  bool has_normalization_conflict(int task_id, const std::string& local_path);
  void add_remote_file_to_lists(int task_id, const std::string& local_path, const FileInfoCustom& file,
                                apifunctions* client,
                                const boost::posix_time::ptime& content_time = boost::posix_time::not_a_date_time);
};
