#pragma once
// The program's own per-user folders and files: the data folder (databases, logs, dumps,
// updates) and the private temporary folder (partial transfers, reports, the account picture),
// the one-time migration of the folder of the program's former name, the purge of old transfer
// files, the check of the task folders and the listing of a local folder into records.
//
// Folders are created 0700 on every call of their path operation; files the program writes
// are 0600. Paths are UTF-8 with "/" separators.
#include <QString>
#include <string>
#include <type_traits>
#include <vector>

class FolderInfoCustom;

// --- paths -----------------------------------------------------------------------------------

// The program folder ($XDG_DATA_HOME/QueltDadaz/), followed by "/". Runs the migration of the
// former folder first (at most once per process).
std::string app_data_folder();
std::string config_folder();         // .../Config/
std::string config_db_path();        // .../Config/config.db
std::string folderscache_db_path();  // .../Config/folderscache.db
std::string statescache_db_path();   // .../Config/statescache.db
// .../Dumps/, created only when `create` is true.
std::string dumps_folder(bool create);
std::string log_file_path();   // .../Logs/log.txt (Logs created)
QString log_file_qpath();      // the same as a QString
std::string updates_folder();  // .../Updates (no trailing separator)

// The private temporary folder ($XDG_CACHE_HOME/QueltDadaz/tmp) and its sub-folders.
std::string downloads_temp_folder();  // .../Downloads/
std::string uploads_temp_folder();    // .../Uploads/
std::string reports_temp_folder();    // .../Reports/
QString profile_picture_path();       // .../profile.png

// --- migration and clean-up ------------------------------------------------------------------

// Moves or copies the former program folder to the new one, once per process, unless the
// marker "migration.done" is in the new folder. Never raises.
void migrate_legacy_folder(const std::string& old_folder, const std::string& new_folder);
// Writes "migration.done" (one line: local time "%d/%m/%Y %H:%M:%S", " - ", text) into the
// folder, creating it first. Never raises.
void write_migration_marker(const std::string& folder, const std::string& text);
// Copies a folder's content into `destination` (created), overwriting files. Symbolic links
// are copied as links, never followed. Raises std::filesystem::filesystem_error on failure.
void copy_folder_recursive(const std::string& source, const std::string& destination);
// The former program's temporary folder ($XDG_CACHE_HOME/Corvane).
std::string legacy_temp_folder();
// Removes the former program's temporary folder with everything in it (links not followed).
void remove_legacy_temp_folder();
// Deletes the plain files of the downloads and uploads folders created 7 or more calendar
// days ago; sub-folders and hidden files stay.
void purge_temp_transfer_files();

// --- task folders and local listing ----------------------------------------------------------

// Checks each task's local folder (`local_folder` of the list's elements, objects or pointers):
// a missing one is logged, listed in one error message for the user and, with drop_missing,
// removed from the list. Returns true.
template <class TaskList>
bool check_sync_folders(TaskList& tasks, bool drop_missing);

// Which records of a listing get their full local_path: a listing that is only compared by
// name (a restart's over a large tree) goes without the files' ones, a string each.
enum class listed_paths { all, folders_only };

// The folder as a tree of records (files and sub-folders, ignored items left out), owned by
// the caller; null when the path is not a readable folder or is itself ignored. Links to
// folders are not entered. Each folder's record tells the marker files it holds
// (listed_marker).
FolderInfoCustom* get_local_folder_info(const std::wstring& path, FolderInfoCustom* parent);
FolderInfoCustom* get_local_folder_info(const std::string& path,
                                        listed_paths paths = listed_paths::all);
// Gives the files of a listing made with folders_only the local_path a full listing gives them.
void fill_listed_file_paths(FolderInfoCustom* listing);

// Whether the folder's path or a path below it is too long for the disk (check_path_length:
// 259 UTF-16 units with long paths off, the file system's limits with them on). Without a
// collector stops at the first; with one, adds every such path to it.
bool collect_too_long_paths(FolderInfoCustom* folder, const std::string& path,
                            std::vector<std::string>* collector);

namespace appfolders_internal {
// The former program folder beside the program folder ("Fenwaldtech Dadaz").
std::string legacy_data_folder();
// Forgets that the migration ran in this process (tests).
void reset_migration_guard();

// One task folder of check_sync_folders: true when it is missing (logged and added to `body`).
bool check_task_folder(const std::string& folder, std::string& body);
// The user's error message for `missing` folders listed in `body`.
void report_missing_task_folders(int missing, const std::string& body);

template <class T>
const std::string& local_folder_of(const T& task) {
  if constexpr (std::is_pointer_v<T>) {
    return task->local_folder;
  } else {
    return task.local_folder;
  }
}
}  // namespace appfolders_internal

template <class TaskList>
bool check_sync_folders(TaskList& tasks, bool drop_missing) {
  std::string body;
  int missing = 0;
  for (auto it = tasks.begin(); it != tasks.end();) {
    if (appfolders_internal::check_task_folder(appfolders_internal::local_folder_of(*it), body)) {
      ++missing;
      if (drop_missing) {
        it = tasks.erase(it);
        continue;
      }
    }
    ++it;
  }
  appfolders_internal::report_missing_task_folders(missing, body);
  return true;
}
