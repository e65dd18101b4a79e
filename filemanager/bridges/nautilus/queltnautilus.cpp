// The Nautilus extension module: the program's emblems on the files Nautilus shows (an info
// provider) and its context menu (a menu provider), through the extension libraries. Files
// are drawn again when the program announces a change of their state.
#include "bridge.h"

#include <gio/gio.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct QueltProvider {
  GObject parent;
};
struct QueltProviderClass {
  GObjectClass parent;
};

GType provider_type = 0;

// The module's state lives as long as Nautilus keeps it loaded.
struct module_state {
  bridge::overlays overlays;
  bridge::change_feed feed;
  // Stays null when the feed names no file or GIO cannot watch it; emblems are still answered
  // then, but no change leads to a redraw.
  GFileMonitor* monitor = nullptr;
  std::unordered_set<std::string> answered;  // the paths given an emblem, drawn again on a reset
};
module_state* state = nullptr;

constexpr std::size_t kAnsweredLimit = 100000;

// An empty result covers both a file without a location and a location without a local path, and
// the callers leave such a file alone. The location and the path are owned here and released
// before returning.
std::string local_path(NautilusFileInfo* file) {
  GFile* location = nautilus_file_info_get_location(file);
  if (!location) return {};
  char* path = g_file_get_path(location);
  g_object_unref(location);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

// Looks the file up among those Nautilus already holds, so an unknown path ends here. Invalidating
// makes Nautilus ask the info provider again, which leads back to update_file_info and a fresh
// emblem.
void invalidate(const std::string& path) {
  GFile* location = g_file_new_for_path(path.c_str());
  NautilusFileInfo* file = nautilus_file_info_lookup(location);
  g_object_unref(location);
  if (file) {
    nautilus_file_info_invalidate_extension_info(file);
    g_object_unref(file);
  }
}

void on_published(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer) {
  if (!state || event == G_FILE_MONITOR_EVENT_DELETED) return;
  const bridge::change_feed::changes changes = state->feed.read();
  // The reload comes before the invalidations, so that the questions they raise are answered from
  // the new state.
  if (changes.everything) {
    state->overlays.reload();
    for (const std::string& path : state->answered) invalidate(path);
  }
  for (const std::string& path : changes.paths) invalidate(path);
}

// Answers at once: returning complete tells Nautilus that no operation is pending, so the closure
// and the handle stay unused. A file without a local path or an emblem is complete too.
NautilusOperationResult update_file_info(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*,
                                         NautilusOperationHandle**) {
  const std::string path = local_path(file);
  if (path.empty() || !state) return NAUTILUS_OPERATION_COMPLETE;
  const std::string emblem = state->overlays.emblem_of(path);
  if (!emblem.empty()) {
    nautilus_file_info_add_emblem(file, emblem.c_str());
    // Bounds the memory of a long session: at 100000 paths the set is emptied whole. A forgotten
    // path comes back when Nautilus next asks about it and it has an emblem.
    if (state->answered.size() >= kAnsweredLimit) state->answered.clear();
    state->answered.insert(path);
  }
  return NAUTILUS_OPERATION_COMPLETE;
}

// What a menu item carries until it is chosen: the menu its handler built, and its command.
struct chosen_command {
  // Shared by the command items of one menu, so the object that built the entries lives until the
  // last of these items is gone.
  std::shared_ptr<bridge::context_menu> menu;
  int command;
};

void on_activate(NautilusMenuItem* item, gpointer) {
  auto* chosen = static_cast<chosen_command*>(g_object_get_data(G_OBJECT(item), "quelt-command"));
  if (chosen) chosen->menu->choose(chosen->command);
}

NautilusMenu* make_menu(const std::vector<bridge::menu_entry>& entries, const std::shared_ptr<bridge::context_menu>& menu,
                        int& counter);

// A separator has no item of its own in Nautilus's menus: it is left out.
NautilusMenuItem* make_item(const bridge::menu_entry& e, const std::shared_ptr<bridge::context_menu>& menu, int& counter) {
  // The counter goes by reference through the recursion, which keeps names distinct within one
  // menu: a command, a submenu with two commands and another command become item0, item1, item2
  // and item3, then item4.
  const std::string name = "QueltDadaz::item" + std::to_string(counter++);
  NautilusMenuItem* item = nautilus_menu_item_new(name.c_str(), e.label.c_str(), nullptr,
                                                  e.icon.empty() ? nullptr : e.icon.c_str());
  g_object_set(item, "sensitive", e.enabled ? TRUE : FALSE, nullptr);
  if (e.command < 0) {
    NautilusMenu* sub = make_menu(e.children, menu, counter);
    nautilus_menu_item_set_submenu(item, sub);
    // The item holds its own reference to the submenu, so the one from creation is dropped here;
    // make_menu does the same with its items.
    g_object_unref(sub);
  } else {
    // GObject runs the deleter when the item is finalised, which frees the struct and its share in
    // the menu whether or not the item was ever chosen.
    g_object_set_data_full(G_OBJECT(item), "quelt-command", new chosen_command{menu, e.command},
                           [](gpointer p) { delete static_cast<chosen_command*>(p); });
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
  }
  return item;
}

NautilusMenu* make_menu(const std::vector<bridge::menu_entry>& entries, const std::shared_ptr<bridge::context_menu>& menu,
                        int& counter) {
  NautilusMenu* out = nautilus_menu_new();
  for (const bridge::menu_entry& e : entries) {
    if (e.separator) continue;
    NautilusMenuItem* item = make_item(e, menu, counter);
    nautilus_menu_append_item(out, item);
    g_object_unref(item);
  }
  return out;
}

// One file without a local path hides the whole menu, even when the others are local. The list and
// its item references pass to Nautilus, so unlike in make_menu no item is unreferenced here.
GList* get_file_items(NautilusMenuProvider*, GList* files) {
  std::vector<std::string> paths;
  for (GList* l = files; l; l = l->next) {
    const std::string path = local_path(NAUTILUS_FILE_INFO(l->data));
    if (path.empty()) return nullptr;  // the program serves local files only
    paths.push_back(path);
  }
  if (paths.empty()) return nullptr;
  auto menu = std::make_shared<bridge::context_menu>(paths);
  GList* items = nullptr;
  int counter = 0;
  for (const bridge::menu_entry& e : menu->entries()) {
    if (!e.separator) items = g_list_append(items, make_item(e, menu, counter));
  }
  return items;
}

void info_provider_init(gpointer iface, gpointer) {
  static_cast<NautilusInfoProviderInterface*>(iface)->update_file_info = update_file_info;
}

void menu_provider_init(gpointer iface, gpointer) {
  static_cast<NautilusMenuProviderInterface*>(iface)->get_file_items = get_file_items;
}

void register_provider(GTypeModule* module) {
  static const GTypeInfo info = {
      sizeof(QueltProviderClass), nullptr, nullptr, nullptr, nullptr, nullptr, sizeof(QueltProvider), 0, nullptr,
      nullptr};
  // The type is registered first because the interfaces are attached to its id, and
  // nautilus_module_list_types hands out the same id later.
  provider_type = g_type_module_register_type(module, G_TYPE_OBJECT, "QueltDadazProvider", &info, GTypeFlags(0));
  static const GInterfaceInfo info_iface = {info_provider_init, nullptr, nullptr};
  static const GInterfaceInfo menu_iface = {menu_provider_init, nullptr, nullptr};
  g_type_module_add_interface(module, provider_type, NAUTILUS_TYPE_INFO_PROVIDER, &info_iface);
  g_type_module_add_interface(module, provider_type, NAUTILUS_TYPE_MENU_PROVIDER, &menu_iface);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module) {
  register_provider(module);
  state = new module_state;
  if (!state->feed.path().empty()) {
    GFile* published = g_file_new_for_path(state->feed.path().c_str());
    state->monitor = g_file_monitor_file(published, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(published);
    if (state->monitor) g_signal_connect(state->monitor, "changed", G_CALLBACK(on_published), nullptr);
  }
}

__attribute__((visibility("default"))) void nautilus_module_shutdown(void) {
  if (!state) return;
  // The monitor is cancelled before the state is deleted, so that no late event finds a
  // module_state that is gone.
  if (state->monitor) {
    g_file_monitor_cancel(state->monitor);
    g_object_unref(state->monitor);
  }
  delete state;
  state = nullptr;
}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* num_types) {
  // Static because Nautilus reads the array through the pointer after this function has returned.
  static GType list[1];
  list[0] = provider_type;
  *types = list;
  *num_types = 1;
}

}  // extern "C"
