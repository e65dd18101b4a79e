#pragma once
// What the file manager does with its extensions, for tests and the explorer-host program: it
// finds each extension by CLSID through the registry hives (the overlay identifiers, the
// context-menu and copy-hook handler keys, the class's InprocServer32), loads its library,
// asks for the class factory and an instance, and drives the instance: overlays for a path,
// a context menu for a selection (a data object of UTF-16 paths, the menu tree read back,
// commands invoked), copy hooks for an operation; and registers or unregisters a library.
#include <string>
#include <vector>

#include "oscompat/com/menus.h"
#include "oscompat/comruntime.h"
#include "shellhost.h"

namespace explorerhost {

namespace com = oscompat::com;

// The registered extensions, as the file manager reads them.
using shellhost::context_menu_handlers;
using shellhost::copy_hook_handlers;
using shellhost::overlay_identifier;
using shellhost::overlay_identifiers;

// The overlay identifiers, each made from its class.
class overlay_set {
 public:
  struct info {
    std::string key;
    com::HRESULT created = com::E_FAIL;
    std::string icon_file;
    int index = -1;
    com::DWORD flags = 0;
    int priority = -1;
  };
  overlay_set();
  const std::vector<info>& infos() const { return infos_; }
  // The keys (without their leading blanks) of the overlays the path is a member of.
  std::vector<std::string> members(const std::string& path) const;

 private:
  std::vector<info> infos_;
  std::vector<com::com_ptr<com::IShellIconOverlayIdentifier>> objects_;
};

using shellhost::make_drop_data_object;

// One context menu of a handler, made from its class.
class context_menu {
 public:
  explicit context_menu(const com::CLSID& clsid);
  ~context_menu();
  com::HRESULT created() const { return created_; }
  com::HRESULT initialize(const std::vector<std::string>& utf8_paths);
  // QueryContextMenu into a new pop-up at position 0.
  com::HRESULT query(com::UINT first_id, com::UINT flags = com::CMF_NORMAL);
  com::HMENU menu() const { return menu_; }
  com::HRESULT invoke(com::UINT offset);
  com::HRESULT invoke_verb(const char* verb);
  com::HRESULT command_string(com::UINT offset, com::UINT type, std::string* utf8, com::UINT size = 260);

 private:
  com::HRESULT created_;
  com::com_ptr<com::IShellExtInit> init_;
  com::com_ptr<com::IContextMenu> menu_object_;
  com::HMENU menu_ = nullptr;
};

// The menu tree as text, one line per item, indented by depth: "----" for a separator,
// "<label> #<id>" for a command, "<label> >" for a pop-up, with " picture <icon id>" and
// " grayed" when they apply.
std::string dump_menu(com::HMENU menu, int depth = 0);

// Each registered copy hook's answer (IDYES, IDNO) to the operation.
std::vector<com::UINT> copy_hook_answers(com::UINT operation, const std::string& source,
                                         const std::string& destination);

// DllRegisterServer or DllUnregisterServer of the library at `path`, loaded for the call.
com::HRESULT register_library(const std::string& path, bool unregister);
// DllInstall(install, command_line).
com::HRESULT install_library(const std::string& path, bool install, const std::u16string& command_line);

}  // namespace explorerhost
