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

namespace appfolders_internal {
// The former program folder beside the program folder ("Fenwaldtech Dadaz").
std::string legacy_data_folder();
// Forgets that the migration ran in this process (tests).
void reset_migration_guard();
}  // namespace appfolders_internal
