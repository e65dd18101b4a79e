#pragma once
// Menus and pictures as small handles (CreatePopupMenu, InsertMenuW, InsertMenuItemW,
// DestroyMenu; LoadIconWithScaleDown/LoadImageW, DrawIconEx into a DIB section, DestroyIcon,
// DeleteObject). A menu is a tree of items, pop-ups and separators; a picture carries the icon
// resource it shows and its size, not pixels: nothing draws menus here, a host reads the
// tree. Handles are blocks of the process heap, so they pass between a host and its libraries.
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "oscompat/com/interfaces.h"

struct oscompat::com::picture_object {
  static constexpr std::uint32_t kMagic = 0x50494354;  // "PICT"
  enum class kind { icon, bitmap };
  std::uint32_t magic = kMagic;
  kind what = kind::icon;
  int icon_id = 0;
  int width = 0;
  int height = 0;
};

namespace oscompat::com {

inline constexpr UINT MF_STRING = 0x0;
inline constexpr UINT MF_GRAYED = 0x1;
inline constexpr UINT MF_DISABLED = 0x2;
inline constexpr UINT MF_POPUP = 0x10;
inline constexpr UINT MF_BYPOSITION = 0x400;
inline constexpr UINT MF_SEPARATOR = 0x800;

inline constexpr UINT MIIM_STATE = 0x1;
inline constexpr UINT MIIM_ID = 0x2;
inline constexpr UINT MIIM_SUBMENU = 0x4;
inline constexpr UINT MIIM_TYPE = 0x10;
inline constexpr UINT MIIM_STRING = 0x40;
inline constexpr UINT MIIM_BITMAP = 0x80;
inline constexpr UINT MIIM_FTYPE = 0x100;

inline constexpr UINT MFT_STRING = 0x0;
inline constexpr UINT MFT_SEPARATOR = 0x800;
inline constexpr UINT MFS_ENABLED = 0x0;
inline constexpr UINT MFS_GRAYED = 0x3;
inline constexpr UINT MFS_DISABLED = 0x3;

struct MENUITEMINFOW {
  UINT cbSize = sizeof(MENUITEMINFOW);
  UINT fMask = 0;
  UINT fType = MFT_STRING;
  UINT fState = MFS_ENABLED;
  UINT wID = 0;
  HMENU hSubMenu = nullptr;
  HBITMAP hbmpChecked = nullptr;
  HBITMAP hbmpUnchecked = nullptr;
  UINT_PTR dwItemData = 0;
  LPWSTR dwTypeData = nullptr;
  UINT cch = 0;
  HBITMAP hbmpItem = nullptr;
};

// One item as a host reads it back.
struct menu_item {
  bool separator = false;
  std::u16string text;
  UINT id = 0;
  UINT state = MFS_ENABLED;
  HMENU submenu = nullptr;
  HBITMAP bitmap = nullptr;
};

}  // namespace oscompat::com

struct oscompat::com::menu_object {
  static constexpr std::uint32_t kMagic = 0x4D454E55;  // "MENU"
  std::uint32_t magic = kMagic;
  std::mutex m;
  std::vector<menu_item> items;
};

namespace oscompat::com {

inline bool menu_valid(HMENU menu) { return menu && menu->magic == menu_object::kMagic; }

inline HMENU create_popup_menu() { return new (std::nothrow) menu_object; }

// DestroyMenu: the menu and its pop-ups; the pictures of the items stay their owner's.
inline bool destroy_menu(HMENU menu) {
  if (!menu_valid(menu)) return false;
  std::vector<menu_item> items;
  {
    std::lock_guard<std::mutex> lock(menu->m);
    items.swap(menu->items);
    menu->magic = 0;
  }
  for (const menu_item& item : items) {
    if (item.submenu) destroy_menu(item.submenu);
  }
  delete menu;
  return true;
}

inline int get_menu_item_count(HMENU menu) {
  if (!menu_valid(menu)) return -1;
  std::lock_guard<std::mutex> lock(menu->m);
  return static_cast<int>(menu->items.size());
}

// The items of a menu, in order (empty for an invalid handle).
inline std::vector<menu_item> menu_items(HMENU menu) {
  if (!menu_valid(menu)) return {};
  std::lock_guard<std::mutex> lock(menu->m);
  return menu->items;
}

namespace detail {
inline bool insert_at(HMENU menu, UINT position, bool by_position, menu_item item) {
  if (!menu_valid(menu) || !by_position) return false;  // by command id is not needed here
  std::lock_guard<std::mutex> lock(menu->m);
  // A position past the end appends, as the system does.
  std::size_t at = position < menu->items.size() ? position : menu->items.size();
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return true;
}
}  // namespace detail

// InsertMenuW by position: a separator, a text item with id `id_or_popup`, or (MF_POPUP) a
// pop-up whose menu is `id_or_popup`.
inline bool insert_menu(HMENU menu, UINT position, UINT flags, UINT_PTR id_or_popup, LPCWSTR text) {
  menu_item item;
  if (flags & MF_SEPARATOR) {
    item.separator = true;
  } else {
    if (text) item.text = text;
    if (flags & MF_POPUP) {
      item.submenu = reinterpret_cast<HMENU>(id_or_popup);
      if (!menu_valid(item.submenu)) return false;
    } else {
      item.id = static_cast<UINT>(id_or_popup);
    }
    item.state = flags & (MF_GRAYED | MF_DISABLED) ? MFS_DISABLED : MFS_ENABLED;
  }
  return detail::insert_at(menu, position, (flags & MF_BYPOSITION) != 0, std::move(item));
}

// InsertMenuItemW: the members the mask names are taken from the description.
inline bool insert_menu_item(HMENU menu, UINT position, BOOL by_position, const MENUITEMINFOW* info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) return false;
  menu_item item;
  if ((info->fMask & (MIIM_FTYPE | MIIM_TYPE)) && (info->fType & MFT_SEPARATOR)) item.separator = true;
  if ((info->fMask & MIIM_STRING) && info->dwTypeData) item.text = info->dwTypeData;
  if (info->fMask & MIIM_ID) item.id = info->wID;
  if (info->fMask & MIIM_STATE) item.state = info->fState;
  if (info->fMask & MIIM_SUBMENU) {
    if (info->hSubMenu && !menu_valid(info->hSubMenu)) return false;
    item.submenu = info->hSubMenu;
  }
  if (info->fMask & MIIM_BITMAP) item.bitmap = info->hbmpItem;
  return detail::insert_at(menu, position, by_position != FALSE, std::move(item));
}

