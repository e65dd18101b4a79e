/*
 * Turns paths into text that fits into one field of a request, and back. join encodes each path
 * before it adds the separators. split cuts at the separators before it decodes, so an encoded one
 * inside a name is never taken for a real one.
 */
#include "wirepaths.h"

#include <cctype>

namespace wirepaths {
namespace {

// The byte an escape stands for, or 0 when the three bytes at `at` are no escape of ours.
char escaped(const std::string& text, std::size_t at) {
  // Needs two bytes after the percent sign, so a "%2" at the end of the text stays as it came.
  if (at + 2 >= text.size() || text[at] != '%') return 0;
  const char high = text[at + 1];
  const char low = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at + 2])));
  if (high == '2' && low == '5') return '%';
  if (high == '3' && low == 'B') return ';';
  if (high == '7' && low == 'C') return '|';
  if (high == '0' && low == 'D') return '\r';
  if (high == '0' && low == 'A') return '\n';
  return 0;
}

}  // namespace

std::string encode(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    switch (c) {
      case '%': out += "%25"; break;
      case ';': out += "%3B"; break;
      case '|': out += "%7C"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

std::string decode(const std::string& field) {
  if (field.find('%') == std::string::npos) return field;
  std::string out;
  out.reserve(field.size());
  // One pass only: "%253B" gives "%3B" and not ";", since a percent sign just decoded is not
  // looked at again.
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (const char c = escaped(field, i)) {
      out += c;
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ';';
    out += encode(paths[i]);
  }
  return out;
}

std::vector<std::string> split(const std::string& field) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = field.find(';', start);
    // An empty field gives one empty path, and "a;" gives "a" and an empty one.
    out.push_back(decode(field.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace wirepaths
