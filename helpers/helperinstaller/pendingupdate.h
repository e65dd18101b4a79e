#pragma once
// A pending update: a newer set of extension libraries waiting in Bin/dllexplorer while the
// file manager holds the installed ones. check_update tells whether it must be applied,
// finalize_install applies it. The marker "udll.up" lives in the pending folder while an
// application runs; finding it later means one stopped halfway, and the next run applies every
// pending file again.
#include <string>
#include <vector>

namespace helperinstaller {

// The names a pending update may hold, in this order (the "64" ones too).
const std::vector<std::string>& pending_dll_names();
inline constexpr const char* kMarkerName = "udll.up";

// The installed and the pending candidates that exist, in the order of the names, with their
// log lines.
void collect_pending_dlls(const std::string& binaries_directory, std::vector<std::string>& installed,
                          std::vector<std::string>& pending);

// check_update (check: 10 to 13) or finalize_install (10 or 11).
int check_or_finalize_update(bool check, const std::string& helper_install_directory,
                             const std::string& binaries_directory, const std::string& trash_directory);

// Creates or empties the file and writes one empty line; errors are not reported.
void create_marker_file(const std::string& path);

}  // namespace helperinstaller
