#pragma once
// The standard exports of an in-process server library, over the registrar: the class
// factories (DllGetClassObject), the unload test (DllCanUnloadNow), registration by the
// library's scripts and type library (DllRegisterServer, DllUnregisterServer) and DllInstall
// with its per-user form.
#include <clocale>
#include <cstdlib>
#include <dlfcn.h>
#include <locale.h>
#include <string>
#include <vector>

#include "oscompat/com/object.h"
#include "oscompat/registrar.h"
#include "oscompat/registry.h"

namespace oscompat::com {

struct server_class {
  CLSID clsid;
  HRESULT (*create)(REFIID, void**);
  std::string script;  // the class's registry script
};

struct server_module {
  GUID appid;
  std::string appid_script;
  std::vector<server_class> classes;  // in registration order
  registrar::type_library typelib;
};

// The full path of the library that holds `address` (GetModuleFileName of the library),
// whatever folder it was loaded from; empty when it cannot be told.
inline std::string module_path_of(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  char* full = ::realpath(info.dli_fname, nullptr);
  if (!full) return info.dli_fname;
  std::string path = full;
  std::free(full);
  return path;
}

// DllGetClassObject.
inline HRESULT get_class_object(const server_module& module, REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const server_class& c : module.classes) {
    if (c.clsid == clsid) return create_object<class_factory>(riid, object, c.create);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

namespace detail {
// Registration runs in the system's default locale, the caller's is put back afterwards.
class system_locale_scope {
 public:
  system_locale_scope() {
    locale_ = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (!locale_) locale_ = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~system_locale_scope() {
    if (!locale_) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  system_locale_scope(const system_locale_scope&) = delete;
  system_locale_scope& operator=(const system_locale_scope&) = delete;

 private:
  locale_t locale_ = static_cast<locale_t>(nullptr);
  locale_t previous_ = static_cast<locale_t>(nullptr);
};
}  // namespace detail

// DllRegisterServer (the APPID script, each class's script, the type library) and
// DllUnregisterServer (each class's script, the type library, the APPID script), with
// "%MODULE%" the library at `module_path` and "%APPID%" the module's APPID. The first
// failure ends the run and is the result.
inline HRESULT update_registry(const server_module& module, const std::string& module_path, bool do_register) {
  detail::system_locale_scope locale;
  const registrar::replacements values = {{"MODULE", module_path}, {"APPID", to_string(module.appid)}};
  HRESULT hr = S_OK;
  if (do_register) {
    hr = registrar::run_script(module.appid_script, true, values);
    for (const server_class& c : module.classes) {
      if (SUCCEEDED(hr)) hr = registrar::run_script(c.script, true, values);
    }
    if (SUCCEEDED(hr)) hr = registrar::register_type_library(module.typelib, module_path);
  } else {
    for (const server_class& c : module.classes) {
      if (SUCCEEDED(hr)) hr = registrar::run_script(c.script, false, values);
    }
    if (SUCCEEDED(hr)) hr = registrar::unregister_type_library(module.typelib);
    if (SUCCEEDED(hr)) hr = registrar::run_script(module.appid_script, false, values);
  }
  return hr;
}

// Whether a DllInstall command line asks for a per-user registration: "user" in any case,
// over its whole length.
inline bool is_per_user_command(LPCWSTR command_line) {
  if (!command_line) return false;
  const char16_t* word = u"user";
  std::size_t i = 0;
  for (; command_line[i] && word[i]; ++i) {
    char16_t c = command_line[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != word[i]) return false;
  }
  return command_line[i] == 0 && word[i] == 0;
}

// DllInstall: registers (undoing a half-made registration when it fails) or unregisters, for
// the user's classes alone when the command line asks for it.
inline HRESULT install(const server_module& module, const std::string& module_path, BOOL do_install,
                       LPCWSTR command_line) {
  if (is_per_user_command(command_line)) {
    registry::classes_root_per_user scope;
    return install(module, module_path, do_install, nullptr);
  }
  if (!do_install) return update_registry(module, module_path, false);
  HRESULT hr = update_registry(module, module_path, true);
  if (FAILED(hr)) update_registry(module, module_path, false);
  return hr;
}

}  // namespace oscompat::com
