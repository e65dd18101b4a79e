#pragma once
// Files that record what the program asked of the desktop, for tests that run it as a child:
// when the environment names a journal folder (QUELT_TEST_JOURNAL_DIR), program starts, shell
// change notifications and desktop opens each append one JSON line to their file there, and
// desktop opens are not really carried out. Without the variable nothing is written.
#include <string>

namespace oscompat::journal {

inline constexpr const char* kFolderVariable = "QUELT_TEST_JOURNAL_DIR";
inline constexpr const char* kExecFile = "exec.jsonl";
inline constexpr const char* kShellNotifyFile = "shellnotify.jsonl";
inline constexpr const char* kDesktopOpenFile = "desktopopen.jsonl";

// The journal folder: the variable's value read at the first call (an absolute path), or what
// set_folder gave; empty when there is none.
std::string folder();
// Replaces the folder for the rest of the process ("" turns the journals off).
void set_folder(const std::string& path);

// Appends the line and a line feed to the file of the folder, in one write under an flock, so
// lines of several processes never mix. Nothing without a folder.
void append(const char* file_name, const std::string& json_line);

// The text as a JSON string literal, quotes included. Bytes that are not valid UTF-8 are
// replaced by U+FFFD, so every line stays valid JSON.
std::string json_string(const std::string& text);

}  // namespace oscompat::journal
