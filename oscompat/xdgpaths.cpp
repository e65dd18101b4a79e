/*
 * Works out the per-user folders from the environment, with the home folder as the base of the
 * fallbacks, and creates private ones on request. The path functions only build strings, while
 * runtime_dir also creates its folder and returns an empty string when it cannot use it.
 */
#include "oscompat/xdgpaths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oscompat {
namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // XDG says relative values are invalid and must be ignored.
  if (v && v[0] == '/') return v;
  return fallback;
}

}  // namespace

std::string home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid())) {
    if (pw->pw_dir) return pw->pw_dir;
  }
  return "/";
}

std::string xdg_data_home() { return env_or("XDG_DATA_HOME", home_dir() + "/.local/share"); }
std::string xdg_config_home() { return env_or("XDG_CONFIG_HOME", home_dir() + "/.config"); }
std::string xdg_cache_home() { return env_or("XDG_CACHE_HOME", home_dir() + "/.cache"); }

std::string app_data_dir() { return xdg_data_home() + "/" + kAppName; }
std::string app_temp_dir() { return xdg_cache_home() + "/" + kAppName + "/tmp"; }
std::string app_config_dir() { return xdg_config_home() + "/" + kAppName; }
std::string links_dir() { return app_data_dir() + "/Links"; }

bool ensure_private_dir(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = path.find_last_of('/');
  // Parents come first: "/a/b" makes "/a" before itself. A slash at position 0 ends the recursion
  // at the root.
  if (slash != std::string::npos && slash > 0) {
    if (!ensure_private_dir(path.substr(0, slash))) return false;
  }
  // EEXIST is no failure, as another process may create the folder after the first stat; the stat
  // below decides.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (xdg && xdg[0] == '/') {
    dir = std::string(xdg) + "/" + kAppName;
    return ensure_private_dir(dir) ? dir : std::string();
  }
  dir = "/tmp/" + std::string(kAppName) + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // A shared /tmp: only use a folder that is really ours and closed to others.
  struct stat st {};
  // lstat does not follow links, so a symbolic link under this name fails S_ISDIR. The mask 077
  // refuses 0755 and accepts 0700.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  return dir;
}

}  // namespace oscompat
