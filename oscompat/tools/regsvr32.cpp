// Registers or unregisters an in-process server library, as the system's regsvr32 does:
//   regsvr32 [/u] [/s] [/n] [/i[:command line]] <library>
// /u unregisters; /s says nothing; /i also calls DllInstall with the command line (after
// DllRegisterServer, or before DllUnregisterServer with /u); /n calls only DllInstall.
// Exit codes: 0 done, 1 bad arguments, 3 the library does not load, 4 it lacks the export,
// 5 the export failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "oscompat/codepages.h"
#include "oscompat/comruntime.h"

namespace com = oscompat::com;

namespace {

constexpr int kFailArgs = 1;
constexpr int kFailLoad = 3;
constexpr int kFailEntry = 4;
constexpr int kFailReg = 5;

bool g_silent = false;

int fail(int code, const std::string& text) {
  if (!g_silent) std::fprintf(stderr, "%s\n", text.c_str());
  return code;
}

std::string hex(com::HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, install = false, no_register = false;
  std::string command_line, library;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A flag is one of the known words after "/" or "-"; anything else is the library (a
    // path may begin with "/").
    const bool flag_form = (a[0] == '/' || a[0] == '-') && a[1] && (a[2] == 0 || a[2] == ':');
    const char f = flag_form ? static_cast<char>(a[1] | 0x20) : 0;
    if (f == 'u' && !a[2]) {
      unregister = true;
    } else if (f == 's' && !a[2]) {
      g_silent = true;
    } else if (f == 'n' && !a[2]) {
      no_register = true;
    } else if (f == 'i') {
      install = true;
      command_line = a[2] ? a + 3 : "";
    } else if (a[0] == '-') {
      return fail(kFailArgs, std::string("unrecognised flag: ") + a);
    } else if (library.empty()) {
      library = a;
    } else {
      return fail(kFailArgs, "only one library can be named");
    }
  }
  if (library.empty() || (no_register && !install)) {
    return fail(kFailArgs, "usage: regsvr32 [/u] [/s] [/n] [/i[:command line]] <library>");
  }

  // A bare name is a file of the current folder, never one looked up in the loader's paths.
  if (library.find('/') == std::string::npos) library = "./" + library;
  std::string error;
  auto lib = com::server_library::load(library, &error);
  if (!lib) return fail(kFailLoad, "The module \"" + library + "\" failed to load: " + error);

  const std::u16string wide = oscompat::utf8_to_utf16(command_line);
  auto call_install = [&]() -> int {
    if (!lib->DllInstall) return fail(kFailEntry, "DllInstall was not found in " + library);
    com::HRESULT hr = lib->DllInstall(unregister ? com::FALSE : com::TRUE, wide.c_str());
    if (com::FAILED(hr)) return fail(kFailReg, "DllInstall in " + library + " failed with " + hex(hr));
    return 0;
  };
  auto call_register = [&]() -> int {
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = unregister ? lib->DllUnregisterServer : lib->DllRegisterServer;
    if (!fn) return fail(kFailEntry, std::string(name) + " was not found in " + library);
    com::HRESULT hr = fn();
    if (com::FAILED(hr)) return fail(kFailReg, std::string(name) + " in " + library + " failed with " + hex(hr));
    return 0;
  };

  int rc = 0;
  if (unregister) {
    if (install) rc = call_install();
    if (rc == 0 && !no_register) rc = call_register();
  } else {
    if (!no_register) rc = call_register();
    if (rc == 0 && install) rc = call_install();
  }
  if (rc == 0 && !g_silent) {
    std::printf("%s in %s succeeded.\n",
                no_register ? "DllInstall" : unregister ? "DllUnregisterServer" : "DllRegisterServer",
                library.c_str());
  }
  return rc;
}
