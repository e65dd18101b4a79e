#pragma once
// The path-length rule applied before a path is handed to the system, and the text of the
// thread's last system error.
#include <string>

// Reads the system's long-path policy and sets the process-wide flag. Linux takes long
// paths, so the policy reads as on.
bool CheckLongPathSupport();
bool long_paths_enabled();
// Sets the flag directly (start-up of tools and tests).
void set_long_paths_enabled(bool on);

// True (and logged at WARN) when the path is too long: with long paths on, beyond the
// file system's limits (4095 bytes for a path, 255 for one name); with them off, beyond
// 259 UTF-16 units.
bool check_path_length(const std::string& path);

// The thread's last system error (errno) and its text; 0 and an empty text when none.
void last_error_text(int& code, std::string& text);
