/*
 * Passes calls about the tasks' folder trees on to the TaskTrees object that was handed over
 * through task_trees::use. The manager holds no tree data of its own: the pointer sits in g_trees,
 * shared by the whole program. Each forwarding method fetches it anew and tests it, and without
 * one answers with a neutral value such as 0, false, an empty string or a null pointer. Callers
 * therefore cannot tell a missing service from an ordinary "not found" by these values.
 */
#include "fs/folderlistsmanager.h"

#include "fs/fileinfo.h"
#include "fs/tasktrees.h"
#include "runtime/handedservice.h"

namespace {
handed_service<TaskTrees> g_trees("the file layer and the store need the engine's folder trees");
}  // namespace

void task_trees::use(TaskTrees* trees) { g_trees.use(trees); }
TaskTrees* task_trees::handed() { return g_trees.get(); }

// The function-local static is built on the first call, and the language guarantees that this
// happens once even when threads race for it.
folderlistsmanager* folderlistsmanager::get_instance() {
  static folderlistsmanager instance;
  return &instance;
}

std::string folderlistsmanager::get_root_path(int task_id) {
  TaskTrees* t = g_trees.get();
  return t ? t->get_root_path(task_id) : std::string();
}

// Forwarded to a separate service method and not to get_root_path; no lock is taken at this level,
// so the choice between the two forms stays with the caller.
std::string folderlistsmanager::get_root_path_unlocked(int task_id) {
  TaskTrees* t = g_trees.get();
  return t ? t->get_root_path_unlocked(task_id) : std::string();
}

qint64 folderlistsmanager::get_id_by_path_unlocked(int task_id, const std::string& path, bool file,
                                                   bool folder, int tree) {
  TaskTrees* t = g_trees.get();
  // A search for neither files nor folders can match nothing, so it returns 0 without asking the
  // trees. get_id_by_path applies the same rule.
  if (!t || (!file && !folder)) return 0;
  return t->get_id_by_path_unlocked(task_id, path, file, folder, tree);
}

qint64 folderlistsmanager::get_folder_parent_id_unlocked(int task_id, qint64 folder_id, int tree) {
  TaskTrees* t = g_trees.get();
  return t ? t->get_folder_parent_id_unlocked(task_id, folder_id, tree) : 0;
}

void folderlistsmanager::remove_local_file(int task_id, quint64 file_id) {
  // With no trees handed over the removal is silently skipped, and the caller gets no sign of it.
  // The other void methods behave the same way.
  if (TaskTrees* t = g_trees.get()) t->remove_local_file(task_id, file_id);
}

bool folderlistsmanager::remove_remote_file(int task_id, quint64 file_id) {
  TaskTrees* t = g_trees.get();
  // False covers both a missing service and a refusal by the trees themselves.
  return t ? t->remove_remote_file(task_id, file_id) : false;
}

void folderlistsmanager::remove_local_folder(int task_id, quint64 folder_id) {
  if (TaskTrees* t = g_trees.get()) t->remove_local_folder(task_id, folder_id);
}

void folderlistsmanager::remove_remote_folder(int task_id, quint64 folder_id) {
  if (TaskTrees* t = g_trees.get()) t->remove_remote_folder(task_id, folder_id);
}

void folderlistsmanager::remove_local_path(int task_id, const std::string& path) {
  if (TaskTrees* t = g_trees.get()) t->remove_local_path(task_id, path);
}

int folderlistsmanager::delete_remote_path(int task_id, const std::string& path, apifunctions* client) {
  TaskTrees* t = g_trees.get();
  // `client` is only passed through and is not examined here, whatever its value.
  return t ? t->delete_remote_path(task_id, path, client) : 0;
}

std::pair<int, std::string> folderlistsmanager::get_file_hash_by_path(int task_id, const std::string& relative_path,
                                                                      bool remote) {
  TaskTrees* t = g_trees.get();
  // Without trees the status is unknown_path and the hash is empty, so callers should test the
  // first member before using the second.
  return t ? t->get_file_hash_by_path(task_id, relative_path, remote)
           : std::pair<int, std::string>(unknown_path, std::string());
}

qint64 folderlistsmanager::get_id_by_path(int task_id, const std::string& path, bool file, bool folder, int tree) {
  TaskTrees* t = g_trees.get();
  if (!t || (!file && !folder)) return 0;
  return t->get_id_by_path(task_id, path, file, folder, tree);
}

qint64 folderlistsmanager::get_root_folder_id(int task_id, bool remote) {
  TaskTrees* t = g_trees.get();
  return t ? t->get_root_folder_id(task_id, remote) : 0;
}

std::vector<std::string> folderlistsmanager::find_local_files_by_hash(int task_id, const std::string& md5) {
  TaskTrees* t = g_trees.get();
  return t ? t->find_local_files_by_hash(task_id, md5) : std::vector<std::string>();
}

// The result is a unique_ptr, so the caller owns the node it receives and must check it for null
// before use. find_folder_by_path follows the same rule.
std::unique_ptr<BaseFileInfo> folderlistsmanager::find_node_by_path(int task_id, const std::string& path, int tree) {
  TaskTrees* t = g_trees.get();
  return t ? t->find_node_by_path(task_id, path, tree) : nullptr;
}

std::unique_ptr<FolderInfoCustom> folderlistsmanager::find_folder_by_path(int task_id, const std::string& path,
                                                                          int tree) {
  TaskTrees* t = g_trees.get();
  return t ? t->find_folder_by_path(task_id, path, tree) : nullptr;
}

std::string folderlistsmanager::find_normalization_variant_name(int task_id, qint64 local_folder_id,
                                                                const std::string& name) {
  TaskTrees* t = g_trees.get();
  return t ? t->find_normalization_variant_name(task_id, local_folder_id, name) : std::string();
}

std::string folderlistsmanager::get_local_folder_path(int task_id, qint64 folder_id) {
  TaskTrees* t = g_trees.get();
  return t ? t->get_local_folder_path(task_id, folder_id) : std::string();
}

bool folderlistsmanager::has_normalization_conflict(int task_id, const std::string& local_path) {
  TaskTrees* t = g_trees.get();
  // Without trees the answer is "no conflict", the same as for a path that was examined and has
  // none.
  return t ? t->has_normalization_conflict(task_id, local_path) : false;
}

void folderlistsmanager::add_remote_file_to_lists(int task_id, const std::string& local_path,
                                                  const FileInfoCustom& file, apifunctions* client,
                                                  const boost::posix_time::ptime& content_time) {
  // `file` and `content_time` go on by reference; this level keeps neither of them.
  if (TaskTrees* t = g_trees.get()) t->add_remote_file_to_lists(task_id, local_path, file, client, content_time);
}
