#pragma once
// Stands in for the COM registrar and the type-library registration (RegisterTypeLib,
// UnRegisterTypeLib): runs registry scripts over the hives, as in-process servers describe
// their keys, and writes or removes a type library's TypeLib and Interface keys.
//
// Script form: root keys ("HKCR", "HKCU", "HKLM" or their long names) each followed by a block
// in braces; in a block, keys
//     [NoRemove | ForceRemove | Delete] name [= type value] [{ ... }]
// and values of the enclosing key
//     val name = type value
// Tokens are separated by white space; a name or value in single quotes may hold any character
// ('' is one quote). Types: s (text), e (expandable text), d (number, decimal or 0x hex),
// b (hex bytes). "%NAME%" is replaced by the value given for NAME anywhere in the script
// ("%%" is one "%"); an unknown name is an error.
//
// Registering writes every key and value; a ForceRemove key is deleted with everything below
// it first, a Delete key is only deleted. Unregistering deletes the values named, deletes
// ForceRemove keys whole, and deletes any other key that is left without subkeys once its own
// block is done; NoRemove keys and values stay.
#include <string>
#include <utility>
#include <vector>

#include "oscompat/com/guid.h"
#include "oscompat/com/hresult.h"

namespace oscompat::registrar {

using replacements = std::vector<std::pair<std::string, std::string>>;

// S_OK, DISP_E_EXCEPTION for a script that does not parse (nothing is changed then), or the
// first failing registry call's code as an HRESULT.
com::HRESULT run_script(const std::string& script, bool do_register, const replacements& values);

struct typelib_interface {
  com::GUID iid;
  std::string name;
  bool automation = true;  // dual or oleautomation: only these get Interface keys
};

struct type_library {
  com::GUID libid;
  unsigned major = 1;
  unsigned minor = 0;
  std::string name;  // the library's name, used when it has no help text
  std::string help;  // its help text
  std::vector<typelib_interface> interfaces;
};

// RegisterTypeLib for a library embedded in the module at `module_path`: under
// HKEY_CLASSES_ROOT, TypeLib\{LIBID}\<major>.<minor> (its text, "0\win64" = the module,
// FLAGS = "0", HELPDIR = the module's folder) and Interface\{IID} for each automation
// interface (its name, the automation proxy in ProxyStubClsid and ProxyStubClsid32, TypeLib =
// the LIBID with Version).
com::HRESULT register_type_library(const type_library& library, const std::string& module_path);
// UnRegisterTypeLib: removes those keys (an Interface key only while it names this library),
// and the library's TypeLib key once no version is left under it.
com::HRESULT unregister_type_library(const type_library& library);

}  // namespace oscompat::registrar
