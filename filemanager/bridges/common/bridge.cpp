/*
 * Puts a file manager's questions to the shell extensions and hands the answers back as plain
 * strings and entries. Overlay classes are created once, sorted by priority and asked about each
 * path. Menu handlers are created for one selection, and each fills a native menu that is copied
 * into entries. An entry's command number lies in its handler's id range, which is how a later
 * choice finds that handler again. The change feed keeps a reading position, so a read returns
 * what came after the previous one.
 */
#include "bridge.h"

#include <algorithm>

#include "oscompat/codepages.h"
#include "oscompat/com/menus.h"
#include "shellhost.h"

namespace bridge {
namespace com = oscompat::com;
namespace sh = oscompat::shell;

namespace {

struct icon_name {
  int id;
  const char* name;
};

// The overlays' pictures are emblems; the menu's are actions, and the product logo.
constexpr icon_name kOverlayIconNames[] = {
    {236, "emblem-queltdadaz-syncing"}, {237, "emblem-queltdadaz-synced"},
    {238, "emblem-queltdadaz-locked"},  {239, "emblem-queltdadaz-locked-by-other"},
    {241, "emblem-queltdadaz-offline"}, {245, "emblem-queltdadaz-error"},
    {246, "emblem-queltdadaz-online"},
};
constexpr icon_name kMenuIconNames[] = {
    {210, "queltdadaz-lock"},       {211, "queltdadaz-unlock"},      {213, "queltdadaz-locked-by-other"},
    {219, "queltdadaz-share-link"}, {220, "queltdadaz-upload-link"}, {228, "queltdadaz-sync"},
    {229, "queltdadaz-unsync"},     {230, "queltdadaz"},
};

// An id missing from the table gives an empty name: load() then drops the overlay, while
// read_menu() keeps the entry without an icon.
template <std::size_t N>
std::string find_name(const icon_name (&names)[N], int id) {
  for (const icon_name& n : names) {
    if (n.id == id) return n.name;
  }
  return {};
}

// A registry change (the extensions registered after the file manager started) is seen at
// most this long after it.
constexpr auto kReloadAfter = std::chrono::seconds(10);

// Each handler gets ids of its own: its first id and the offsets it adds stay below the next.
constexpr com::UINT kIdsPerHandler = 0x1000;

}  // namespace

std::string overlay_icon_name(int icon_id) { return find_name(kOverlayIconNames, icon_id); }
std::string menu_icon_name(int icon_id) { return find_name(kMenuIconNames, icon_id); }

struct overlays::identifier {
  com::com_ptr<com::IShellIconOverlayIdentifier> object;
  std::string icon;
  int priority = 0;
};

overlays::overlays() = default;
overlays::~overlays() = default;

// Rebuilds the list from the registered classes. A class that cannot be created, reports no usable
// icon or gives no priority is left out, so emblem_of() can call the objects without a null test.
void overlays::load() {
  identifiers_.clear();
  for (const shellhost::overlay_identifier& id : shellhost::overlay_identifiers()) {
    identifier i;
    if (com::co_create_instance(id.clsid, nullptr, com::IID_IShellIconOverlayIdentifier, i.object.out()) != com::S_OK ||
        !i.object) {
      continue;
    }
    char16_t file[4096];
    int index = -1;
    com::DWORD flags = 0;
    // The index is a position in kOverlayIcons, not an icon id, so it is bounded before the
    // look-up.
    if (i.object->GetOverlayInfo(file, 4096, &index, &flags) != com::S_OK || index < 0 ||
        index >= static_cast<int>(std::size(com::kOverlayIcons))) {
      continue;
    }
    i.icon = overlay_icon_name(com::kOverlayIcons[index].id);
    if (i.icon.empty() || i.object->GetPriority(&i.priority) != com::S_OK) continue;
    identifiers_.push_back(std::move(i));
  }
  // Asked in the order of priority, so the first member wins and the rest are not asked.
  std::stable_sort(identifiers_.begin(), identifiers_.end(),
                   [](const identifier& a, const identifier& b) { return a.priority < b.priority; });
  // Stamped even when nothing was found: emblem_of() then waits out kReloadAfter before it
  // searches the registry again, instead of doing so for each path.
  loaded_at_ = std::chrono::steady_clock::now();
  loaded_ = true;
}

std::string overlays::emblem_of(const std::string& path) {
  // A list with members is kept until reload(); an empty one is searched for again once it is over
  // 10 s old.
  if (!loaded_ || (identifiers_.empty() && std::chrono::steady_clock::now() - loaded_at_ > kReloadAfter)) load();
  const std::u16string wide = oscompat::utf8_to_utf16(path);
  for (const identifier& i : identifiers_) {
    // Compared with S_OK because a path that is no member is answered with S_FALSE, which also
    // counts as success.
    if (i.object->IsMemberOf(wide.c_str(), 0) == com::S_OK) return i.icon;
  }
  return {};
}

struct context_menu::handler {
  com::com_ptr<com::IShellExtInit> init;
  com::com_ptr<com::IContextMenu> menu;
  com::HMENU popup = nullptr;
  com::UINT first = 0;
};

namespace {

// Copies a native menu into entries, going down into pop-ups. A pop-up keeps command -1, since
// only its leaves can be chosen.
std::vector<menu_entry> read_menu(com::HMENU menu, com::UINT first) {
  std::vector<menu_entry> out;
  for (const com::menu_item& item : com::menu_items(menu)) {
    menu_entry e;
    e.separator = item.separator;
    if (!item.separator) {
      e.label = oscompat::utf16_to_utf8(item.text);
      e.enabled = !(item.state & com::MFS_DISABLED);
      if (item.bitmap && com::picture_valid(item.bitmap)) e.icon = menu_icon_name(item.bitmap->icon_id);
      if (item.submenu) {
        e.children = read_menu(item.submenu, first);
      } else {
        e.command = static_cast<int>(item.id);
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

context_menu::context_menu(const std::vector<std::string>& utf8_paths) {
  com::UINT first = 1;
  // A handler that fails at any step is dropped and its id range goes to the next one, because
  // first moves on only after success.
  for (const com::CLSID& clsid : shellhost::context_menu_handlers()) {
    auto h = std::make_unique<handler>();
    if (com::co_create_instance(clsid, nullptr, com::IID_IShellExtInit, h->init.out()) != com::S_OK || !h->init) continue;
    if (h->init->QueryInterface(com::IID_IContextMenu, h->menu.out()) != com::S_OK || !h->menu) continue;
    auto data = shellhost::make_drop_data_object(utf8_paths);
    if (!data || h->init->Initialize(nullptr, data.get(), nullptr) != com::S_OK) continue;
    h->popup = com::create_popup_menu();
    h->first = first;
    // Both ends of the range are included: the first handler kept gets 1 to 4096, the second 4097
    // to 8192.
    const com::HRESULT hr = h->menu->QueryContextMenu(h->popup, 0, first, first + kIdsPerHandler - 1, com::CMF_NORMAL);
    if (com::FAILED(hr)) continue;
    for (menu_entry& e : read_menu(h->popup, first)) entries_.push_back(std::move(e));
    handlers_.push_back(std::move(h));
    first += kIdsPerHandler;
  }
}

context_menu::~context_menu() {
  for (auto& h : handlers_) {
    if (h->popup) com::destroy_menu(h->popup);
  }
}

bool context_menu::choose(int command) {
  for (auto& h : handlers_) {
    if (command < static_cast<int>(h->first) || command >= static_cast<int>(h->first + kIdsPerHandler)) continue;
    com::CMINVOKECOMMANDINFO info;
    // The verb is the offset within the handler's range: command 4099 belongs to the second
    // handler and is sent as 2. Offsets stay below 4096 and so fit a WORD.
    info.lpVerb = com::MAKEINTRESOURCEA(static_cast<com::WORD>(command - static_cast<int>(h->first)));
    return h->menu->InvokeCommand(&info) == com::S_OK;
  }
  return false;
}

// This read's result is thrown away; it only moves position_ past the announcements made earlier.
change_feed::change_feed() : path_(sh::published_path()) { read(); }

change_feed::changes change_feed::read() {
  changes out;
  if (path_.empty()) return out;
  bool restarted = false;
  for (const sh::change_notification& n : sh::read_published(path_, position_, restarted)) {
    if (n.event & sh::SHCNE_ASSOCCHANGED) out.everything = true;
    if (!n.item1.empty()) out.paths.push_back(n.item1);
    if (!n.item2.empty()) out.paths.push_back(n.item2);
  }
  if (restarted) out.everything = true;
  return out;
}

}  // namespace bridge
