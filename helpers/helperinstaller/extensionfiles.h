#pragma once
// The file side of the helper installer: which files are the extension libraries, their
// versions, and the commands that compare, install, update and remove them. Installed
// libraries live in the program folder's Bin, shipped ones wait in HelperInstall, and the ones
// an install or an uninstall sets aside go through TrashBin (and from there, when they resist,
// to the program's private temporary folder). Paths are UTF-8 and joined with "/".
#include <cstdint>
#include <string>
#include <vector>

namespace helperinstaller {

// The extension libraries, in this order; no other file counts.
const std::vector<std::string>& known_dll_names();
// The folder of Bin that holds a pending update; Bin's own listing leaves it out.
inline constexpr const char* kPendingFolderName = "dllexplorer";

struct DllVersion {
  std::uint32_t revision = 0;  // low word of the file version's LS word
  std::uint32_t build = 0;     // its high word
  std::uint32_t minor = 0;     // low word of the MS word
  std::uint32_t major = 0;     // its high word
};
// Part by part: major, minor, build, revision.
bool is_newer(const DllVersion& version, const DllVersion& than);

// Set by the dispatch for the update command alone, before check_or_install runs.
inline bool update_mode = false;

// `folder` and `name` joined with "/" (none added when folder already ends with one).
std::string join_path(const std::string& folder, const std::string& name);
// The text after the last "/" or "\".
std::string file_name_of(const std::string& path);

// The entries directly in `folder` (none below it) whose name is one of known_dll_names and
// that are files (also through a link, which the trust check then refuses), in the file
// system's order. Empty when the folder cannot be listed.
std::vector<std::string> list_known_dlls(const std::string& folder);

// The library's file version; false (with its ERROR line where the reading went wrong) when
// it cannot be read.
bool read_dll_version(const std::string& path, DllVersion& version);

// check_install (check), install, or update (update_mode): exit code 1 to 5.
int check_or_install(bool check, const std::string& helper_install_directory, const std::string& binaries_directory,
                     const std::string& trash_directory, bool restart_explorer);
// Replaces the listed installed files by the shipped ones with the file manager stopped: 1 or 5.
int update_dlls(const std::vector<std::string>& update_list, const std::string& helper_install_directory,
                const std::string& binaries_directory);
// uninstall (admin false) and uninstall_admin: 1, 6 or 7.
int uninstall_extensions(bool admin, const std::string& helper_install_directory,
                         const std::string& binaries_directory, const std::string& trash_directory);
// Installs what is newer, registers every installed library and restarts the file manager;
// false when the check or the install failed.
bool register_extensions(const std::string& helper_install_directory, const std::string& binaries_directory,
                         const std::string& trash_directory);
// Empties and removes the trash folder; what resists is parked in the temporary folder under
// a random name (and deleted at once when schedule_deletion, as a deletion at restart would).
void purge_trash(const std::string& trash_directory, bool schedule_deletion);

// Moves a file, replacing a file at the destination, also across file systems.
bool move_file(const std::string& source, const std::string& destination);
// Removes a file or link, or a folder with all in it (links removed, never followed); true
// also when nothing was there.
bool remove_path(const std::string& path);
// Makes the folder and its missing parents; true when it made the folder.
bool ensure_folder(const std::string& path);
// The program's private temporary folder (made when missing); "" when there is none.
std::string system_temp_folder();
// Ten characters of [a-zA-Z0-9] from the system's random source.
std::string random_file_name();

// Whether the path names a file itself (not through a link).
bool is_regular_file(const std::string& path);

}  // namespace helperinstaller
