#pragma once
// Stands in for MoveFileEx with MOVEFILE_COPY_ALLOWED: a move to another file system, done as a
// copy beside the destination (modes, modification times and links kept), a rename into place
// and the removal of the source. Folders move too.
#include <string>
#include <vector>

namespace oscompat::crossmove {

// Copies one item (file, link or folder tree) to a path that does not exist yet. False with
// errno set when it fails (a partial copy may be left).
bool copy_item(const std::string& from, const std::string& to);

// Moves `from` to `to` across file systems; a file's copy is flushed to the disk, and the
// folder after the copy took its place, before the source is removed. An existing destination file is replaced; a folder
// never replaces anything. False with errno set; nothing is left half-done at the destination,
// and the source stays when it could not be removed.
bool move_across(const std::string& from, const std::string& to);

// The copy a move puts beside its destination is named ".qd-move-<pid>-<name>", <pid> being
// the moving process's, and carries that name in an extended attribute from its creation on:
// an item that merely has such a name (a file synchronised from elsewhere) is no copy.
// Whether a file name is the copy of a move this process is making.
bool is_own_temporary(const std::string& name);
// Marks the item at the path as a move's copy, as the move does when it makes it; false when
// the file system keeps no such attribute (its copies are then never taken for leftovers).
bool mark_as_copy(const std::string& path);
// Whether the item at the path is a move's copy: its name and its mark agree.
bool is_copy(const std::string& path);
// Removes the copies below `folder` (links not followed) that moves of this process or of
// processes no longer running left behind, as a kill during the copy does: call it before
// this process moves anything there. The paths removed.
std::vector<std::string> remove_leftovers(const std::string& folder);

}  // namespace oscompat::crossmove
