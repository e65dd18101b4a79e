/*
 * Deletes items either for good or by moving them into a Trash folder, and reports failures as
 * Windows codes. move_to_trash resolves the item's path, lets pick_trash choose and create the
 * folder, and has place write the record and then rename the item in. If that folder is unusable
 * or the rename would cross mounts, a second call to place copies the item into the home Trash.
 * trash_dir_for makes the same choice without moving the item, while remove_tree involves no
 * Trash.
 */
#include "oscompat/trash.h"

#include "oscompat/crossmove.h"
#include "oscompat/mounts.h"
#include "oscompat/xdgpaths.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oscompat::trash {
namespace {

int win_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY: return kAccessDenied;
    // Errors not listed, such as ENOSPC or ENAMETOOLONG, also end up as kInvalidPath.
    default: return kInvalidPath;
  }
}

std::string parent_of(const std::string& p) {
  auto pos = p.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return p.substr(0, pos);
}

std::string base_of(const std::string& p) {
  auto pos = p.rfind('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

// The absolute path of an item without following the item itself when it is a link.
std::string absolute_item(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  char buf[PATH_MAX];
  const std::string dir = parent_of(p);
  // Only the parent is resolved, so an item that is a link keeps its own name. A parent that does
  // not resolve gives an empty result.
  if (!::realpath(dir.c_str(), buf)) return {};
  std::string d = buf;
  const std::string name = base_of(p);
  // "/" leaves an empty name here; like "." and "..", it gives an empty result, which
  // move_to_trash turns into kInvalidPath.
  if (name.empty() || name == "." || name == "..") return {};
  return d == "/" ? "/" + name : d + "/" + name;
}

bool under(const std::string& path, const std::string& mount) {
  if (mount == "/") return true;
  // The separator check keeps "/mnt/usb2" from counting as being under "/mnt/usb".
  return path == mount || (path.size() > mount.size() && path.compare(0, mount.size(), mount) == 0 &&
                           path[mount.size()] == '/');
}

std::string mount_point_of(const std::string& abs) { return oscompat::mounts::mount_of(abs).mount_point; }

bool private_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // EEXIST passes the step above, so this check must turn down a link, a plain file or another
  // user's folder already at that name.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool prepare(const std::string& trash) {
  return private_dir(trash) && private_dir(trash + "/files") && private_dir(trash + "/info");
}

std::string home_trash() { return oscompat::xdg_data_home() + "/Trash"; }

std::string topdir_trash(const std::string& top) {
  const std::string uid = std::to_string(static_cast<unsigned long>(::geteuid()));
  const std::string shared = (top == "/" ? "" : top) + "/.Trash";
  struct stat st {};
  // The shared folder counts only as a real directory with the sticky bit, which stops users from
  // removing each other's entries.
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string mine = shared + "/" + uid;
    if (prepare(mine)) return mine;
  }
  const std::string own = (top == "/" ? "" : top) + "/.Trash-" + uid;
  return prepare(own) ? own : std::string();
}

// The Trash for an item and whether its "Path=" is relative to the mount's top.
std::string pick_trash(const std::string& abs, std::string* top_out) {
  const std::string mnt = mount_point_of(abs);
  const std::string home = home_trash();
  // realpath fails on a missing folder, so the data folder is requested before it is resolved.
  oscompat::ensure_private_dir(oscompat::xdg_data_home());
  char buf[PATH_MAX];
  std::string home_real = ::realpath(oscompat::xdg_data_home().c_str(), buf) ? buf : "";
  struct stat ist {}, hst {};
  // The device number alone is not enough: a bind mount shares it, yet rename between two mount
  // points fails with EXDEV.
  if (!home_real.empty() && ::lstat(abs.c_str(), &ist) == 0 && ::stat(home_real.c_str(), &hst) == 0 &&
      ist.st_dev == hst.st_dev && mount_point_of(home_real) == mnt) {
    if (prepare(home)) {
      if (top_out) top_out->clear();
      return home;
    }
  }
  // Set even when no Trash can be prepared there; a cleared top instead means the record holds the
  // absolute path.
  if (top_out) *top_out = mnt;
  return topdir_trash(mnt);
}

std::string now_text() {
  std::time_t t = std::time(nullptr);
  struct tm tmv {};
  ::localtime_r(&t, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tmv);
  return buf;
}

