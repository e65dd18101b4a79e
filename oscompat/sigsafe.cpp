/*
 * Does output, waiting, clock reading, date arithmetic and folder creation with system calls and
 * stack buffers, so that a crash handler can use them. The time functions have an order:
 * local_utc_offset runs early, in normal code, and its result goes to local_time, which hands the
 * clock to time_with_offset; format_time turns the resulting tm into text. The date is computed
 * here because localtime_r may take locks and load time zone data. No state is kept between calls.
 */
#include "oscompat/sigsafe.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace oscompat::sigsafe {
namespace {

// Civil date of a day count since 1970-01-01 (H. Hinnant's algorithm).
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
  // Counts from 1 March of year 0, so a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, day 135080 in it, year 369, day 306, month index 10, giving 1 January 1970.
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long yy = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the March-based year before, so they add one: 1969
  // becomes 1970 in that example.
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, or the loop could spin forever.
    if (w <= 0) return false;
    p += w;
    size -= static_cast<std::size_t>(w);
  }
  return true;
}

void sleep_ms(long ms) {
  struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep leaves the time still to go in ts, so an interrupted sleep resumes instead of
  // starting over.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

long long monotonic_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int current_tid() { return static_cast<int>(::syscall(SYS_gettid)); }

long local_utc_offset() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_gmtoff;
}

std::tm time_with_offset(long long t, long utc_offset) {
  t += utc_offset;
  // Rounds down for negative times: -1 gives day -1 and second 86399, which is 23:59:59 on 31
  // December 1969.
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long secs = t - days * 86400;
  std::tm out{};
  int y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  out.tm_year = y - 1900;
  out.tm_mon = static_cast<int>(m) - 1;
  out.tm_mday = static_cast<int>(d);
  out.tm_hour = static_cast<int>(secs / 3600);
  out.tm_min = static_cast<int>((secs % 3600) / 60);
  out.tm_sec = static_cast<int>(secs % 60);
  return out;
}

std::tm local_time(long utc_offset) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return time_with_offset(static_cast<long long>(ts.tv_sec), utc_offset);
}

void format_time(const std::tm& t, const char* format, char* out, std::size_t out_size) {
  if (!out_size) return;
  std::size_t len = 0;
  auto put = [&](char c) {
    // Keeps the last byte free for the NUL.
    if (len + 1 < out_size) out[len++] = c;
  };
  auto two = [&](int v) {
    v = v < 0 ? 0 : v % 100;
    put(static_cast<char>('0' + v / 10));
    put(static_cast<char>('0' + v % 10));
  };
  for (const char* f = format; *f; ++f) {
    if (*f != '%' || !f[1]) {
      put(*f);
      continue;
    }
    switch (*++f) {
      case 'd': two(t.tm_mday); break;
      case 'm': two(t.tm_mon + 1); break;
      case 'y': two((t.tm_year + 1900) % 100); break;
      case 'Y': {
        int y = t.tm_year + 1900;
        two(y / 100);
        two(y % 100);
        break;
      }
      case 'H': two(t.tm_hour); break;
      case 'M': two(t.tm_min); break;
      case 'S': two(t.tm_sec); break;
      default: put('%'); put(*f); break;
    }
  }
  out[len] = 0;
}

bool make_parent_folders(const char* path, unsigned mode) {
  char buf[4096];
  std::size_t n = 0;
  std::size_t last_slash = 0;
  bool any = false;
  for (; path[n] && n + 1 < sizeof buf; ++n) {
    buf[n] = path[n];
    if (path[n] == '/') {
      last_slash = n;
      any = true;
    }
  }
  if (path[n]) return false;  // too long
  if (!any) return true;      // no folder part: the current folder
  if (last_slash == 0) return true;  // the root
  buf[last_slash] = 0;
  // Create each component from the top; an existing one is fine, and one that may not be
  // created may still exist (checked at the end).
  for (std::size_t i = 1; i <= last_slash; ++i) {
    // For /a/b/c.txt buf holds /a/b, and the cuts make /a, then /a/b. Starting at 1 skips the
    // root.
    if (buf[i] != '/' && buf[i] != 0) continue;
    char saved = buf[i];
    buf[i] = 0;
    ::mkdir(buf, mode);
    buf[i] = saved;
  }
  struct stat st {};
  return ::stat(buf, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace oscompat::sigsafe
