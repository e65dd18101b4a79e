/*
 * Turns calls on the TaskTrees interface into calls of functions a test supplies. A test fills an
 * Answers set and passes it to hand, which stores it in the double and then registers the double
 * with task_trees. From there an override names its member of Answers and goes through ask when a
 * result is due, or through run when there is none. Both fetch the function through copy, the one
 * place that reads the stored set, and set is the one place that writes it.
 */
#pragma once
// The engine's folder trees for tests (fs/tasktrees.h): the answers a case sets, each one left
// unset answering as a registry without any tree. One double for the process, handed by
// trees_test::hand; the answers are copied out under a lock and run outside it, so a case may
// change them while an engine thread asks.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fs/fileinfo.h"
#include "fs/folderlistsmanager.h"
#include "fs/tasktrees.h"

namespace trees_test {

// A test fills in just the members its case needs. A function may run on whichever thread asks,
// several at once, so what it captures must bear that and outlive the last call.
struct Answers {
  std::function<std::string(int task_id)> get_root_path;
  std::function<std::string(int task_id)> get_root_path_unlocked;
  std::function<qint64(int task_id, const std::string& path, bool file, bool folder, int tree)>
      get_id_by_path_unlocked;
  std::function<qint64(int task_id, qint64 folder_id, int tree)> get_folder_parent_id_unlocked;
  std::function<void(int task_id, quint64 file_id)> remove_local_file;
  std::function<bool(int task_id, quint64 file_id)> remove_remote_file;
  std::function<void(int task_id, quint64 folder_id)> remove_local_folder;
  std::function<void(int task_id, quint64 folder_id)> remove_remote_folder;
  std::function<void(int task_id, const std::string& path)> remove_local_path;
  std::function<int(int task_id, const std::string& path, apifunctions* client)> delete_remote_path;
  std::function<std::pair<int, std::string>(int task_id, const std::string& relative_path, bool remote)>
      get_file_hash_by_path;
  std::function<qint64(int task_id, const std::string& path, bool file, bool folder, int tree)> get_id_by_path;
  std::function<qint64(int task_id, bool remote)> get_root_folder_id;
  std::function<std::vector<std::string>(int task_id, const std::string& md5)> find_local_files_by_hash;
  // The result passes to the asker, so an answer has to build a new record for each call and
  // cannot hand out one it keeps.
  std::function<std::unique_ptr<BaseFileInfo>(int task_id, const std::string& path, int tree)> find_node_by_path;
  std::function<std::unique_ptr<FolderInfoCustom>(int task_id, const std::string& path, int tree)>
      find_folder_by_path;
  std::function<std::string(int task_id, qint64 local_folder_id, const std::string& name)>
      find_normalization_variant_name;
  std::function<std::string(int task_id, qint64 folder_id)> get_local_folder_path;
  std::function<bool(int task_id, const std::string& local_path)> has_normalization_conflict;
  std::function<void(int task_id, const std::string& local_path, const FileInfoCustom& file, apifunctions* client,
                     const boost::posix_time::ptime& content_time)>
      add_remote_file_to_lists;
};

class TaskTreesDouble final : public TaskTrees {
 public:
  // Replaces the whole set and merges nothing: a function given earlier and absent from the new
  // set is unset again. A call that has already copied its function still finishes with the old
  // one.
  void set(Answers a) {
    std::lock_guard<std::mutex> g(lock_);
    answers_ = std::move(a);
  }

