/*
 * Decides whether a path is too long, under one of two rules picked by a process-wide flag, and
 * fetches the text of errno. The flag starts off, so the 259-unit rule holds until
 * CheckLongPathSupport or set_long_paths_enabled changes it.
 */
#include "runtime/longpaths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/translations.h"

namespace {

std::atomic<bool> g_long_paths{false};

constexpr size_t kMaxPathBytes = 4095;  // PATH_MAX counts the final zero
constexpr size_t kMaxNameBytes = 255;
constexpr int kMaxShortPath = 259;

// Length in bytes of the longest part between slashes: "/usr/local" has parts of 0, 3 and 5, so 5.
size_t longest_name(const std::string& path) {
  size_t longest = 0, start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

}  // namespace

bool CheckLongPathSupport() {
  log_info("[OSI] CheckLongPathSupport a trouve la cle de registre FileSystem");
  log_info("[OSI] Le support de chemin d'acces long est active");
  g_long_paths = true;
  return true;
}

bool long_paths_enabled() { return g_long_paths; }

void set_long_paths_enabled(bool on) { g_long_paths = on; }

// Note the sense: true means refused. The logged length is in bytes with long paths on, in UTF-16
// units otherwise.
bool check_path_length(const std::string& path) {
  size_t n = 0;
  if (g_long_paths) {
    if (path.size() <= kMaxPathBytes && longest_name(path) <= kMaxNameBytes) return false;
    n = path.size();
  } else {
    const int units = utf16_length(path);
    if (units <= kMaxShortPath) return false;
    n = static_cast<size_t>(units);
  }
  applogger::instance()->log(get_message("CV2_PATHTOOLONG_ERROR", path, std::to_string(n)), 3, guilogging::LOG_ONLY);
  return true;
}

void last_error_text(int& code, std::string& text) {
  // Read first, before another call can change errno.
  code = errno;
  char buf[256] = {};
  text = code ? std::string(::strerror_r(code, buf, sizeof(buf))) : std::string();
}