// --- pictures

// An icon group among a library's resources.
struct icon_group {
  int id;
  const char* picture;  // what it shows
};
// A group holds 16, 32 and 48 pixel images and a 256 pixel one.
inline constexpr int kLargestIconImage = 256;

// The icon groups of the context-menu library, in ascending id.
inline constexpr icon_group kContextMenuIcons[] = {
    {210, "closed padlock"},
    {211, "open padlock"},
    {213, "person in a circle with a small padlock"},
    {219, "chain link"},
    {220, "paper clip"},
    {228, "two circular arrows"},
    {229, "two circular arrows (stop synchronising)"},
    {230, "the product logo"},
};

// The icon groups of the overlay library, in ascending id: an overlay's icon index is the
// position of its group here.
inline constexpr icon_group kOverlayIcons[] = {
    {236, "blue disc with two circular arrows (syncing)"},
    {237, "green disc with a white check mark (checked)"},
    {238, "dark grey disc with a white padlock (locked)"},
    {239, "dark grey disc with a person and a small padlock (locked by someone else)"},
    {241, "light grey disc with a struck-through cloud (offline)"},
    {245, "red disc with a white cross (error)"},
    {246, "dark blue disc with a white cloud outline (online)"},
};

template <std::size_t N>
const icon_group* find_icon_group(const icon_group (&groups)[N], int id) {
  for (const icon_group& g : groups) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

inline bool picture_valid(const picture_object* p) { return p && p->magic == picture_object::kMagic; }

inline picture_object* make_picture(picture_object::kind what, int icon_id, int width, int height) {
  auto* p = new (std::nothrow) picture_object;
  if (!p) return nullptr;
  p->what = what;
  p->icon_id = icon_id;
  p->width = width;
  p->height = height;
  return p;
}

// LoadIconWithScaleDown: the library's icon `id` scaled down to the size; null when the
// library has no such group or no image as large.
template <std::size_t N>
HICON load_icon_with_scale_down(const icon_group (&groups)[N], int id, int width, int height) {
  if (!find_icon_group(groups, id) || width <= 0 || height <= 0 || width > kLargestIconImage ||
      height > kLargestIconImage) {
    return nullptr;
  }
  return make_picture(picture_object::kind::icon, id, width, height);
}

// LoadImageW of an icon at a size: any size of an existing group (scaled either way).
template <std::size_t N>
HICON load_icon_image(const icon_group (&groups)[N], int id, int width, int height) {
  if (!find_icon_group(groups, id) || width <= 0 || height <= 0) return nullptr;
  return make_picture(picture_object::kind::icon, id, width, height);
}

// A 32-bit section of the size with the icon drawn into it at (0, 0) over its full size.
inline HBITMAP draw_icon_into_bitmap(HICON icon, int width, int height) {
  if (!picture_valid(icon) || icon->what != picture_object::kind::icon || width <= 0 || height <= 0) {
    return nullptr;
  }
  return make_picture(picture_object::kind::bitmap, icon->icon_id, width, height);
}

inline bool destroy_picture(picture_object* p, picture_object::kind what) {
  if (!picture_valid(p) || p->what != what) return false;
  p->magic = 0;
  delete p;
  return true;
}
inline bool destroy_icon(HICON icon) { return destroy_picture(icon, picture_object::kind::icon); }
inline bool delete_bitmap(HBITMAP bitmap) { return destroy_picture(bitmap, picture_object::kind::bitmap); }

// GetSystemMetrics(SM_CXMENUCHECK) and (SM_CYMENUCHECK): the size of a menu item's picture,
// that of the desktop's small menu icons.
inline constexpr int kMenuCheckMarkSize = 16;

}  // namespace oscompat::com
