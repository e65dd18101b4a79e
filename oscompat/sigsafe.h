#pragma once
// Helpers that a fatal-signal handler may call: only async-signal-safe system calls, no
// allocation, no locks. The crash handlers of the program and of the diagnostics library share
// them.
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace oscompat::sigsafe {

// A fixed text buffer, always NUL-terminated; what does not fit is cut.
template <std::size_t N>
struct text {
  char data[N];
  std::size_t len = 0;
  text() { data[0] = 0; }
  text& add(const char* s) {
    while (s && *s && len + 1 < N) data[len++] = *s++;
    data[len] = 0;
    return *this;
  }
  text& add(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len + 1 < N; ++i) data[len++] = s[i];
    data[len] = 0;
    return *this;
  }
  text& add_char(char c, std::size_t count = 1) {
    while (count-- && len + 1 < N) data[len++] = c;
    data[len] = 0;
    return *this;
  }
  // `v` in `base` (lower-case digits), at least `min_digits` digits.
  text& add_uint(unsigned long long v, unsigned base = 10, int min_digits = 1) {
    char tmp[66];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v && n < 64);
    while (n < min_digits && n < 64) tmp[n++] = '0';
    while (n && len + 1 < N) data[len++] = tmp[--n];
    data[len] = 0;
    return *this;
  }
  text& add_int(long long v) {
    if (v < 0) {
      add_char('-');
      return add_uint(static_cast<unsigned long long>(-(v + 1)) + 1);
    }
    return add_uint(static_cast<unsigned long long>(v));
  }
};

// write(2) until everything is written; false on an error.
bool write_all(int fd, const void* data, std::size_t size);

// Sleeps, going on after signals.
void sleep_ms(long ms);

// Milliseconds of the monotonic clock.
long long monotonic_ms();

// The kernel's id of the calling thread.
int current_tid();

// The UTC offset of local time now, in seconds (not async-signal-safe: taken beforehand).
long local_utc_offset();

// The broken-down local time now, from an offset taken beforehand.
std::tm local_time(long utc_offset);

// The broken-down UTC time of `t` shifted by `utc_offset` seconds.
std::tm time_with_offset(long long t, long utc_offset);

// Writes `t` as `format` into out (NUL-terminated): %d %m %y %Y %H %M %S and plain characters.
void format_time(const std::tm& t, const char* format, char* out, std::size_t out_size);

// mkdir -p of the folder part of `path` (everything before its last '/'), each missing folder
// with `mode`; true when that folder exists afterwards.
bool make_parent_folders(const char* path, unsigned mode);

}  // namespace oscompat::sigsafe
