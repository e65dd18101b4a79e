#pragma once
// What a file manager does to find the program's extensions: each is found by CLSID through
// the registry hives (the overlay identifiers, the context-menu and copy-hook handler keys,
// the class's InprocServer32) and created through the COM layer. The file-manager bridges and
// the test host both use it.
#include <string>
#include <vector>

#include "oscompat/com/interfaces.h"
#include "oscompat/comruntime.h"

namespace shellhost {

namespace com = oscompat::com;

struct overlay_identifier {
  std::string key;  // the name under ShellIconOverlayIdentifiers, leading blanks included
  com::CLSID clsid;
};
// In the order the file manager takes them (the keys' order).
std::vector<overlay_identifier> overlay_identifiers();
std::vector<com::CLSID> context_menu_handlers();  // AllFileSystemObjects\ShellEx\ContextMenuHandlers
std::vector<com::CLSID> copy_hook_handlers();     // Directory\ShellEx\CopyHookHandlers

// An IDataObject offering the paths in the file-drop format.
com::com_ptr<com::IDataObject> make_drop_data_object(const std::vector<std::string>& utf8_paths);

}  // namespace shellhost
