/*
 * Manages the desktop entry that starts a program with the session. entry_path turns a name into
 * the entry's path and gives an empty string for an unusable one, on which set, remove and
 * contains return false. set builds the text with exec_value and replaces the file in one step;
 * contains reads the file back line by line.
 */
#include "oscompat/autostart.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "oscompat/atomicwrite.h"
#include "oscompat/xdgpaths.h"

namespace oscompat::autostart {
namespace {

// A line break in a name or program would start a new line in the entry file.
bool has_control(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string autostart_dir() { return oscompat::xdg_config_home() + "/autostart"; }

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string entry_path(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      has_control(name)) {
    return {};
  }
  return autostart_dir() + "/" + name + ".desktop";
}

// Two layers of escaping, and their order matters: the second must also double the backslashes the
// first put in. The program /a$b%c becomes "/a\\$b%%c", and a single backslash ends up as four.
std::string exec_value(const std::string& program) {
  // The argument is always quoted; inside the quotes ", `, $ and \ take a backslash.
  std::string arg = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg.push_back('\\');
    arg.push_back(c);
  }
  arg.push_back('"');
  // Then the rules of the value itself: % starts a field code, \ an escape.
  std::string out;
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool set(const std::string& name, const std::string& program) {
  std::string path = entry_path(name);
  if (path.empty() || program.empty() || has_control(program)) return false;
  if (!oscompat::ensure_private_dir(autostart_dir())) return false;
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" + name + "\n"
      "Exec=" + exec_value(program) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return oscompat::write_file_atomic(path, text);
}

bool remove(const std::string& name) {
  std::string path = entry_path(name);
  if (path.empty()) return false;
  // An entry that was not there counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool contains(const std::string& name) {
  std::string path = entry_path(name);
  if (path.empty()) return false;
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (!line.empty() && line[0] == '[') {
      // Keys of other groups must not count, so each group header switches the reading on or off.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace oscompat::autostart
