#pragma once
// Stands in for the Windows known folders: the per-user folders of the program on the
// XDG base directories. Every folder returned by an ensure_* call exists and is 0700.
#include <string>

namespace oscompat {

// The program's folder name under the XDG folders.
inline constexpr const char* kAppName = "QueltDadaz";

std::string home_dir();          // $HOME, else the password database
std::string xdg_data_home();     // $XDG_DATA_HOME or ~/.local/share
std::string xdg_config_home();   // $XDG_CONFIG_HOME or ~/.config
std::string xdg_cache_home();    // $XDG_CACHE_HOME or ~/.cache

// %LOCALAPPDATA%\QueltDadaz
std::string app_data_dir();
// The program's private temporary folder (Downloads, Uploads, Reports...).
std::string app_temp_dir();
// The program's config folder (registry hives, the secrets key).
std::string app_config_dir();
// Run-time objects (named mutexes, shared memory names): $XDG_RUNTIME_DIR/QueltDadaz,
// else /tmp/QueltDadaz-<uid> created 0700 and checked to be ours. Empty on failure.
std::string runtime_dir();
// The user's Links folder stand-in.
std::string links_dir();

// Creates `path` and its missing parents with mode 0700; returns whether it is a folder now.
bool ensure_private_dir(const std::string& path);

}  // namespace oscompat
