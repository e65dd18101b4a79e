#pragma once
// Stands in for MoveFileEx with MOVEFILE_COPY_ALLOWED: a move to another file system, done as a
// copy beside the destination (modes, modification times and links kept), a rename into place
// and the removal of the source. Folders move too.
#include <string>

namespace oscompat::crossmove {

// Copies one item (file, link or folder tree) to a path that does not exist yet. False with
// errno set when it fails (a partial copy may be left).
bool copy_item(const std::string& from, const std::string& to);

// Moves `from` to `to` across file systems. An existing destination file is replaced; a folder
// never replaces anything. False with errno set; nothing is left half-done at the destination,
// and the source stays when it could not be removed.
bool move_across(const std::string& from, const std::string& to);

}  // namespace oscompat::crossmove
