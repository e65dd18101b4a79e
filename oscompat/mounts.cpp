/*
 * Decides whether a path is on a network file system, in two stages. is_remote climbs to the
 * nearest existing ancestor, resolves it and looks at the magic number from statfs. When that
 * number is not a listed one, mount_of finds the mount in /proc/self/mountinfo and
 * is_network_fs_type judges the type name found there.
 */
#include "oscompat/mounts.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace oscompat::mounts {
namespace {

// Mountinfo writes spaces, tabs, newlines and backslashes as a backslash with three octal digits:
// "/mnt/my\040disk" becomes "/mnt/my disk". A backslash without three octal digits after it is
// kept as it is.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::strtol(oct.c_str(), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Matches whole path components: "/home/x" is under "/home", "/homestead" is not. The root needs
// its own case because it already ends in the slash looked for.
bool under(const std::string& path, const std::string& mount) {
  if (mount == "/") return !path.empty() && path[0] == '/';
  return path == mount || (path.size() > mount.size() &&
                           path.compare(0, mount.size(), mount) == 0 && path[mount.size()] == '/');
}

}  // namespace

mount_info mount_of(const std::string& abs) {
  mount_info best{"/", ""};
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::istringstream fields(line);
    std::string id, parent, devno, root, mnt, word, fstype;
    if (!(fields >> id >> parent >> devno >> root >> mnt)) continue;
    // The number of optional fields varies, so the type is found by the lone "-" before it, not by
    // position.
    while (fields >> word && word != "-") {
    }
    fields >> fstype;
    mnt = unescape(mnt);
    if (!under(abs, mnt)) continue;
    // Later lines over the same mount point hide earlier ones.
    if (mnt.size() >= best.mount_point.size()) best = {mnt, fstype};
  }
  return best;
}

bool is_network_fs_type(const std::string& t) {
  static const char* const kinds[] = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "ncp", "afs", "coda", "9p", "ceph",
      "glusterfs", "lustre", "davfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs",
      "fuse.gvfsd-fuse", "fuse.glusterfs", "fuse.ceph", "fuse.davfs2", "fuse.smbnetfs",
      "fuse.curlftpfs", "fuse.gcsfuse", "fuse.goofys", "fuse.juicefs", "fuse.nfs"};
  for (const char* k : kinds)
    if (t == k) return true;
  return false;
}

bool is_remote(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  char buf[PATH_MAX];
  struct stat st {};
  // The nearest existing folder decides.
  while (!p.empty() && ::stat(p.c_str(), &st) != 0) {
    // With only /data present, "/data/new/file" is tried, then "/data/new", then "/data", which
    // decides. A relative path that runs out of slashes counts as not remote.
    auto pos = p.find_last_of('/');
    if (pos == std::string::npos) return false;
    p = pos == 0 ? "/" : p.substr(0, pos);
    if (p == "/") break;
  }
  // Symbolic links must be resolved first, since mount_of compares the text of the path with mount
  // points.
  if (!::realpath(p.c_str(), buf)) return false;
  struct statfs fs {};
  if (::statfs(buf, &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x6969UL:      // NFS
      case 0x517BUL:      // SMB
      case 0xFF534D42UL:  // CIFS
      case 0xFE534D42UL:  // SMB2
      case 0x564CUL:      // NCP
      case 0x5346414FUL:  // AFS
      case 0x73757245UL:  // Coda
      case 0x01021997UL:  // 9P
      case 0x00C36400UL:  // Ceph
        return true;
      default:
        break;
    }
  }
  // An unlisted number doesn't prove the file system local: FUSE file systems share one magic
  // number, and only the type name, such as "fuse.sshfs", tells them apart.
  return is_network_fs_type(mount_of(buf).fs_type);
}

}  // namespace oscompat::mounts
