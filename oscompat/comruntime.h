#pragma once
// Stands in for the client side of in-process COM (CoGetClassObject, CoCreateInstance,
// CoFreeUnusedLibraries, LoadLibrary of a server): a class is found by its CLSID through
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, its library is loaded with dlopen once per
// process and asked for the class factory, and a library whose DllCanUnloadNow says S_OK is
// unloaded again.
#include <memory>
#include <string>
#include <vector>

#include "oscompat/com/interfaces.h"

namespace oscompat::com {

// A server library loaded by its path, with its standard exports (null when it lacks one).
class server_library {
 public:
  using get_class_object_fn = HRESULT (*)(REFCLSID, REFIID, void**);
  using simple_fn = HRESULT (*)();
  using install_fn = HRESULT (*)(BOOL, LPCWSTR);

  // dlopen; null with `error` set (the loader's text) when it cannot be loaded.
  static std::shared_ptr<server_library> load(const std::string& path, std::string* error = nullptr);
  ~server_library();
  server_library(const server_library&) = delete;
  server_library& operator=(const server_library&) = delete;

  const std::string& path() const { return path_; }
  get_class_object_fn DllGetClassObject = nullptr;
  simple_fn DllCanUnloadNow = nullptr;
  simple_fn DllRegisterServer = nullptr;
  simple_fn DllUnregisterServer = nullptr;
  install_fn DllInstall = nullptr;

 private:
  server_library() = default;
  std::string path_;
  void* handle_ = nullptr;
};

// The library registered for the class: InprocServer32's default value (REGDB_E_CLASSNOTREG
// when the class or its InprocServer32 key is missing). `threading` (optional) receives its
// ThreadingModel.
HRESULT inproc_server_of(REFCLSID clsid, std::string* path, std::string* threading = nullptr);

// CoGetClassObject for an in-process server: CO_E_DLLNOTFOUND when the library does not load,
// CO_E_ERRORINDLL when it lacks DllGetClassObject, else that export's answer.
HRESULT co_get_class_object(REFCLSID clsid, REFIID riid, void** object);
// CoCreateInstance: the class factory's CreateInstance.
HRESULT co_create_instance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object);
// CoFreeUnusedLibraries: unloads each library loaded through the two calls above whose
// DllCanUnloadNow answers S_OK; returns how many went.
int co_free_unused_libraries();
// The paths of the libraries loaded through them now.
std::vector<std::string> co_loaded_libraries();

// A COM pointer that releases what it holds.
template <class I>
class com_ptr {
 public:
  com_ptr() = default;
  ~com_ptr() { reset(); }
  com_ptr(const com_ptr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  com_ptr& operator=(const com_ptr& o) {
    if (o.p_) o.p_->AddRef();
    reset();
    p_ = o.p_;
    return *this;
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out argument: releases what is held first.
  void** out() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  I* p_ = nullptr;
};

}  // namespace oscompat::com
