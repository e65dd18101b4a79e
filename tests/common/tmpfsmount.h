#pragma once
// A small tmpfs (or ramfs, which keeps no extended attributes) mounted for one test, so that
// moves and deletions can cross a file-system boundary. Made inside a child process
// (testenv::in_child): the first mount gives that process a private mount table, through a
// user namespace of its own when not root. The mount is undone when the object ends.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "childrun.h"

namespace testenv {

class tmpfs_mount {
 public:
  explicit tmpfs_mount(const std::string& dir, const char* type = "tmpfs") : dir_(dir) {
    // Once per process; a forked child makes its own.
    static pid_t made_in = 0;
    static std::string refused;
    if (made_in != ::getpid()) {
      made_in = ::getpid();
      refused = private_namespaces() ? "" : std::string("no private mount table: ") + std::strerror(errno);
    }
    if (!refused.empty()) {
      why_ = refused;
      return;
    }
    ::mkdir(dir_.c_str(), 0755);
    const bool ram = std::string(type) == "ramfs";
    mounted_ = ::mount(type, dir_.c_str(), type, 0, ram ? "mode=0755" : "size=16m,mode=0755") == 0;
    if (!mounted_) why_ = std::string("mount: ") + std::strerror(errno);
  }
  ~tmpfs_mount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  tmpfs_mount(const tmpfs_mount&) = delete;
  tmpfs_mount& operator=(const tmpfs_mount&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount was not made.
  const std::string& why() const { return why_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace testenv
