/*
 * Tests for a lock by trying a non-blocking flock, then asking about record locks, which flock
 * does not see on local files.
 */
#include "oscompat/filelocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace oscompat {

bool file_lock_held(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    held = errno == EWOULDBLOCK;
  } else {
    ::flock(fd, LOCK_UN);
  }
  if (!held) {
    struct flock probe {};
    // A write lock conflicts with read and write locks alike, and the zeroed l_len extends the
    // query to the end of the file.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
    // Reports the record locks of other descriptions, classic POSIX locks included.
    const int query = F_OFD_GETLK;
#else
    const int query = F_GETLK;
#endif
    if (::fcntl(fd, query, &probe) == 0) held = probe.l_type != F_UNLCK;
  }
  ::close(fd);
  return held;
}

}  // namespace oscompat
