#pragma once
// Stands in for the shell's deletion (SHFileOperation FO_DELETE) and the recycle bin: the
// freedesktop.org Trash. An item sent to the Trash is kept under "files/" with a ".trashinfo"
// record under "info/" (its original path and the deletion date), in the home Trash
// ($XDG_DATA_HOME/Trash) when it lives on the same mount, else in the Trash at the top of its
// own mount ("$topdir/.Trash/$uid" when the administrator made one, else "$topdir/.Trash-$uid").
// When that mount has no usable Trash, the item is copied into the home Trash and removed.
#include <string>

namespace oscompat::trash {

// Windows codes of the shell deletion.
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidPath = 124;  // no usable Trash for the item's mount

// Moves `path` (file, folder or link; not followed) into its Trash. `info_file`, when given,
// receives the path of the ".trashinfo" record. Returns 0 or a Windows code.
int move_to_trash(const std::string& path, std::string* info_file = nullptr);

// Removes `path` and everything below it for good (links are removed, not followed).
// Returns 0 or a Windows code; a missing path is error 2.
int remove_tree(const std::string& path);

// The shell deletion: to the Trash when `to_trash`, else for good.
int shell_delete(const std::string& path, bool to_trash);

// The Trash folder (holding "files" and "info") that move_to_trash uses for `path`, created when
// missing; empty when there is none. `path` must exist.
std::string trash_dir_for(const std::string& path);

// Percent-encoding of a path for the "Path=" key ("/" stays as it is) and its reverse.
std::string encode_path(const std::string& path);
std::string decode_path(const std::string& text);

}  // namespace oscompat::trash
