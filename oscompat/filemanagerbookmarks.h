#pragma once
// Stands in for the shell's navigation-pane entry: the bookmarks of the file manager's side
// panel, "$XDG_CONFIG_HOME/gtk-3.0/bookmarks", one "<file URI>[ <label>]" line per place.
#include <string>

namespace oscompat {

std::string file_manager_bookmarks_path();

// The "file://" URI of an absolute path, every byte but the unreserved ones and "/"
// percent-encoded.
std::string file_uri(const std::string& absolute_path);

// Adds the folder's line after the others unless a line already names it; the other lines
// stay as they were and the file is replaced in one step. False when the file cannot be read
// or written.
bool add_file_manager_bookmark(const std::string& folder);

}  // namespace oscompat
