/*
 * Drives shell extensions through their COM interfaces the way a file manager would, and returns
 * what they answer as plain values and text. Overlay handlers are created together and then asked
 * about paths. A context menu is created, initialized with a selection and queried into a pop-up,
 * after which its commands can be invoked or described and its tree dumped. Copy hooks and library
 * registration are single calls that keep nothing afterwards. Paths come in as UTF-8 and are
 * handed to the handlers as UTF-16.
 */
#include "explorerhost.h"

#include "oscompat/codepages.h"
#include "oscompat/com/object.h"

namespace explorerhost {

namespace {

// Strips spaces only; a string of nothing but spaces becomes empty.
std::string trim_leading_blanks(const std::string& s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

}  // namespace

overlay_set::overlay_set() {
  for (const overlay_identifier& id : overlay_identifiers()) {
    info i;
    i.key = id.key;
    com::com_ptr<com::IShellIconOverlayIdentifier> object;
    i.created = com::co_create_instance(id.clsid, nullptr, com::IID_IShellIconOverlayIdentifier, object.out());
    if (object) {
      char16_t file[4096];
      if (object->GetOverlayInfo(file, 4096, &i.index, &i.flags) == com::S_OK) {
        i.icon_file = oscompat::utf16_to_utf8(file);
      }
      object->GetPriority(&i.priority);
    }
    // Both lists grow together even when creation failed, so one index fits both; members() skips
    // the null objects.
    infos_.push_back(i);
    objects_.push_back(object);
  }
}

std::vector<std::string> overlay_set::members(const std::string& path) const {
  const std::u16string wide = oscompat::utf8_to_utf16(path);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    // Compared with S_OK itself, because S_FALSE, the answer for "not a member", is also a success
    // code.
    if (objects_[i] && objects_[i]->IsMemberOf(wide.c_str(), 0) == com::S_OK) {
      keys.push_back(trim_leading_blanks(infos_[i].key));
    }
  }
  return keys;
}

context_menu::context_menu(const com::CLSID& clsid) {
  created_ = com::co_create_instance(clsid, nullptr, com::IID_IShellExtInit, init_.out());
  if (init_) init_->QueryInterface(com::IID_IContextMenu, menu_object_.out());
}

context_menu::~context_menu() {
  // The file manager closes the menu, then lets the handler go.
  if (menu_) com::destroy_menu(menu_);
  menu_object_.reset();
  init_.reset();
}

// Without an object, returns the error from its creation. The data object is held here only for
// the length of the call.
com::HRESULT context_menu::initialize(const std::vector<std::string>& utf8_paths) {
  if (!init_) return created_;
  auto data = make_drop_data_object(utf8_paths);
  return init_->Initialize(nullptr, data.get(), nullptr);
}

com::HRESULT context_menu::query(com::UINT first_id, com::UINT flags) {
  if (!menu_object_) return com::E_NOINTERFACE;
  // A repeated query starts from an empty pop-up, and the previous one is not leaked.
  if (menu_) com::destroy_menu(menu_);
  menu_ = com::create_popup_menu();
  // Offers the handler 0x7FFF ids above the first: with first_id 100, the range is 100 to 32867.
  return menu_object_->QueryContextMenu(menu_, 0, first_id, first_id + 0x7FFF, flags);
}

com::HRESULT context_menu::invoke(com::UINT offset) {
  // The offset counts from first_id and travels as a number in the verb pointer: for item 102 of a
  // menu queried from 100 it is 2.
  return invoke_verb(com::MAKEINTRESOURCEA(static_cast<com::WORD>(offset)));
}

com::HRESULT context_menu::invoke_verb(const char* verb) {
  if (!menu_object_) return com::E_NOINTERFACE;
  com::CMINVOKECOMMANDINFO info;
  info.lpVerb = verb;
  return menu_object_->InvokeCommand(&info);
}

com::HRESULT context_menu::command_string(com::UINT offset, com::UINT type, std::string* utf8, com::UINT size) {
  if (!menu_object_) return com::E_NOINTERFACE;
  // Zero-filled and one unit longer than the size the handler is told, so the text stays
  // terminated even if the handler fills it all.
  std::vector<char16_t> buffer(size + 1, 0);
  char* name = reinterpret_cast<char*>(buffer.data());
  com::HRESULT hr = menu_object_->GetCommandString(offset, type, nullptr, name, size);
  if (hr == com::S_OK && utf8) {
    *utf8 = (type & com::GCS_UNICODE) ? oscompat::utf16_to_utf8(buffer.data()) : std::string(name);
  }
  return hr;
}

std::string dump_menu(com::HMENU menu, int depth) {
  std::string out;
  for (const com::menu_item& item : com::menu_items(menu)) {
    out += std::string(depth * 2, ' ');
    if (item.separator) {
      out += "----\n";
      continue;
    }
    out += oscompat::utf16_to_utf8(item.text);
    out += item.submenu ? " >" : " #" + std::to_string(item.id);
    // A bitmap that is no longer valid is left out of the text, as if the item had none.
    if (item.bitmap && com::picture_valid(item.bitmap)) {
      out += " picture " + std::to_string(item.bitmap->icon_id) + " " + std::to_string(item.bitmap->width) + "x" +
             std::to_string(item.bitmap->height);
    }
    if (item.state & com::MFS_DISABLED) out += " grayed";
    out += "\n";
    if (item.submenu) out += dump_menu(item.submenu, depth + 1);
  }
  return out;
}

std::vector<com::UINT> copy_hook_answers(com::UINT operation, const std::string& source,
                                         const std::string& destination) {
  const std::u16string from = oscompat::utf8_to_utf16(source), to = oscompat::utf8_to_utf16(destination);
  std::vector<com::UINT> answers;
  for (const com::CLSID& clsid : copy_hook_handlers()) {
    com::com_ptr<com::ICopyHookW> hook;
    // A hook that cannot be created adds no answer, so the result may be shorter than the list of
    // handlers.
    if (com::co_create_instance(clsid, nullptr, com::IID_ICopyHookW, hook.out()) != com::S_OK) continue;
    answers.push_back(hook->CopyCallback(nullptr, operation, 0, from.c_str(), 0x10, to.c_str(), 0x10));
  }
  return answers;
}

com::HRESULT register_library(const std::string& path, bool unregister) {
  auto lib = com::server_library::load(path);
  if (!lib) return com::CO_E_DLLNOTFOUND;
  // `lib` stays in scope until the call has returned, which keeps the entry point loaded. A
  // missing library and a missing entry point give different errors.
  auto fn = unregister ? lib->DllUnregisterServer : lib->DllRegisterServer;
  return fn ? fn() : com::CO_E_ERRORINDLL;
}

com::HRESULT install_library(const std::string& path, bool install, const std::u16string& command_line) {
  auto lib = com::server_library::load(path);
  if (!lib) return com::CO_E_DLLNOTFOUND;
  return lib->DllInstall ? lib->DllInstall(install ? com::TRUE : com::FALSE, command_line.c_str())
                         : com::CO_E_ERRORINDLL;
}

}  // namespace explorerhost
