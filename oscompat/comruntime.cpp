/*
 * Finds a class's library path in the registry, loads that library once and passes the request to
 * its DllGetClassObject export. Creating an instance goes through the same path, with a class
 * factory in between. One map from path to library, guarded by one mutex, is shared by activation,
 * unloading and listing. The map's shared pointer keeps a library loaded after the factory is
 * released, until a sweep finds that the library agrees to go.
 */
#include "oscompat/comruntime.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

#include "oscompat/registry.h"

namespace oscompat::com {
namespace {

std::mutex g_mutex;
// The libraries loaded by class activation, by path.
std::map<std::string, std::shared_ptr<server_library>>& loaded() {
  static std::map<std::string, std::shared_ptr<server_library>> libraries;
  return libraries;
}

template <class F>
F export_of(void* handle, const char* name) {
  return reinterpret_cast<F>(::dlsym(handle, name));
}

}  // namespace

// The first dlerror call clears any older error, so the text read after a failed dlopen belongs to
// this load.
std::shared_ptr<server_library> server_library::load(const std::string& path, std::string* error) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      const char* text = ::dlerror();
      *error = text ? text : "cannot load " + path;
    }
    return nullptr;
  }
  std::shared_ptr<server_library> lib(new server_library);
  lib->path_ = path;
  // From here the object owns the handle, and its destructor closes it.
  lib->handle_ = handle;
  lib->DllGetClassObject = export_of<get_class_object_fn>(handle, "DllGetClassObject");
  lib->DllCanUnloadNow = export_of<simple_fn>(handle, "DllCanUnloadNow");
  lib->DllRegisterServer = export_of<simple_fn>(handle, "DllRegisterServer");
  lib->DllUnregisterServer = export_of<simple_fn>(handle, "DllUnregisterServer");
  lib->DllInstall = export_of<install_fn>(handle, "DllInstall");
  return lib;
}

server_library::~server_library() {
  if (handle_) ::dlclose(handle_);
}

HRESULT inproc_server_of(REFCLSID clsid, std::string* path, std::string* threading) {
  namespace reg = oscompat::registry;
  const std::string key = "CLSID\\" + to_string(clsid) + "\\InprocServer32";
  std::string module;
  // An empty default value counts as not registered, just like a missing key.
  if (reg::get_string(reg::hive::classes_root, key, "", &module) != reg::ERROR_SUCCESS || module.empty()) {
    return REGDB_E_CLASSNOTREG;
  }
  if (path) *path = module;
  if (threading) {
    threading->clear();
    reg::get_string(reg::hive::classes_root, key, "ThreadingModel", threading);
  }
  return S_OK;
}

HRESULT co_get_class_object(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  std::string path;
  HRESULT hr = inproc_server_of(clsid, &path);
  if (FAILED(hr)) return hr;
  // Held over the lookup, the load and the export call, so a sweep on another thread cannot unload
  // the library in between.
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& libs = loaded();
  auto it = libs.find(path);
  if (it == libs.end()) {
    auto lib = server_library::load(path);
    // A failed load leaves nothing in the map, so the next request tries again.
    if (!lib) return CO_E_DLLNOTFOUND;
    it = libs.emplace(path, std::move(lib)).first;
  }
  if (!it->second->DllGetClassObject) return CO_E_ERRORINDLL;
  return it->second->DllGetClassObject(clsid, riid, object);
}

HRESULT co_create_instance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  com_ptr<IClassFactory> factory;
  HRESULT hr = co_get_class_object(clsid, IID_IClassFactory, factory.out());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, object);
}

int co_free_unused_libraries() {
  // Declared outside the locked block: the libraries are closed after the mutex is released, so
  // their unload code does not run under it.
  std::vector<std::shared_ptr<server_library>> going;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& libs = loaded();
    for (auto it = libs.begin(); it != libs.end();) {
      if (it->second->DllCanUnloadNow && it->second->DllCanUnloadNow() == S_OK) {
        going.push_back(std::move(it->second));
        it = libs.erase(it);
      } else {
        ++it;
      }
    }
  }
  return static_cast<int>(going.size());  // unloaded as `going` ends
}

std::vector<std::string> co_loaded_libraries() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> paths;
  for (const auto& [path, lib] : loaded()) paths.push_back(path);
  return paths;
}

}  // namespace oscompat::com
