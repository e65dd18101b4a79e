#pragma once
// The file-manager extension libraries by their built names, listed once for whatever installs,
// registers, moves or looks for them.
#include <string>
#include <vector>

namespace extension_libraries {

constexpr const char* kContextMenu = "QueltContextMenu";
constexpr const char* kOverlays = "QueltOverlays";
constexpr const char* kCopyHook = "QueltCopyHook";
constexpr const char* kAll[] = {kContextMenu, kOverlays, kCopyHook};

// Their file names in Bin/, in the order above: "<name>.dll", and with `with_64bit` each
// one's "<name>64.dll" right after it.
inline std::vector<std::string> file_names(bool with_64bit) {
  std::vector<std::string> names;
  for (const char* name : kAll) {
    names.push_back(std::string(name) + ".dll");
    if (with_64bit) names.push_back(std::string(name) + "64.dll");
  }
  return names;
}

}  // namespace extension_libraries
