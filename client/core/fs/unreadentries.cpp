#include "fs/unreadentries.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace unreadentries {
namespace {

std::mutex g_mutex;
// Only folders that left something out: most listings find none.
std::map<std::string, std::vector<std::string>>& table() {
  static std::map<std::string, std::vector<std::string>> t;
  return t;
}

}  // namespace

void set(const std::string& folder, std::vector<std::string> names) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (names.empty()) {
    if (!table().empty()) table().erase(folder);
    return;
  }
  table()[folder] = std::move(names);
}

bool left_out(const std::string& folder, const std::string& name) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (table().empty()) return false;
  const auto it = table().find(folder);
  return it != table().end() && std::find(it->second.begin(), it->second.end(), name) != it->second.end();
}

}  // namespace unreadentries
