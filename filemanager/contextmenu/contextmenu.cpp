// QueltContextMenu: the program's entries in the file manager's context menu of the files and
// folders inside the synchronised folder, built from the description the program sends.
#include <string>
#include <vector>

#include "diaglib/diaglog.h"
#include "extensionmodule.h"
#include "menudescriptionparser.h"
#include "oscompat/codepages.h"
#include "oscompat/com/menus.h"
#include "shellexttcpclient.h"

namespace com = oscompat::com;
using com::HRESULT;
using com::REFIID;
using com::UINT;

namespace {

const ExtensionIdentity kIdentity{"contextMenu", QUELT_FILE_VERSION, true};

constexpr com::GUID kAppId = com::make_guid("{B2580D21-6F3F-4A3A-ACB2-150298F80441}");
constexpr com::GUID kLibId = com::make_guid("{E4E0114A-430A-4F4E-A0A9-6307A75832B3}");
constexpr com::CLSID kClsid = com::make_guid("{8EC64DA3-7EA4-4DF4-8733-0293A947C251}");
constexpr com::IID kInterfaceId = com::make_guid("{E96BC265-8E08-4F71-8A77-80A45F081D80}");

constexpr int kInfo = 1;

ShellExtTcpClient& client() {
  static ShellExtTcpClient c({10, ShellExtTcpClient::RootCache::connect_first});
  return c;
}

// A command item of the menu: the id sent back when it is clicked, and its label.
struct Command {
  int id;
  std::string label;  // UTF-8, as received
};

class CCorvaneMenuShlExt final : public com::IShellExtInit,
                                 public com::IContextMenu,
                                 public com::ref_counted<CCorvaneMenuShlExt> {
 public:
  ~CCorvaneMenuShlExt() {
    for (com::HBITMAP b : bitmaps_) com::delete_bitmap(b);
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return com::query_table(riid, object,
                            {com::as<com::IShellExtInit>(com::IID_IShellExtInit, this),
                             com::as<com::IContextMenu>(com::IID_IContextMenu, this)});
  }
  com::ULONG AddRef() override { return add_ref(); }
  com::ULONG Release() override { return release(); }

  HRESULT Initialize(com::PCIDLIST_ABSOLUTE, com::IDataObject* data, com::HKEY) override {
    try {
      return initialize(data);
    } catch (...) {
      return com::E_OUTOFMEMORY;
    }
  }

  HRESULT QueryContextMenu(com::HMENU menu, UINT index, UINT first_id, UINT, UINT flags) override {
    try {
      if (flags & com::CMF_DEFAULTONLY) return com::MAKE_HRESULT(com::SEVERITY_SUCCESS, 0, 0);
      std::string description;
      if (!client().getMenus(selection_, description)) return com::MAKE_HRESULT(com::SEVERITY_SUCCESS, 0, 0);
      // A second build on the same handler starts a new list, so offsets name its items.
      commands_.clear();
      MenuDescriptionParser parser(description);
      UINT counter = first_id;
      buildMenu(menu, index, counter, parser);  // what was built before an error stays
      return com::MAKE_HRESULT(com::SEVERITY_SUCCESS, 0, static_cast<UINT>(commands_.size()));
    } catch (...) {
      return com::E_OUTOFMEMORY;
    }
  }

  HRESULT InvokeCommand(com::CMINVOKECOMMANDINFO* info) override {
    try {
      if (!info || !com::IS_INTRESOURCE(info->lpVerb)) return com::E_INVALIDARG;
      const UINT offset = com::LOWORD(reinterpret_cast<com::UINT_PTR>(info->lpVerb));
      if (offset >= commands_.size()) return com::E_INVALIDARG;
      const Command& c = commands_[offset];
      LogLine(kInfo) << "click '" << c.label << "' -> command " << c.id;
      client().sendCommand(c.id, selection_);  // the file manager hears nothing of the result
      return com::S_OK;
    } catch (...) {
      return com::E_OUTOFMEMORY;
    }
  }

  HRESULT GetCommandString(com::UINT_PTR command, UINT type, UINT*, char* name, UINT size) override {
    try {
      // Help texts, and every request in UTF-16; the label serves them all.
      if (!(type & (com::GCS_HELPTEXTA | com::GCS_UNICODE))) return com::E_INVALIDARG;
      if (command >= commands_.size() || !name || size == 0) return com::E_INVALIDARG;
      const std::string& label = commands_[command].label;
      if (type & com::GCS_UNICODE) {
        const std::u16string wide = fromUtf8(label);
        auto* out = reinterpret_cast<com::WCHAR*>(name);
        std::size_t n = wide.size() < size - 1 ? wide.size() : size - 1;
        wide.copy(out, n);
        out[n] = 0;
      } else {
        std::size_t n = label.size() < size - 1 ? label.size() : size - 1;
        label.copy(name, n);
        name[n] = 0;
      }
      return com::S_OK;
    } catch (...) {
      return com::E_OUTOFMEMORY;
    }
  }

 private:
  HRESULT initialize(com::IDataObject* data) {
    // The program is found and asked for its root on one connection, which ends with the scope.
    ShellExtTcpClient::RequestScope scope(client());
    commands_.clear();
    selection_.clear();
    if (!client().connectToServer()) return com::E_INVALIDARG;
    if (!data) return com::E_INVALIDARG;
    com::FORMATETC format{com::CF_HDROP, nullptr, com::DVASPECT_CONTENT, -1, com::TYMED_HGLOBAL};
    com::STGMEDIUM medium;
    if (com::FAILED(data->GetData(&format, &medium))) return com::E_INVALIDARG;
    com::HDROP drop = com::global_lock(medium.hGlobal);
    if (!drop) {
      com::ReleaseStgMedium(&medium);
      return com::E_INVALIDARG;
    }
    const UINT count = com::drag_query_file_w(drop, com::kDropCount, nullptr, 0);
    std::string root;
    if (client().getRootFolder(root)) {
      // The selection comes in the ANSI page, the root in UTF-8: compared in the ANSI page.
      const std::string ansi_root = oscompat::utf8_to_ansi(root);
      std::string text = "select ";
      for (UINT i = 0; i < count; ++i) {
        char buffer[1024];
        const UINT n = com::drag_query_file_a(drop, i, buffer, sizeof buffer);
        if (n == 0) continue;
        const std::string path(buffer, n);
        if (ansi_root.empty() || path.compare(0, ansi_root.size(), ansi_root) == 0) selection_.push_back(path);
        if (i) text += ", ";
        text += "'" + oscompat::ansi_to_utf8(path) + "'";
      }
      LogLine(kInfo) << text;
    }
    com::global_unlock(medium.hGlobal);
    com::ReleaseStgMedium(&medium);
    return selection_.empty() ? com::E_INVALIDARG : com::S_OK;
  }

  // Builds the description's statements into the menu from `position` on; false when a
  // command id cannot be read (what was inserted stays).
  bool buildMenu(com::HMENU menu, UINT position, UINT& counter, MenuDescriptionParser& parser) {
    while (parser.hasMore()) {
      switch (parser.readKeyword()) {
        case MenuDescriptionParser::kChoice:
          if (!addChoice(menu, position, counter, parser)) return false;
          break;
        case MenuDescriptionParser::kSeparator:
          com::insert_menu(menu, position++, com::MF_BYPOSITION | com::MF_SEPARATOR, 0, nullptr);
          break;
        case MenuDescriptionParser::kMenu: {
          com::HMENU popup = com::create_popup_menu();
          std::u16string label = fromUtf8(parser.readWord());
          com::MENUITEMINFOW item;
          item.fMask = com::MIIM_STATE | com::MIIM_ID | com::MIIM_SUBMENU | com::MIIM_STRING;
          item.wID = 0;
          item.hSubMenu = popup;
          item.fState = com::MFS_ENABLED;
          item.dwTypeData = label.data();
          applyOptions(item, parser);
          com::insert_menu_item(menu, position, com::TRUE, &item);
          if (!buildMenu(popup, 0, counter, parser)) return false;
          ++position;
          break;
        }
        case MenuDescriptionParser::kEnd:
          return true;
        default:
          break;
      }
    }
    return true;
  }

  bool addChoice(com::HMENU menu, UINT& position, UINT& counter, MenuDescriptionParser& parser) {
    const int id = parser.readId();
    if (id == -1) return false;
    const std::string label = parser.readWord();
    std::u16string wide = fromUtf8(label);
    com::MENUITEMINFOW item;
    item.fMask = com::MIIM_STATE | com::MIIM_ID | com::MIIM_STRING;
    item.fType = com::MFT_STRING;
    item.wID = counter;
    item.fState = com::MFS_ENABLED;
    item.dwTypeData = wide.data();
    applyOptions(item, parser);
    com::insert_menu_item(menu, position, com::TRUE, &item);
    commands_.push_back({id, label});
    ++position;
    ++counter;
    return true;
  }

  void applyOptions(com::MENUITEMINFOW& item, MenuDescriptionParser& parser) {
    while (true) {
      switch (parser.readOption()) {
        case MenuDescriptionParser::kIcon: {
          MenuIcon icon;
          parser.readIcon(icon);
          if (icon.id != 0 && icon.id != -1) {
            if (com::HBITMAP bitmap = iconToBitmap(icon.id)) {
              item.hbmpItem = bitmap;
              item.fMask |= com::MIIM_BITMAP;
            }
          }
          break;
        }
        case MenuDescriptionParser::kDisabled:
          item.fState = com::MFS_DISABLED;
          break;
        default:
          return;
      }
    }
  }

  // The library's icon drawn at the size of a menu item's picture. The handler keeps it, and
  // frees it when it goes, after the file manager closed the menu.
  com::HBITMAP iconToBitmap(int id) {
    const int size = com::kMenuCheckMarkSize;
    com::HICON icon = com::load_icon_with_scale_down(com::kContextMenuIcons, id, size, size);
    if (!icon) icon = com::load_icon_image(com::kContextMenuIcons, id, size, size);
    if (!icon) return nullptr;
    com::HBITMAP bitmap = com::draw_icon_into_bitmap(icon, size, size);
    com::destroy_icon(icon);
    if (bitmap) bitmaps_.push_back(bitmap);
    return bitmap;
  }

  std::vector<std::string> selection_;  // paths under the root, in the ANSI page
  std::vector<Command> commands_;
  std::vector<com::HBITMAP> bitmaps_;
};

HRESULT create(REFIID riid, void** object) { return com::create_object<CCorvaneMenuShlExt>(riid, object); }

const char* kAppIdScript = R"(
HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'QueltContextMenu'
    'QueltContextMenu.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

const char* kClassScript = R"(
HKCR
{
  NoRemove CLSID
  {
    ForceRemove '{8EC64DA3-7EA4-4DF4-8733-0293A947C251}' = s 'CorvaneMenuShlExt Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
  }
  NoRemove AllFileSystemObjects
  {
    NoRemove ShellEx
    {
      NoRemove ContextMenuHandlers
      {
        ForceRemove CorvaneContextMenu = s '{8EC64DA3-7EA4-4DF4-8733-0293A947C251}'
      }
    }
  }
}
)";

const com::server_module& server() {
  // Its interface is based on IUnknown, no automation interface: it gets no Interface key.
  static const com::server_module module{
      kAppId, kAppIdScript, {{kClsid, create, kClassScript}},
      {kLibId, 1, 0, "CorvaneContextMenuLib", "QueltContextMenu 1.0 Type Library", {{kInterfaceId, "ICorvaneMenuShlExt", false}}}};
  return module;
}

}  // namespace

QUELT_EXTENSION_LIBRARY(kIdentity, server)
