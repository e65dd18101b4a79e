#pragma once
// The register of the sync errors that need the user. Workers report each problem here; one
// entry is kept per distinct problem (later reports merge into or replace earlier ones) and
// every change reaches the GUI as a notice record on the bus group "error_notif_group".
//
// Notice keys: "error_notif_id" (unsigned int), "error_notif_added" (bool),
// "error_notif_type" (error_type::error_type), "error_notif_callbcks" (error_callback; not for
// type 1), "error_notif_retry_success" (bool false, retry-failed notices only), and by type:
//   0: "error_notif_obj" local path, "error_notif_obj2" web link (std::string)
//   1: "error_notif_obj" task folder (std::string), "error_notif_obj2" paths (std::list<std::string>)
//   2, 4, 6: "error_notif_obj" path (std::string)
//   3: "error_notif_obj" kind (remote_storage_error_type::remote_storage_error_type),
//      "error_notif_obj2" web link or empty, "error_notif_obj3" folder name (std::string),
//      "error_notif_obj4" used, "error_notif_obj5" quota (std::uint64_t)
//
// Lock order: errors_mutex, then retry_mutex, then the bus's locks.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

class apifunctions;  // the platform client, defined by the platform library

namespace error_type {
enum error_type {
  path2long = 0,
  path2long_at_init = 1,
  invalid_case = 2,
  insufficient_remote_storage = 3,
  invalid_remote_name = 4,
  insufficient_local_storage = 5,
  insufficient_remote_right = 6,
};
}  // namespace error_type

namespace remote_storage_error_type {
enum remote_storage_error_type { folder_quota = 0, user_quota = 1, platform_storage = 2 };
}  // namespace remote_storage_error_type

class error_base {
 public:
  virtual ~error_base() = default;
  virtual error_type::error_type type() const = 0;
  int id = 0;
};

class path2long_error : public error_base {
 public:
  error_type::error_type type() const override { return error_type::path2long; }
  std::int64_t event_id = 0;
  std::uint64_t object_id = 0;
  std::uint64_t parent_id = 0;
  bool is_file = false;
  std::string path;
  int task_id = 0;
};

class invalid_case_error : public error_base {
 public:
  error_type::error_type type() const override { return error_type::invalid_case; }
  std::string path;
  int task_id = 0;
};

class insufficient_remote_storage_error : public error_base {
 public:
  error_type::error_type type() const override { return error_type::insufficient_remote_storage; }
  remote_storage_error_type::remote_storage_error_type kind = remote_storage_error_type::folder_quota;
  // task id -> local files whose upload failed
  std::unordered_map<int, std::list<std::string>> blocked;
  std::string folder_path;
  std::uint64_t folder_id = 0;
  std::string folder_name;
  std::uint64_t used = 0;
  std::uint64_t quota = 0;
};

class invalid_remote_name_error : public error_base {
 public:
  error_type::error_type type() const override { return error_type::invalid_remote_name; }
  std::string path;
  int task_id = 0;
};

class insufficient_local_storage_error : public error_base {
 public:
  error_type::error_type type() const override { return error_type::insufficient_local_storage; }
};

class insufficient_remote_right_error : public error_base {
 public:
  error_type::error_type type() const override { return error_type::insufficient_remote_right; }
  std::string path;
  int task_id = 0;
};

// The actions a notice offers the GUI. Copies share the callables, which are freed with the
// last copy.
class error_callback {
 public:
  std::shared_ptr<const std::function<void()>> retry;
  std::shared_ptr<const std::function<void()>> discard;
};

class error_manager {
 public:
  // Created on first use; safe when several threads report first at once.
  static error_manager* instance();
  // Waits for the retry and task-folder threads still running, then frees the notifier and
  // its entries (not announced). A later instance() makes a new one.
  static void destroy_instance();

  void add_path2long_error(std::int64_t event_id, std::uint64_t object_id, std::uint64_t parent_id,
                           bool is_file, const std::string& path, int task_id);
  void notify_path2long_at_init(const std::string& task_folder, const std::list<std::string>& paths);
  void add_invalid_case_error_remote(const std::string& path, apifunctions* client, int task_id);
  void add_invalid_case_error_local(const std::string& path, std::uint64_t folder_id, int task_id);
  // flag 1: a new error replaces an old one with the same path.
  void add_invalid_case_error(int flag, const std::string& path, int task_id);
  void add_insufficient_remote_storage_error(const std::string& file_path, std::uint64_t folder_id,
                                             std::uint64_t file_size, int task_id);
  void add_invalid_remote_name_error(const std::string& path, int task_id);
  void add_insufficient_local_storage_error();
  void add_insufficient_remote_right_error(const std::string& path, int task_id);

  // Posts one removed notice per id (the entries are already gone).
  void remove_errors(const std::list<int>& ids);
  void discard_error(int id, bool notify);
  bool retry_error(int id, bool notify);

  // Removes the task on a thread of its own and tells the user; flag 1: the remote folder was
  // deleted, otherwise it became forbidden.
  void post_task_folder_error(int flag, const std::string& folder, int task_id);
  void on_task_folder_error(int task_id, const std::string& folder, int flag);
  void handle_user_content_deleted();
  // Writes the paths to "rapport.txt" in the program's private temporary folder and opens it.
  bool open_path2long_report(const std::list<std::string>& paths);

  // The ids of the entries, oldest first (for the GUI's first listing and for checks).
  std::list<int> error_ids();

 private:
  error_manager() = default;
  ~error_manager();
  error_manager(const error_manager&) = delete;
  error_manager& operator=(const error_manager&) = delete;

  // The running notifier, or null; never creates one.
  static std::shared_ptr<error_manager> current();
  // Runs fn on a thread that destroy_instance waits for; false when the notifier is closing.
  bool run_async(std::function<void()> fn);
  void join_threads();
  error_callback make_callbacks(int id, bool retry, bool discard);

  void add_path_error(std::unique_ptr<error_base> n, int flag);
  // Callers hold errors_mutex.
  void post_added(const error_base& e, const std::string& base_url);
  void erase_entry(int id);

  std::mutex errors_mutex;
  std::list<std::unique_ptr<error_base>> errors;
  int next_id = 0;
  std::mutex retry_mutex;
  std::list<int> retrying;

  struct worker {
    std::thread thread;
    std::shared_ptr<bool> done;
  };
  std::mutex threads_mutex;
  std::list<worker> threads;
  bool closing = false;
};
