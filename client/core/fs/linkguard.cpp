#include "fs/linkguard.h"

#include <sys/stat.h>

#include <mutex>
#include <set>

#include "runtime/applogger.h"
#include "runtime/translations.h"

namespace linkguard {

std::string link_below(const std::string& root_in, const std::string& path) {
  std::string root = root_in;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
      (root != "/" && path[root.size()] != '/'))
    return {};
  std::size_t at = root == "/" ? 1 : root.size() + 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) {
      const std::string prefix = path.substr(0, end);
      struct stat st {};
      if (::lstat(prefix.c_str(), &st) != 0) return {};
      if (S_ISLNK(st.st_mode)) return prefix;
    }
    at = end + 1;
  }
  return {};
}

void tell_once(const std::string& link) {
  static std::mutex mutex;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> g(mutex);
    if (!told.insert(link).second) return;
  }
  applogger::instance()->log(get_message("CV_GUI_LINK_NOT_SYNCED", link), 4, guilogging::ERROR_TEXT);
}

bool refused(const std::string& root, const std::string& path) {
  const std::string link = link_below(root, path);
  if (link.empty()) return false;
  tell_once(link);
  return true;
}

}  // namespace linkguard
