#pragma once
// What a file-manager bridge asks of the program's extensions, in the file manager's terms:
// a path's emblem from the overlay classes, the context menu of a selection as a tree of
// entries and the choice of one of them, and which paths to draw again when the program
// announces a change. The extensions do the asking of the program; the bridge only
// translates. Not thread-safe: a file manager calls its plug-ins on its main thread.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "oscompat/shellnotify.h"

namespace bridge {

// The icon names installed in the hicolor theme: the overlays' emblems and the menu pictures,
// by the extensions' icon ids. Empty for an id without a picture.
std::string overlay_icon_name(int icon_id);
std::string menu_icon_name(int icon_id);

// The registered overlay identifiers, each made from its class once.
class overlays {
 public:
  overlays();
  ~overlays();
  overlays(const overlays&) = delete;
  overlays& operator=(const overlays&) = delete;

  // The icon name of the overlay the path gets: of the overlays it is a member of, the one of
  // the highest priority (the lowest number; the first registered among equals). Empty when
  // none, or when no overlay is registered.
  std::string emblem_of(const std::string& path);
  // The registered classes are taken anew at the next question (they changed).
  void reload() { loaded_ = false; }

 private:
  void load();
  struct identifier;
  std::vector<identifier> identifiers_;
  std::chrono::steady_clock::time_point loaded_at_{};
  bool loaded_ = false;
};

// One item of a context menu.
struct menu_entry {
  bool separator = false;
  std::string label;  // UTF-8
  std::string icon;   // icon name, empty without a picture
  bool enabled = true;
  int command = -1;   // what `context_menu::choose` takes; -1 for a pop-up or a separator
  std::vector<menu_entry> children;  // a pop-up's items
};

// The context menu every registered handler adds for a selection; kept alive until the user
// chose (a handler keeps its selection for the command).
class context_menu {
 public:
  explicit context_menu(const std::vector<std::string>& utf8_paths);
  ~context_menu();
  context_menu(const context_menu&) = delete;
  context_menu& operator=(const context_menu&) = delete;

  const std::vector<menu_entry>& entries() const { return entries_; }
  // InvokeCommand of the handler that added the command; false when it refused or is unknown.
  bool choose(int command);

 private:
  struct handler;
  std::vector<std::unique_ptr<handler>> handlers_;
  std::vector<menu_entry> entries_;
};

// The program's per-path change announcements, read from the file it publishes them in.
class change_feed {
 public:
  change_feed();
  // The file to watch (empty when there is no run-time folder).
  const std::string& path() const { return path_; }
  struct changes {
    std::vector<std::string> paths;  // to draw again
    bool everything = false;         // draw every path again
  };
  // What was announced since the last call (the first call skips what came before).
  changes read();

 private:
  std::string path_;
  oscompat::shell::published_position position_;
};

}  // namespace bridge
