#pragma once
// A registry key and everything below it as one comparable value, for tests of what code
// writes to the hives: "path" -> "name=value;..." per key (texts as text, numbers in decimal,
// values in the order they were first set). Needs oscompat.
#include <map>
#include <string>
#include <vector>

#include "oscompat/registry.h"

namespace testenv {

inline void add_registry_tree(oscompat::registry::hive h, const std::string& key,
                              std::map<std::string, std::string>* out) {
  namespace reg = oscompat::registry;
  std::vector<reg::value_entry> values;
  if (reg::enum_values(h, key, &values) != reg::ERROR_SUCCESS) return;
  std::string text;
  for (const auto& v : values) {
    text += v.name + "=";
    if (v.type == reg::REG_SZ || v.type == reg::REG_EXPAND_SZ) text += reg::reg_sz_to_utf8(v.data);
    if (v.type == reg::REG_DWORD && v.data.size() == 4) {
      text += std::to_string(v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<unsigned>(v.data[3]) << 24);
    }
    text += ";";
  }
  (*out)[key] = text;
  std::vector<std::string> subkeys;
  reg::enum_subkeys(h, key, &subkeys);
  for (const auto& s : subkeys) add_registry_tree(h, key.empty() ? s : key + "\\" + s, out);
}

// Empty when the key does not exist.
inline std::map<std::string, std::string> registry_tree(oscompat::registry::hive h, const std::string& key) {
  std::map<std::string, std::string> out;
  add_registry_tree(h, key, &out);
  return out;
}

}  // namespace testenv