  std::string get_root_path(int t) override { return ask(&Answers::get_root_path, std::string(), t); }
  std::string get_root_path_unlocked(int t) override {
    return ask(&Answers::get_root_path_unlocked, std::string(), t);
  }
  qint64 get_id_by_path_unlocked(int t, const std::string& p, bool file, bool folder, int tree) override {
    // The fallback's type becomes the result type of ask, hence qint64(0) and not 0. With a plain
    // 0 the answer would be cast to int, and an id such as 5000000000 would come back as
    // 705032704.
    return ask(&Answers::get_id_by_path_unlocked, qint64(0), t, p, file, folder, tree);
  }
  qint64 get_folder_parent_id_unlocked(int t, qint64 id, int tree) override {
    return ask(&Answers::get_folder_parent_id_unlocked, qint64(0), t, id, tree);
  }
  void remove_local_file(int t, quint64 id) override { run(&Answers::remove_local_file, t, id); }
  bool remove_remote_file(int t, quint64 id) override { return ask(&Answers::remove_remote_file, false, t, id); }
  void remove_local_folder(int t, quint64 id) override { run(&Answers::remove_local_folder, t, id); }
  void remove_remote_folder(int t, quint64 id) override { run(&Answers::remove_remote_folder, t, id); }
  void remove_local_path(int t, const std::string& p) override { run(&Answers::remove_local_path, t, p); }
  int delete_remote_path(int t, const std::string& p, apifunctions* client) override {
    return ask(&Answers::delete_remote_path, 0, t, p, client);
  }
  std::pair<int, std::string> get_file_hash_by_path(int t, const std::string& p, bool remote) override {
    // Here the fallback is not a zero value: the code says that the path is unknown, with an empty
    // hash beside it.
    return ask(&Answers::get_file_hash_by_path,
               std::pair<int, std::string>(folderlistsmanager::unknown_path, std::string()), t, p, remote);
  }
  qint64 get_id_by_path(int t, const std::string& p, bool file, bool folder, int tree) override {
    return ask(&Answers::get_id_by_path, qint64(0), t, p, file, folder, tree);
  }
  qint64 get_root_folder_id(int t, bool remote) override { return ask(&Answers::get_root_folder_id, qint64(0), t, remote); }
  std::vector<std::string> find_local_files_by_hash(int t, const std::string& md5) override {
    return ask(&Answers::find_local_files_by_hash, std::vector<std::string>(), t, md5);
  }
  std::unique_ptr<BaseFileInfo> find_node_by_path(int t, const std::string& p, int tree) override {
    return ask(&Answers::find_node_by_path, std::unique_ptr<BaseFileInfo>(), t, p, tree);
  }
  std::unique_ptr<FolderInfoCustom> find_folder_by_path(int t, const std::string& p, int tree) override {
    return ask(&Answers::find_folder_by_path, std::unique_ptr<FolderInfoCustom>(), t, p, tree);
  }
  std::string find_normalization_variant_name(int t, qint64 folder, const std::string& name) override {
    return ask(&Answers::find_normalization_variant_name, std::string(), t, folder, name);
  }
  std::string get_local_folder_path(int t, qint64 folder) override {
    return ask(&Answers::get_local_folder_path, std::string(), t, folder);
  }
  bool has_normalization_conflict(int t, const std::string& p) override {
    return ask(&Answers::has_normalization_conflict, false, t, p);
  }
  void add_remote_file_to_lists(int t, const std::string& p, const FileInfoCustom& file, apifunctions* client,
                                const boost::posix_time::ptime& content_time) override {
    run(&Answers::add_remote_file_to_lists, t, p, file, client, content_time);
  }

 private:
  // Takes a pointer to a member of Answers, so one template serves every signature. The function
  // is returned by value, and the lock is gone by the time the caller runs it, which lets an
  // answer call hand itself without a deadlock.
  template <class Fn>
  Fn copy(Fn Answers::*which) {
    std::lock_guard<std::mutex> g(lock_);
    return answers_.*which;
  }
  // R is deduced from `none` alone, and the answer's result is converted to it.
  template <class Fn, class R, class... Args>
  R ask(Fn Answers::*which, R none, Args&&... args) {
    Fn fn = copy(which);
    // The move is needed for the unique_ptr results: naming `none` plainly here would ask for a
    // copy, which they do not have.
    return fn ? R(fn(std::forward<Args>(args)...)) : std::move(none);
  }
  template <class Fn, class... Args>
  void run(Fn Answers::*which, Args&&... args) {
    // An unset function is skipped, since calling an empty std::function would throw
    // bad_function_call.
    if (Fn fn = copy(which)) fn(std::forward<Args>(args)...);
  }

  std::mutex lock_;
  Answers answers_;
};

// Hands the process's double with these answers; without any, a registry without any tree.
inline void hand(Answers answers = {}) {
  // Made at the first call and never deleted, so a thread that still asks while the process exits
  // does not meet a destroyed object.
  static TaskTreesDouble* const trees = new TaskTreesDouble();
  // The answers go in before the double is registered, so the first question put to it already
  // meets this case's set.
  trees->set(std::move(answers));
  task_trees::use(trees);
}

}  // namespace trees_test
