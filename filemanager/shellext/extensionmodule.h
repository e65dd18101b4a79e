#pragma once
// What every file-manager extension library does as a module: its log and crash dumps set up
// when it is loaded (the constructor stands for the process attach), its crash filter taken
// out again when it is unloaded, and the five standard exports over its server description.
#include <string>

#include "oscompat/com/server.h"

struct ExtensionIdentity {
  const char* short_name;  // "overlay": the log file's and the dumps' name
  const char* version;     // the library's file version, "2.1.11.0"
  bool crash_dumps;        // whether it installs the crash filter for its host process
};

// The logger's name text ("overlay 2.1.11.0 x64") and the paths below the base folder.
std::string extensionLoggerName(const ExtensionIdentity& id);
std::string extensionLogPath(const ExtensionIdentity& id);   // "QueltDadaz/Logs/overlay.log"
std::string extensionDumpTemplate(const ExtensionIdentity& id);  // ".../[overlay][2.1.11.0][x64][<TIME>].dmp"

// On load: the logger (1000000 bytes, cut back to 500000) and, when the extension has one, the
// crash filter. Nothing is logged.
void attachExtension(const ExtensionIdentity& id);
// On unload: the crash filter's handlers give way to those it replaced (also where another
// library's filter hands on to them), and the log and the filter free what they hold.
void detachExtension(const ExtensionIdentity& id);

// The full path of the library that holds this code.
std::string extensionModulePath();

// Defines the process attach and detach and the five exports of a library from its identity
// and a function returning its server description. Only these five are visible outside.
#define QUELT_EXTENSION_LIBRARY(identity, server)                                                    \
  __attribute__((constructor)) static void quelt_extension_attach() { attachExtension(identity); }   \
  __attribute__((destructor)) static void quelt_extension_detach() { detachExtension(identity); }    \
  extern "C" __attribute__((visibility("default"))) oscompat::com::HRESULT DllGetClassObject(        \
      oscompat::com::REFCLSID clsid, oscompat::com::REFIID riid, void** object) {                    \
    try {                                                                                            \
      return oscompat::com::get_class_object(server(), clsid, riid, object);                         \
    } catch (...) {                                                                                  \
      return oscompat::com::E_OUTOFMEMORY;                                                           \
    }                                                                                                \
  }                                                                                                  \
  extern "C" __attribute__((visibility("default"))) oscompat::com::HRESULT DllCanUnloadNow() {      \
    return oscompat::com::this_module().can_unload_now();                                            \
  }                                                                                                  \
  extern "C" __attribute__((visibility("default"))) oscompat::com::HRESULT DllRegisterServer() {    \
    try {                                                                                            \
      return oscompat::com::update_registry(server(), extensionModulePath(), true);                  \
    } catch (...) {                                                                                  \
      return oscompat::com::E_OUTOFMEMORY;                                                           \
    }                                                                                                \
  }                                                                                                  \
  extern "C" __attribute__((visibility("default"))) oscompat::com::HRESULT DllUnregisterServer() {  \
    try {                                                                                            \
      return oscompat::com::update_registry(server(), extensionModulePath(), false);                 \
    } catch (...) {                                                                                  \
      return oscompat::com::E_OUTOFMEMORY;                                                           \
    }                                                                                                \
  }                                                                                                  \
  extern "C" __attribute__((visibility("default"))) oscompat::com::HRESULT DllInstall(               \
      oscompat::com::BOOL install, oscompat::com::LPCWSTR command_line) {                           \
    try {                                                                                            \
      return oscompat::com::install(server(), extensionModulePath(), install, command_line);         \
    } catch (...) {                                                                                  \
      return oscompat::com::E_OUTOFMEMORY;                                                           \
    }                                                                                                \
  }
