#include "oscompat/crossmove.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "oscompat/durable.h"
#include "oscompat/trash.h"

namespace oscompat::crossmove {
namespace {

std::string parent_of(const std::string& p) {
  auto pos = p.rfind('/');
  if (pos == std::string::npos) return {};
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

std::string base_of(const std::string& p) {
  auto pos = p.rfind('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

constexpr char kPrefix[] = ".qd-move-";
// The copy's own name, set on it as it is made.
constexpr char kCopyAttr[] = "user.queltdadaz.move";

std::string own_prefix() { return kPrefix + std::to_string(::getpid()) + "-"; }

// The process id a copy's name carries; 0 when the name is no copy's.
pid_t pid_of_temporary(const std::string& name) {
  const std::size_t start = sizeof kPrefix - 1;
  if (name.compare(0, start, kPrefix) != 0) return 0;
  std::size_t end = start;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == start || end - start > 9 || end >= name.size() || name[end] != '-') return 0;
  return static_cast<pid_t>(std::stol(name.substr(start, end - start)));
}

void collect_leftovers(const std::string& folder, std::vector<std::string>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> below;
  while (struct dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    // Most entries are plain files of the folder: no text is made for them (a start walks the
    // whole task folder here).
    const bool maybe_copy = std::strncmp(n, kPrefix, sizeof kPrefix - 1) == 0;
    if (!maybe_copy && e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
    const std::string name = n;
    const std::string path = folder + "/" + name;
    const pid_t pid = maybe_copy ? pid_of_temporary(name) : 0;
    // Still being made by a running process: not ours to take. Only a marked copy is one.
    if (pid > 0 && (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) && is_copy(path)) {
      out.push_back(path);
      continue;
    }
    // The entry's own type spares a stat per file; a file system that gives none is asked.
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) below.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& sub : below) collect_leftovers(sub, out);
}

}  // namespace

bool mark_as_copy(const std::string& path) {
  const std::string name = base_of(path);
  return ::lsetxattr(path.c_str(), kCopyAttr, name.data(), name.size(), 0) == 0;
}

bool is_copy(const std::string& path) {
  const std::string name = base_of(path);
  if (pid_of_temporary(name) == 0) return false;
  std::vector<char> mark(name.size() + 1);
  const ssize_t n = ::lgetxattr(path.c_str(), kCopyAttr, mark.data(), mark.size());
  return n == static_cast<ssize_t>(name.size()) && std::memcmp(mark.data(), name.data(), name.size()) == 0;
}

bool is_own_temporary(const std::string& name) { return name.compare(0, own_prefix().size(), own_prefix()) == 0; }

std::vector<std::string> remove_leftovers(const std::string& folder) {
  std::vector<std::string> found, removed;
  collect_leftovers(folder, found);
  for (const std::string& path : found)
    if (trash::remove_tree(path) == 0) removed.push_back(path);
  return removed;
}

namespace {
bool copy_marked(const std::string& from, const std::string& to, bool mark);
}  // namespace

// Copies one item (file, link or folder tree) to a path that does not exist yet, keeping modes
// and modification times. errno tells why it failed.
bool copy_item(const std::string& from, const std::string& to) { return copy_marked(from, to, false); }

namespace {

// The same; with `mark`, the item made is marked as a move's copy from its creation on, so that
// a kill at any point leaves it recognisable.
bool copy_marked(const std::string& from, const std::string& to, bool mark) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buf(static_cast<std::size_t>(st.st_size) + 1 + 4096);
    ssize_t n = ::readlink(from.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return false;
    return ::symlink(std::string(buf.data(), static_cast<std::size_t>(n)).c_str(), to.c_str()) == 0;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return false;
    if (mark) mark_as_copy(to);
    DIR* dir = ::opendir(from.c_str());
    if (!dir) return false;
    bool ok = true;
    while (struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!copy_marked(from + "/" + name, to + "/" + name, false)) {
        ok = false;
        break;
      }
    }
    const int err = errno;
    ::closedir(dir);
    if (!ok) {
      errno = err;
      return false;
    }
    ::chmod(to.c_str(), st.st_mode & 07777);
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  if (mark) {
    const std::string name = base_of(to);
    ::fsetxattr(out, kCopyAttr, name.data(), name.size(), 0);
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  const int err = errno;
  ::close(in);
  if (::fchmod(out, st.st_mode & 07777) != 0 && ok) ok = false;
  ::futimens(out, times);
  if (::close(out) != 0) ok = false;
  if (!ok) errno = err ? err : EIO;
  return ok;
}

}  // namespace

// A move to another file system: copy beside the destination, put the copy in place, then
// remove the source. errno tells why it failed; nothing is left half-done at the destination.
bool move_across(const std::string& from, const std::string& to) {
  struct stat st {}, dst {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  const bool dest_exists = ::lstat(to.c_str(), &dst) == 0;
  if (dest_exists && S_ISDIR(st.st_mode)) {
    errno = S_ISDIR(dst.st_mode) ? ENOTEMPTY : ENOTDIR;
    return false;
  }
  if (dest_exists && S_ISDIR(dst.st_mode)) {
    errno = EISDIR;
    return false;
  }
  const std::string parent = parent_of(to);
  const std::string tmp = (parent.empty() ? std::string(".") : parent) + "/" + own_prefix() + base_of(to);
  if (!copy_marked(from, tmp, true)) {
    const int err = errno;
    trash::remove_tree(tmp);
    errno = err;
    return false;
  }
  // The source goes below: the copy's data and its entry are on the disk first.
  if ((S_ISREG(st.st_mode) && !durable::flush_file(tmp)) || ::rename(tmp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    trash::remove_tree(tmp);
    errno = err;
    return false;
  }
  durable::note_rename(tmp, to);
  durable::flush_folder(parent.empty() ? std::string(".") : parent);
  const int rc = trash::remove_tree(from);
  if (rc != 0 && rc != oscompat::trash::kFileNotFound) {
    errno = EACCES;  // the copy is in place; the source stays as well
    return false;
  }
  return true;
}

}  // namespace oscompat::crossmove
