/*
 * Tracks which named objects are in use across processes through two lock files per object. The
 * guard file is locked exclusively for the length of one operation; the presence file carries a
 * shared flock for as long as a handle is joined. With the guard held, an exclusive try on the
 * presence file shows whether another handle exists. join passes that answer to `setup`, and leave
 * uses the same test to decide whether `on_last` runs.
 */
#include "oscompat/kernelobjects.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "oscompat/xdgpaths.h"

namespace oscompat {

int flock_retry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

namespace {


// The guard serialises joins, leaves and existence tests of one object.
class guard_lock {
 public:
  explicit guard_lock(const std::string& base) {
    fd_ = ::open((base + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && flock_retry(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~guard_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  guard_lock(const guard_lock&) = delete;
  guard_lock& operator=(const guard_lock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::string kernel_object_base(const std::string& name, const std::string& kind) {
  std::string dir = runtime_dir();
  if (dir.empty()) return {};
  static const char* hex = "0123456789ABCDEF";
  std::string enc;
  // The percent sign is encoded too, so different names keep different files, and a slash can't
  // lead out of the folder: "a/b" of kind "mutex" ends in "a%2Fb.mutex".
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      enc.push_back(static_cast<char>(c));
    } else {
      enc.push_back('%');
      enc.push_back(hex[c >> 4]);
      enc.push_back(hex[c & 15]);
    }
  }
  if (enc.empty() || enc[0] == '.') enc.insert(0, "%");  // never a hidden or empty name
  return dir + "/" + enc + "." + kind;
}

bool kernel_object_exists(const std::string& base) {
  if (base.empty()) return false;
  guard_lock guard(base);
  if (!guard.ok()) return false;
  // Opened without O_CREAT, so asking about an object creates no presence file. The file may
  // outlast its handles, which is why the lock and not the file decides.
  int fd = ::open((base + ".open").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock_retry(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

object_presence::~object_presence() { leave(); }

bool object_presence::join(const std::string& base, bool create, bool* first,
                           const std::function<bool(bool)>& setup, bool* missing) {
  if (missing) *missing = false;
  leave();
  if (base.empty()) return false;
  guard_lock guard(base);
  if (!guard.ok()) return false;
  int fd = ::open((base + ".open").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Under the guard nobody else converts locks, so an exclusive try tells whether any handle
  // is open; the shared lock taken next is this handle's own.
  bool is_first = flock_retry(fd, LOCK_EX | LOCK_NB) == 0;
  if (!is_first && errno != EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  if (is_first && !create) {
    ::close(fd);
    if (missing) *missing = true;
    return false;
  }
  // Turns a first handle's exclusive lock into a shared one. Left exclusive, it would make the
  // next joiner block here while holding the guard.
  if (flock_retry(fd, LOCK_SH) != 0) {
    ::close(fd);
    return false;
  }
  if (setup && !setup(is_first)) {
    ::close(fd);
    return false;
  }
  base_ = base;
  fd_ = fd;
  if (first) *first = is_first;
  return true;
}

void object_presence::leave(const std::function<void()>& on_last) {
  if (fd_ < 0) return;
  {
    guard_lock guard(base_);
    // The upgrade to exclusive succeeds only when no other handle has its shared lock. The guard
    // is held until the descriptor is closed, so nobody can join between `on_last` and the end of
    // this hold. If the guard can't be taken, `on_last` is skipped but the handle still leaves.
    if (guard.ok() && on_last && flock_retry(fd_, LOCK_EX | LOCK_NB) == 0) on_last();
    ::close(fd_);
    fd_ = -1;
  }
  base_.clear();
}

}  // namespace oscompat
