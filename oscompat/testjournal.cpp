/*
 * Appends lines to journal files in one folder and turns text into JSON strings for such lines.
 * append asks folder for the directory and does nothing when it is empty. The folder comes from
 * the environment at the first call of folder, unless set_folder came earlier, and is kept in
 * globals that g_mutex guards. Journal trouble is not reported to the caller.
 */
#include "oscompat/testjournal.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "oscompat/kernelobjects.h"

namespace oscompat::journal {
namespace {

std::mutex g_mutex;
bool g_read = false;
std::string g_folder;

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  // The smallest code point that needs this length, which refuses overlong forms: C0 80 decodes to
  // 0, below 0x80. E2 82 AC decodes to 0x20AC and returns 3.
  unsigned min = 0;
  unsigned cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string folder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_read) {
    g_read = true;
    const char* value = std::getenv(kFolderVariable);
    if (value && value[0] == '/') g_folder = value;
  }
  return g_folder;
}

void set_folder(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Marks the variable as read; otherwise the next call of folder could overwrite this choice.
  g_read = true;
  g_folder = path;
}

void append(const char* file_name, const std::string& json_line) {
  const std::string dir = folder();
  if (dir.empty()) return;
  const std::string path = dir + "/" + file_name;
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise hold
  // the flock after the close here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = json_line + "\n";
  flock_retry(fd, LOCK_EX);
  std::size_t done = 0;
  // A short write is continued under the same lock, so another process's line cannot land in
  // between.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);  // drops the flock
}

std::string json_string(const std::string& text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      // Replaces one byte and tries again at the next: a cut-off E2 82 gives two replacement
      // characters.
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += "\"";
  return out;
}

}  // namespace oscompat::journal
