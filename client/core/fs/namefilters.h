#pragma once
// Which local and remote items the sync engine leaves alone: folder metadata, the program's own
// markers, editor lock and owner files, Office temporary files; and the refusal of network
// folders as sync folders. Names compare byte for byte, letter case counting.
#include <cstdint>
#include <string>

// True when the item is to be ignored. Only the last element of `name` is examined.
bool is_ignored_name(const std::string& name, bool file, bool folder);
// True when the item is to be ignored; `top` bounds the hidden test (see is_hidden).
bool is_ignored_path(const std::string& path, const std::string& top, bool lock, bool file,
                     bool folder);

// The fixed-argument forms the engine calls.
bool is_ignored_file(const std::string& name);         // names of remote files
bool is_ignored_file_strict(const std::string& name);  // same answer as is_ignored_file
bool is_ignored_name_off(const std::string& name);     // remote folders: never ignored
bool is_ignored_path_self(const std::string& path, bool lock);
bool is_ignored_path_remote(const std::string& path);
bool is_ignored_path_in(const std::string& path, const std::string& top, bool lock);
bool is_ignored_path_in_strict(const std::string& path, const std::string& top, bool lock);

// The platform id a folder's marker file carries: "." + decimal id + ".fwd_cache"; 0 for any
// other name, which is an ordinary name ("notes.fwd_cache.md", a folder "old.fwd_cache"). Only
// the last element of `path` counts. This one test decides what the marker guard handles and
// what is never synchronised as a marker.
long long marker_folder_id(const std::string& path);
// The name of the marker file of platform folder `folder_id`, the one marker_folder_id reads.
std::string marker_name(long long folder_id);

// Lock and owner files of Office, LibreOffice, Access and AutoCAD.
bool is_editor_lock_file(const std::string& path);
// True exactly when `lock_path` is an editor lock file; `document` then holds the full path of
// the one document it protects, or is empty when no single document was found.
bool locked_document_of(const std::string& lock_path, std::string& document, bool open_test);
// The name of the document that a lock file protects (no disk access).
std::string locked_document_name(const std::string& lock_name);
// Office temporary files ("~*.tmp", or eight upper-case hexadecimal digits); never a folder.
bool is_temporary_file(const std::string& path);
// True for a network share or a folder on a network file system.
bool is_network_location(const std::string& path);
