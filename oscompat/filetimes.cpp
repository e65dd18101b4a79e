/*
 * Keeps a settable creation time in an extended attribute, which is read in preference to the file
 * system's own birth time.
 */
#include "oscompat/filetimes.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace oscompat {

bool get_creation_filetime(const std::string& path, std::int64_t& ticks) {
  char buf[32];
  const ssize_t n = ::getxattr(path.c_str(), kCreationTimeAttr, buf, sizeof(buf) - 1);
  if (n > 0) {
    buf[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(buf, &end, 10);
    // The attribute counts only if all of it is a positive decimal number; otherwise the birth
    // time is used.
    if (errno == 0 && end == buf + n && v > 0) {
      ticks = v;
      return true;
    }
  }
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0) return false;
  if (!(sx.stx_mask & STATX_BTIME)) {
    errno = ENODATA;
    return false;
  }
  // Ticks are 100 ns: 2 s and 500 ns give 20000000 + 5, before the epoch offset.
  ticks = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 10000000LL + sx.stx_btime.tv_nsec / 100 +
          kFiletimeEpochOffset;
  return true;
}

bool set_creation_filetime(const std::string& path, std::int64_t ticks) {
  const std::string text = std::to_string(ticks);
  return ::setxattr(path.c_str(), kCreationTimeAttr, text.data(), text.size(), 0) == 0;
}

}  // namespace oscompat
