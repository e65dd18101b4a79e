#pragma once
// The changing half of the local file-system operations: creating folders, deleting (to the
// Trash when asked), copying, moving and renaming with conflict names, file times, link files
// and folder icons. Every operation that changes a folder's content lifts the program's own
// rights restrictions on the folders concerned for its duration (rightsguard).
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>

#include <string>

namespace genericfilesystem {

// Error kinds of move.
enum move_error : unsigned {
  move_ok = 0,
  move_failed = 1,
  move_right_missing = 2,   // access denied and a right of the destination folder is missing
  move_denied_all_rights = 3,  // access denied although the destination folder has every right
  move_path_too_long = 4,
  move_sharing_violation = 5,
};

// Removes every entry of `folder` (and the folder itself when asked); what cannot be removed is
// parked in the program's private temporary folder. True when nothing failed.
bool delete_folder_content(const std::string& folder, bool also_self);

// Copies a file, replacing an existing destination file.
bool copy(const std::string& source, const std::string& destination);
bool copy(const boost::filesystem::path& source, const boost::filesystem::path& destination);

// Moves or renames a file or folder, replacing an existing destination file; across file
// systems the item is copied and the source removed. `error_kind` receives a move_error. With
// `write_through`, a file's data reach the disk before it takes the destination's place, and the
// destination folder right after.
bool move(const std::string& source, const std::string& destination, unsigned& error_kind,
          bool write_through = false);
bool move(const boost::filesystem::path& source, const boost::filesystem::path& destination,
          unsigned& error_kind, bool write_through = false);

// Moves or renames a file or folder only where nothing is, even when an item takes the
// destination after a caller's check: then false with `taken` set, and nothing logged.
// `write_through` as for move.
bool move_no_replace(const std::string& source, const std::string& destination, unsigned& error_kind,
                     bool& taken, bool write_through = false);

// Results of exchange.
enum exchange_result : unsigned {
  exchanged = 0,
  exchange_failed = 1,       // errno tells why (ENOENT: one of the two is gone)
  exchange_unsupported = 2,  // the file system cannot swap, or the two are on different ones
};

// Swaps two files in one step, each taking the other's place: what stood at `destination`,
// whatever was written to it last, is at `source` afterwards. `write_through` as for move.
// Nothing is done unless exchanged.
exchange_result exchange(const std::string& source, const std::string& destination, bool write_through = false);

// Moves to `destination`, or (when that fails, or always with `always_rename`) to the first free
// name "<stem> <label><ext>", "<stem> <label> (2)<ext>", ... (at most `max_attempts` names, 0 for
// no limit); `moved_to`, when given, receives the path taken. Raises corvaneexception code 8
// when a name is too long for the system.
// The name move_with_rename tries at `attempt` (1, 2, ...) for `destination`; empty when the
// label would not leave it one element of the destination's folder.
std::string renamed_candidate(const std::string& destination, const std::string& label, unsigned attempt);

bool move_with_rename(const std::string& source, const std::string& destination,
                      const std::string& label, unsigned max_attempts, bool always_rename,
                      bool& rename_used, std::string* moved_to = nullptr);

}  // namespace genericfilesystem

// True when the path is a folder afterwards. Names ending in "." or " " are refused.
bool create_directory(const std::string& path);

// Removes a file or folder, to the Trash when asked; `force` turns a Trash refusal into a
// deletion entry by entry. True when the path is gone.
bool delete_fle_or_folder(const std::string& path, bool to_recycle_bin, bool force);

// Sets the modification time (not-a-date-time: false, nothing opened).
bool set_mtime(const std::string& path, const boost::posix_time::ptime& modification);
// Sets the creation and modification times; a not-a-date-time value leaves that time alone.
bool set_times(const std::string& path, const boost::posix_time::ptime& creation,
               const boost::posix_time::ptime& modification);

// Link files (".lnk" is added to a link path that does not end with it).
bool create_shortcut(const std::string& link_path, const std::string& target,
                     const std::string& description, const std::string& icon_path, int icon_index);
bool set_shortcut_icon(const std::string& link_path, const std::string& icon_path, int icon_index);
bool get_shortcut_icon(const std::string& link_path, std::string& icon_path, int& icon_index);
std::string get_shortcut_target(const std::string& link_path);

// Writes the folder's icon into its "desktop.ini".
bool set_folder_icon(const std::string& folder, const std::string& icon_file, int icon_index);
