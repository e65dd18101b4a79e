#pragma once
// Stands in for the shell's link objects (ShellLink with IShellLinkW and IPersistFile): a ".lnk"
// file in a small text format of our own, one "key=value" per line under the header line
// "[QueltDadaz Link]", with the keys Target, Description, IconFile and IconIndex. In values a
// backslash is written "\\", a line feed "\n" and a carriage return "\r".
#include <string>

namespace oscompat::shelllink {

struct link {
  std::string target;
  std::string description;
  std::string icon_file;
  int icon_index = 0;
};

// Writes the link file atomically (0600). False when it cannot be written.
bool save(const std::string& link_path, const link& value);

// Reads a link file; false when it is missing or not in this format.
bool load(const std::string& link_path, link& value);

}  // namespace oscompat::shelllink
