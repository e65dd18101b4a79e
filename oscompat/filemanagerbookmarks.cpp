/*
 * Adds a folder to the bookmarks file by reading the whole text, looking for the folder's URI,
 * appending a line and writing everything back atomically.
 */
#include "oscompat/filemanagerbookmarks.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "oscompat/atomicwrite.h"
#include "oscompat/xdgpaths.h"

namespace oscompat {

std::string file_manager_bookmarks_path() { return xdg_config_home() + "/gtk-3.0/bookmarks"; }

std::string file_uri(const std::string& absolute_path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      // The high and low four bits each give one digit: a space (0x20) becomes %20, and a two-byte
      // UTF-8 letter becomes two such groups.
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    }
  }
  return uri;
}

bool add_file_manager_bookmark(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  // A trailing separator names the same folder.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string uri = file_uri(path);
  const std::string file = file_manager_bookmarks_path();

  std::string text;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return false;
    text = all.str();
  } else if (errno != ENOENT) {
    // Only a missing file counts as empty; after another error, going on would replace bookmarks
    // that were never read.
    return false;
  }

  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The URI ends at the first space, as its own spaces are encoded; without a label the whole
    // line is compared.
    if (line.substr(0, line.find(' ')) == uri) return true;
  }
  // Without this the new URI would run into an unterminated last line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += uri + '\n';
  if (!ensure_private_dir(xdg_config_home() + "/gtk-3.0")) return false;
  return write_file_atomic(file, text);
}

}  // namespace oscompat
