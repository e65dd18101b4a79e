#include "fs/namevalidator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace namevalidator {
namespace {

std::string strip_trailing(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string real_or_empty(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool strictly_under(const std::string& folder, const std::string& path) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

bool is_valid_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool stays_inside(const std::string& root_in, const std::string& path_in) {
  if (root_in.empty() || path_in.empty()) return false;
  const std::string root = strip_trailing(root_in);
  const std::string path = strip_trailing(path_in);
  if (!strictly_under(root, path)) return false;
  // No "." or ".." element below the root.
  std::size_t pos = root == "/" ? 1 : root.size() + 1;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (!is_valid_name(path.substr(pos, next - pos))) return false;
    pos = next + 1;
  }
  // Existing folders on the way, links resolved, must still be below the root.
  const std::string real_root = real_or_empty(root);
  if (real_root.empty()) return true;  // nothing exists yet: the text decides
  std::string probe = path;
  std::string tail;
  while (true) {
    struct stat st {};
    if (::lstat(probe.c_str(), &st) == 0) break;
    auto cut = probe.rfind('/');
    if (cut == std::string::npos || probe.size() <= root.size()) return false;
    tail = probe.substr(cut) + tail;
    probe = probe.substr(0, cut);
  }
  if (probe == root) return true;
  // The deepest existing item: its folder resolved, itself taken as named (a link as the last
  // element is the item itself, it is not followed).
  const auto cut = probe.rfind('/');
  const std::string real_parent = real_or_empty(probe.substr(0, cut == 0 ? 1 : cut));
  if (real_parent.empty()) return false;
  if (real_parent != real_root && !strictly_under(real_root, real_parent)) return false;
  if (tail.empty()) return true;
  // Something below an existing item: that item must be a real folder inside the root.
  const std::string real_item = real_or_empty(probe);
  return !real_item.empty() && strictly_under(real_root, real_item);
}

bool join_name(const std::string& root, const std::string& name, std::string& out) {
  if (root.empty() || !is_valid_name(name)) return false;
  const std::string base = strip_trailing(root);
  const std::string joined = (base == "/" ? "" : base) + "/" + name;
  if (!stays_inside(base, joined)) return false;
  out = joined;
  return true;
}

bool join_relative(const std::string& root, const std::string& relative, std::string& out) {
  if (root.empty() || relative.empty() || relative.find('\0') != std::string::npos) return false;
  std::size_t pos = 0;
  while (pos <= relative.size()) {
    std::size_t next = relative.find('/', pos);
    if (next == std::string::npos) next = relative.size();
    if (!is_valid_name(relative.substr(pos, next - pos))) return false;
    pos = next + 1;
  }
  const std::string base = strip_trailing(root);
  const std::string joined = (base == "/" ? "" : base) + "/" + relative;
  if (!stays_inside(base, joined)) return false;
  out = joined;
  return true;
}

}  // namespace namevalidator
