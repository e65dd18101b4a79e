/*
 * Makes this program the per-user default handler of a URL scheme and reads that default back.
 * register_scheme writes the desktop entry first and only then rewrites mimeapps.list, so a failed
 * entry write leaves the list as it was. The rewrite copies the old lines into a new list and
 * swaps in the scheme's own line. default_handler searches the same group of the same file, and
 * nothing is cached between calls.
 */
#include "oscompat/urlscheme.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "oscompat/atomicwrite.h"
#include "oscompat/autostart.h"
#include "oscompat/xdgpaths.h"

namespace oscompat::urlscheme {
namespace {

const char* const kDefaults = "[Default Applications]";

// With '/', '=' and control characters refused, a scheme can be put into a file name and a
// mimeapps.list key without escaping. Upper case is refused, not folded.
bool valid_scheme(const std::string& s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-')) return false;
  return true;
}

// Bytes are read as unsigned char, since UTF-8 bytes from 0x80 up could otherwise be negative and
// pass for controls. A line break in a name would start a new key in the desktop entry.
bool has_control(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string mimeapps_path() { return oscompat::xdg_config_home() + "/mimeapps.list"; }

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string key_of(const std::string& scheme) { return "x-scheme-handler/" + scheme; }

std::string entry_id(const std::string& scheme) { return "queltdadaz-" + scheme + ".desktop"; }

}  // namespace

std::string entry_path(const std::string& scheme) {
  if (!valid_scheme(scheme)) return {};
  return oscompat::xdg_data_home() + "/applications/" + entry_id(scheme);
}

bool register_scheme(const std::string& scheme, const std::string& name, const std::string& program) {
  const std::string path = entry_path(scheme);
  if (path.empty() || program.empty() || has_control(program) || has_control(name)) return false;
  if (!oscompat::ensure_private_dir(oscompat::xdg_data_home() + "/applications")) return false;
  const std::string entry = "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=" + name + "\n"
                            "Exec=" + oscompat::autostart::exec_value(program) + " %u\n"
                            "MimeType=" + key_of(scheme) + ";\n"
                            "NoDisplay=true\n"
                            "Terminal=false\n";
  if (!oscompat::write_file_atomic(path, entry)) return false;

  // The scheme's line in the defaults group, replaced or added; everything else is kept.
  std::vector<std::string> lines = read_lines(mimeapps_path());
  const std::string line = key_of(scheme) + "=" + entry_id(scheme);
  bool in_group = false;
  bool group_seen = false;
  bool written = false;
  std::vector<std::string> out;
  // Runs one step past the last line, so a defaults group that ends the file gets its line as one
  // followed by another header does. With the group header as the only line, i = 0 copies it and i
  // = 1 adds the scheme's line.
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    const bool at_end = i == lines.size();
    const bool header = !at_end && !lines[i].empty() && lines[i][0] == '[';
    if ((at_end || header) && in_group && !written) {
      out.push_back(line);
      written = true;
    }
    if (at_end) break;
    if (header) {
      in_group = lines[i] == kDefaults;
      group_seen = group_seen || in_group;
    } else if (in_group && lines[i].compare(0, key_of(scheme).size() + 1, key_of(scheme) + "=") == 0) {
      // The first match is replaced in place; later ones for the same scheme are dropped, as
      // written stays true.
      if (!written) out.push_back(line);
      written = true;
      continue;
    }
    out.push_back(lines[i]);
  }
  if (!group_seen) {
    if (!out.empty() && !out.back().empty()) out.push_back("");
    out.push_back(kDefaults);
    out.push_back(line);
  }
  std::ostringstream text;
  for (const auto& l : out) text << l << "\n";
  if (!oscompat::ensure_private_dir(oscompat::xdg_config_home())) return false;
  return oscompat::write_file_atomic(mimeapps_path(), text.str());
}

std::string default_handler(const std::string& scheme) {
  bool in_group = false;
  const std::string key = key_of(scheme) + "=";
  for (const auto& l : read_lines(mimeapps_path())) {
    if (!l.empty() && l[0] == '[') {
      in_group = l == kDefaults;
      continue;
    }
    if (in_group && l.compare(0, key.size(), key) == 0) return l.substr(key.size());
  }
  return {};
}

}  // namespace oscompat::urlscheme
