#include "fs/namevalidator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "fs/pathqueries.h"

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

// Each "/"-separated element from `pos` on is a valid name (not empty, not "." or "..", no
// NUL).
bool valid_elements(const std::string& path, std::size_t pos) {
  // One pass: each element's length and its dots.
  std::size_t length = 0, dots = 0;
  for (std::size_t i = pos; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '/';
    if (c == '/') {
      if (length == 0 || (length == dots && length <= 2)) return false;
      length = dots = 0;
    } else if (c == '\0') {
      return false;
    } else {
      ++length;
      if (c == '.') ++dots;
    }
  }
  return true;
}

bool valid_relative(const std::string& relative) {
  return !relative.empty() && relative.find('\0') == std::string::npos && valid_elements(relative, 0);
}

bool exists_nofollow(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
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
  if (!genericfilesystem::is_inside(root, path, false)) return false;
  // No "." or ".." element below the root.
  if (!valid_elements(path, root == "/" ? 1 : root.size() + 1)) return false;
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
  if (real_parent != real_root && !genericfilesystem::is_inside(real_root, real_parent, false)) return false;
  if (tail.empty()) return true;
  // Something below an existing item: that item must be a real folder inside the root.
  const std::string real_item = real_or_empty(probe);
  return !real_item.empty() && genericfilesystem::is_inside(real_root, real_item, false);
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
  if (root.empty() || !valid_relative(relative)) return false;
  const std::string base = strip_trailing(root);
  const std::string joined = (base == "/" ? "" : base) + "/" + relative;
  if (!stays_inside(base, joined)) return false;
  out = joined;
  return true;
}

// --- walk ------------------------------------------------------------------------------------

walk::walk(const std::string& root) : root_(strip_trailing(root)), real_root_(real_or_empty(root_)) {}

const walk::place* walk::place_of(const std::string& folder) {
  // The names of one folder usually come one after the other.
  if (last_place_ && folder == last_folder_) return last_place_;
  auto found = places_.find(folder);
  if (found != places_.end()) {
    last_folder_ = folder;
    last_place_ = &found->second;
    return last_place_;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return nullptr;  // not kept: it may appear later
  const auto cut = folder.rfind('/');
  const std::string parent = folder.substr(0, cut == 0 ? 1 : cut);
  std::string real_parent;
  if (parent == root_) {
    real_parent = real_root_;
  } else if (const place* up = genericfilesystem::is_inside(root_, parent, false) ? place_of(parent) : nullptr) {
    real_parent = up->real;
  } else {
    real_parent = real_or_empty(parent);
  }
  // Below a resolved folder, an item that is not a link is where its name says.
  std::string real;
  if (S_ISLNK(st.st_mode) || real_parent.empty()) {
    real = real_or_empty(folder);
  } else {
    real = (real_parent == "/" ? std::string() : real_parent) + folder.substr(cut);
  }
  auto in_root = [&](const std::string& r) {
    return !r.empty() && (r == real_root_ || genericfilesystem::is_inside(real_root_, r, false));
  };
  place p;
  p.inside = in_root(real);
  p.below = in_root(real_parent) && !real.empty() && genericfilesystem::is_inside(real_root_, real, false);
  p.real = std::move(real);
  last_folder_ = folder;
  last_place_ = &places_.emplace(folder, std::move(p)).first->second;
  return last_place_;
}

bool walk::stays_inside(const std::string& path_in) {
  if (root_.empty() || path_in.empty()) return false;
  if (path_in.size() > 1 && path_in.back() == '/') return checked(strip_trailing(path_in));
  return checked(path_in);
}

bool walk::checked(const std::string& path) {
  if (!genericfilesystem::is_inside(root_, path, false)) return false;
  if (!valid_elements(path, root_ == "/" ? 1 : root_.size() + 1)) return false;
  if (real_root_.empty()) {
    real_root_ = real_or_empty(root_);
    if (real_root_.empty()) return true;  // nothing exists yet: the text decides
  }
  const auto cut = path.rfind('/');
  // An item directly in the root is inside it, whatever it is.
  if (cut == root_.size() || (root_ == "/" && cut == 0)) return true;
  folder_.assign(path, 0, cut);
  const place* p = place_of(folder_);
  if (!p) return namevalidator::stays_inside(root_, path);  // its folder is still to come
  // The item itself, when it exists, is taken as named; when it does not, it will be made in
  // the folder's real place.
  if (p->below) return true;
  if (!p->inside) return false;
  return exists_nofollow(path);
}

bool walk::join_name(const std::string& folder, const std::string& name, std::string& out) {
  if (folder.empty() || !is_valid_name(name)) return false;
  joined_.assign(folder);
  while (joined_.size() > 1 && joined_.back() == '/') joined_.pop_back();
  if (joined_ == "/") joined_.clear();
  joined_ += '/';
  joined_ += name;
  if (!stays_inside(joined_)) return false;
  out.assign(joined_);
  return true;
}

bool walk::join_relative(const std::string& relative, std::string& out) {
  if (root_.empty() || !valid_relative(relative)) return false;
  joined_.assign(root_ == "/" ? std::string() : root_);
  joined_ += '/';
  joined_ += relative;
  if (!checked(joined_)) return false;
  out.assign(joined_);
  return true;
}

}  // namespace namevalidator
