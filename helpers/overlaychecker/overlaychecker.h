#pragma once
// The overlay checker: whether the overlay library is loaded in the file manager, whether its
// seven overlay identifiers are registered, whether the runtime they need is recorded as
// installed, and whether the seven are among the first eleven identifiers the file manager
// takes (the others are dropped). When they are not, the foreign identifiers that stand ahead
// of them get a "z" in front of their names, which sorts them behind, and the order is checked
// again. The answer is the exit code: a mask of the findings, or -1 when a check failed.
//
// The identifiers are read from the machine's hive in the native view, in the store's own
// order of subkeys (case-insensitive). A process's modules are the files it has mapped.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "helperinstaller/extensionlibraries.h"

namespace fenwa {

class dll_exeption : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Processes and modules: read as "cannot be told".
class dll_handle_exeption : public dll_exeption {
 public:
  using dll_exeption::dll_exeption;
};
// The overlay key and its renames.
class dll_register_exeption : public dll_exeption {
 public:
  using dll_exeption::dll_exeption;
};

}  // namespace fenwa

namespace overlaychecker {

inline constexpr const char* kVersion = "2.1.11.0";
// Held with its trailing separator: followed by a subkey's name it is that subkey's path.
inline constexpr const char* kOverlayKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
inline constexpr const char* kExplorerName = "explorer.exe";
// How many identifiers the file manager takes.
inline constexpr int kTakenIdentifiers = 11;
inline constexpr int kAllSeven = 127;

// The exit code's bits.
inline constexpr int kTooManyOverlays = 1;
inline constexpr int kNotLoaded = 2;
inline constexpr int kNotInstalled = 4;
inline constexpr int kInstallCorrupted = 8;
// Bit 16, a missing runtime, is never set: this system has no runtime of the extensions' to check.

struct key_index_result {
  int mask = 0;
  std::vector<std::string> foreign;  // names among the first eleven, met before the seven
};

// The file managers that show the overlays: the process's name (compared exactly) and what a
// file it maps has in its path once it loaded them (the overlay library, or the bridge that
// loads it).
struct file_manager {
  const char* process;
  const char* mapped;
};
inline constexpr file_manager kFileManagers[] = {
    {kExplorerName, extension_libraries::kOverlays},
    {"nautilus", "libquelt-nautilus.so"},
    {"dolphin", "quelt-dolphin-overlayplugin.so"},
};

// 0 when the overlays are loaded in the first of the user's processes of that name (compared
// exactly), 1 when they are not or no such process runs, 2 when that cannot be told.
int get_id_from_name(const std::string& name, const char* mapped = extension_libraries::kOverlays);
// 0 when a mapped file of the process has `mapped` in its path, 1 when none has.
int check_process_by_pid(std::uint32_t pid, const char* mapped = extension_libraries::kOverlays);
// The mask of the seven found among every identifier, with its log lines.
int check_overlay_keys();
// The mask and the foreign names among the first eleven identifiers; no log line.
key_index_result check_key_indexes();
// Moves a subkey whole (every value with its type, every sub-key) to a new subkey and deletes
// the old one; true or throws.
bool rename_key(const std::string& old_path, const std::string& new_path);
// Deletes a subkey of the machine's hive; whether that succeeded.
bool delete_key(const std::string& path);

// The program: the log and the crash filter, the checks, the repair; the exit code.
int run();

}  // namespace overlaychecker
