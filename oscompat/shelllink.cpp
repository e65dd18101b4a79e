/*
 * Saves a link as escaped key=value lines through a temporary file and a rename, and reads it back
 * by checking the header line and taking the keys it knows.
 */
#include "oscompat/shelllink.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace oscompat::shelllink {
namespace {

constexpr const char* kHeader = "[QueltDadaz Link]";

// Doubling the backslash keeps the path C:\new from reading back with a line feed in place of its
// \n.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

bool save(const std::string& link_path, const link& value) {
  if (link_path.empty()) return false;
  std::ostringstream body;
  body << kHeader << '\n'
       << "Target=" << escape(value.target) << '\n'
       << "Description=" << escape(value.description) << '\n'
       << "IconFile=" << escape(value.icon_file) << '\n'
       << "IconIndex=" << value.icon_index << '\n';
  const std::string text = body.str();
  // Lies beside the target, because rename() works only within one file system; the pid keeps two
  // processes from writing the same temporary file.
  const std::string tmp = link_path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close() stands first so that the descriptor is closed even when the write failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), link_path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool load(const std::string& link_path, link& value) {
  std::ifstream in(link_path, std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  // Filled apart from value, which stays untouched when the header does not match.
  link out;
  while (std::getline(in, line)) {
    // Splits at the first =, so a value may hold more of them.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string val = unescape(line.substr(eq + 1));
    if (key == "Target") out.target = val;
    else if (key == "Description") out.description = val;
    else if (key == "IconFile") out.icon_file = val;
    else if (key == "IconIndex") out.icon_index = std::atoi(val.c_str());
  }
  value = out;
  return true;
}

}  // namespace oscompat::shelllink
