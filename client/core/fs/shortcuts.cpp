/*
 * Creates, repairs and removes the links to the sync folders and sets the folders' own icons.
 * Links live in known_links_folder() and are named after the folder's last element; since two
 * folders may share that name, a link's target, not its name, decides whether it belongs to a
 * folder. Icon indexes come from the system's version class and point into the program file.
 */
#include "fs/shortcuts.h"

#include <vector>

#include "fs/fileoperations.h"
#include "oscompat/filemanagerbookmarks.h"
#include "fs/pathqueries.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"

namespace shortcuts_detail {

// Class 5 gives 3 and class 6 gives 1; -1 for class 0 tells the caller to set no icon.
int folder_icon_index(int version_class) {
  if (version_class == 0) return -1;
  return version_class < 6 ? 3 : 1;
}

int new_shortcut_icon_index(int version_class) {
  if (version_class == 0) return -1;
  return version_class < 6 ? 3 : 2;
}

int repaired_shortcut_icon_index(int version_class) { return new_shortcut_icon_index(version_class); }

int icon_version_class() {
  // The desktop here reads our link files and desktop.ini in full, so the icons follow the
  // row of the newest systems rather than the "unknown system" row.
  const int cls = windows_version_class();
  return cls == 0 ? 6 : cls;
}

// The root has no usable name of its own and gets the program's. For "/data/Docs/." the last
// element is ".", so the name comes from the parent "/data/Docs" and is "Docs".
std::string link_name(const std::string& folder) {
  std::string name = genericfilesystem::filename(folder);
  if (name == "/" || name == "\\") return "QueltDadaz";
  if (name == ".") name = genericfilesystem::filename(genericfilesystem::parent_path(folder));
  return name;
}

}  // namespace shortcuts_detail

namespace {

using namespace shortcuts_detail;

// Brings both sides of a comparison to one form, so that "/data/Docs" and "/data/Docs/" count as
// the same folder.
std::string with_slash(const std::string& path) {
  std::string s = genericfilesystem::normalise(path);
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

bool points_to(const std::string& link, const std::string& folder) {
  return with_slash(get_shortcut_target(link)) == with_slash(folder);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool create_sync_folder_shortcut(const std::string& folder, std::string& link) {
  const std::string links = known_links_folder();
  if (links.empty()) return false;
  const std::string base = links + "/" + link_name(folder);
  std::string candidate = base + ".lnk";
  // Looks for a free name, but stops at a link that already leads to the folder, so a repeated
  // call adds no second one. With "Docs.lnk" and "Docs 1.lnk" taken by other folders, the new link
  // becomes "Docs 2.lnk".
  for (int n = 1; genericfilesystem::exists(candidate); ++n) {
    if (points_to(candidate, folder)) {
      link = candidate;
      return true;
    }
    candidate = base + " " + std::to_string(n) + ".lnk";
  }
  const int index = new_shortcut_icon_index(icon_version_class());
  // Cuts off the four characters of ".lnk": create_shortcut gets "Docs 2" as the name, while the
  // caller gets the full candidate back.
  const std::string stem = candidate.substr(0, candidate.size() - 4);
  const bool made = index < 0 ? create_shortcut(stem, folder, get_message("CV_GUI_SYNC_DIR_LINK_DESCRIPTION"), "", 0)
                              : create_shortcut(stem, folder, get_message("CV_GUI_SYNC_DIR_LINK_DESCRIPTION"),
                                                application_file(), index);
  if (!made) return false;
  link = candidate;
  return true;
}

bool create_sync_folder_link(const std::string& folder) {
  std::string link;
  return create_sync_folder_shortcut(folder, link);
}

bool set_sync_folder_icon(const std::string& folder) {
  const int index = folder_icon_index(icon_version_class());
  if (index < 0) return false;
  return set_folder_icon(folder, application_file(), index);
}

void repair_shortcut_icons() {
  const std::string links = known_links_folder();
  const std::string program = application_file();
  const std::string program_name = genericfilesystem::filename(program);
  // An empty program name has to stop here, because every icon path ends with an empty text and
  // would pass the test in the loop.
  if (links.empty() || program.empty() || program_name.empty()) return;
  const int index = repaired_shortcut_icon_index(icon_version_class());
  if (index < 0) return;
  std::vector<std::string> entries;
  genericfilesystem::list_folder(links, entries, true);
  for (const auto& entry : entries) {
    if (!ends_with(entry, ".lnk") || !genericfilesystem::is_regular_file(entry)) continue;
    std::string icon;
    int old_index = 0;
    if (!get_shortcut_icon(entry, icon, old_index)) continue;
    // Only an icon path that ends in the program's file name and no longer exists is replaced, as
    // after the program has moved. Icons that still resolve and those of other files stay as they
    // are.
    if (!ends_with(icon, program_name) || genericfilesystem::exists(icon)) continue;
    set_shortcut_icon(entry, program, index);
  }
}

bool remove_desktop_ini(const std::string& folder) {
  return delete_fle_or_folder(folder + "/desktop.ini", false, false);
}

void remove_sync_folder_shortcut(const std::string& folder) {
  const std::string links = known_links_folder();
  if (links.empty()) return;
  const std::string link = links + "/" + link_name(folder) + ".lnk";
  // The name alone is not enough to delete: "Docs.lnk" may lead to another sync folder whose last
  // element is also "Docs".
  if (genericfilesystem::exists(link) && points_to(link, folder)) delete_fle_or_folder(link, false, false);
}

bool add_navigation_pane_anchor(const QString& folder) {
  return oscompat::add_file_manager_bookmark(folder.toUtf8().toStdString());
}
