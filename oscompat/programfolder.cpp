/*
 * Finds the folder of the running executable through the /proc/self/exe link, unless a folder was
 * named in its place, and cuts one more path element off it for the installation folder.
 */
#include "programfolder.h"

#include <unistd.h>

#include <mutex>

namespace oscompat {

namespace {

std::mutex g_mutex;
std::string g_named;  // guarded by g_mutex

}  // namespace

std::string program_folder() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_named.empty()) return g_named;
  }
  char target[4096];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return {};
  // readlink writes no terminator, so the length comes from n.
  const std::string path(target, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string installation_folder() {
  std::string folder = program_folder();
  if (folder.empty() || folder.front() != '/') return {};
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const auto slash = folder.rfind('/');
  // "/opt/app/bin" gives "/opt/app/"; "/" stays "/".
  return folder.substr(0, slash + 1);
}

void use_program_folder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_named = folder;
  while (g_named.size() > 1 && g_named.back() == '/') g_named.pop_back();
}

}  // namespace oscompat
