#pragma once
// Each sync folder is shown with the program's icon (its desktop.ini) and has a shortcut in
// the user's Links folder. These create, re-apply, repair and remove both. Failures are
// reported by the results only; nothing here logs.
#include <QString>

#include <string>

// Creates the shortcut to the folder, or finds the one that already points to it; `link`
// receives its path when the result is true.
bool create_sync_folder_shortcut(const std::string& folder, std::string& link);
bool create_sync_folder_link(const std::string& folder);
// Gives the folder the program's icon, over any setting it had.
bool set_sync_folder_icon(const std::string& folder);
// Points the icon of every shortcut below the Links folder whose icon was a program file
// that no longer exists (the program moved) to the current program file.
void repair_shortcut_icons();
// Deletes the folder's desktop.ini for good.
bool remove_desktop_ini(const std::string& folder);
// Deletes the unnumbered shortcut of the folder when it points to it.
void remove_sync_folder_shortcut(const std::string& folder);
// Gives the folder its entry in the file manager's side panel (a bookmark), once.
bool add_navigation_pane_anchor(const QString& folder);

namespace shortcuts_detail {
// The icon indexes by the system's version class; -1: no icon at all.
int folder_icon_index(int version_class);
int new_shortcut_icon_index(int version_class);
int repaired_shortcut_icon_index(int version_class);
// The class these operations use.
int icon_version_class();
// The shortcut's base name for a folder.
std::string link_name(const std::string& folder);
}  // namespace shortcuts_detail