int remove_entry(const char* p, const struct stat*, int flag, struct FTW*) {
  int rc = (flag == FTW_DP) ? ::rmdir(p) : ::unlink(p);
  // A nonzero return stops nftw and becomes its result, so remove_tree receives the errno as a
  // positive number.
  return rc == 0 ? 0 : errno;
}

}  // namespace

std::string encode_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would give a negative index into hex. Byte 0xC3
  // becomes "%C3", and "%" itself becomes "%25", which keeps the encoding reversible.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string decode_path(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape without two hex digits after it is copied as it stands, so "50%" stays "50%".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string trash_dir_for(const std::string& path) {
  const std::string abs = absolute_item(path);
  if (abs.empty()) return {};
  return pick_trash(abs, nullptr);
}

namespace {

// Internal to place and move_to_trash; being negative, it cannot clash with the Windows codes.
constexpr int kCrossDevice = -1;

// Puts the item into one Trash: reserves a name with the info record, then moves the item in.
int place(const std::string& abs, const std::string& trash, const std::string& top, bool by_copy,
          std::string* info_file) {
  std::string stored = abs;
  // With top "/media/usb", "/media/usb/docs/a.txt" is cut at 11 and stored as "docs/a.txt".
  if (!top.empty()) stored = top == "/" ? abs.substr(1) : abs.substr(top.size() + 1);
  const std::string body =
      "[Trash Info]\nPath=" + encode_path(stored) + "\nDeletionDate=" + now_text() + "\n";
  const std::string base = base_of(abs);
  for (unsigned n = 1; n < 100000; ++n) {
    // Repeated names run "a.txt", "a.txt.2", "a.txt.3", and so on.
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const std::string info = trash + "/info/" + name + ".trashinfo";
    const std::string dest = trash + "/files/" + name;
    // O_EXCL makes creating the record claim the name atomically, so two deletions at once cannot
    // share it.
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return win_error(errno);
    }
    struct stat dst {};
    // Without this check, rename could silently replace a file already there.
    if (::lstat(dest.c_str(), &dst) == 0) {  // a stray item without record: keep it, skip name
      ::close(fd);
      ::unlink(info.c_str());
      continue;
    }
    bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    // close stands first so that it runs even after a failed write, and its own error counts too.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      ::unlink(info.c_str());
      return kAccessDenied;
    }
    const bool moved = by_copy ? crossmove::move_across(abs, dest) : ::rename(abs.c_str(), dest.c_str()) == 0;
    if (!moved) {
      // Saved at once, since the unlink below may change errno.
      const int err = errno;
      ::unlink(info.c_str());
      return err == EXDEV ? kCrossDevice : win_error(err);
    }
    if (info_file) *info_file = info;
    return kOk;
  }
  return kInvalidPath;
}

}  // namespace

int move_to_trash(const std::string& path, std::string* info_file) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return kFileNotFound;
  const std::string abs = absolute_item(path);
  if (abs.empty() || abs == "/") return kInvalidPath;
  std::string top;
  const std::string trash = pick_trash(abs, &top);
  // An item cannot move into a folder inside itself. This also keeps a mount's own top folder away
  // from place, where cutting off the top would run past the end of the path.
  if (!trash.empty() && !under(trash, abs)) {
    const int rc = place(abs, trash, top, false, info_file);
    // Success and other failures end here; only a cross-device result goes on to the copy.
    if (rc != kCrossDevice) return rc;
  }
  // No usable Trash on the item's own mount: the home Trash, by copy, so the item is still kept.
  const std::string home = home_trash();
  if (!prepare(home) || under(home, abs)) return kInvalidPath;
  // The empty top makes the record hold the absolute path.
  const int rc = place(abs, home, std::string(), true, info_file);
  return rc == kCrossDevice ? kInvalidPath : rc;
}

int remove_tree(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return kFileNotFound;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? kOk : win_error(errno);
  // FTW_DEPTH visits contents before their folder, as rmdir needs it empty, and FTW_PHYS keeps
  // links from being followed.
  int rc = ::nftw(path.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
  if (rc == 0) return kOk;
  // A positive rc is the errno from remove_entry; -1 is nftw's own failure, with the cause in
  // errno.
  return rc > 0 ? win_error(rc) : win_error(errno);
}

// A failed move to the Trash is returned as it is and never turns into a permanent removal.
int shell_delete(const std::string& path, bool to_trash) {
  return to_trash ? move_to_trash(path) : remove_tree(path);
}

}  // namespace oscompat::trash
