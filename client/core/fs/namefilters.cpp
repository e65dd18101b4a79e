#include "fs/namefilters.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
#include <vector>

#include "fs/lockstates.h"
#include "fs/pathqueries.h"
#include "fs/rawfile.h"
#include "oscompat/mounts.h"
#include "runtime/applogger.h"

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool starts_with(std::string_view s, std::string_view head) {
  return s.compare(0, head.size(), head) == 0;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string last_element(const std::string& path) { return genericfilesystem::filename(path); }

// The last element of a path, as a view into the path itself where its shape allows, else
// into `keep`. The predicates below look at names only.
std::string_view name_view(const std::string& path, std::string& keep) {
  if (genericfilesystem::detail::plain_shape(path))
    return std::string_view(path).substr(path.rfind('/') + 1);
  keep = last_element(path);
  return keep;
}

// The extension of a name (from its last "."), lower-cased into `out`; false when it is longer
// than any extension the rules name.
bool lower_extension(std::string_view name, char (&out)[8], std::size_t& size) {
  size = 0;
  if (name == "." || name == "..") return true;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  const std::string_view ext = name.substr(dot);
  if (ext.size() > sizeof out) return false;
  for (char c : ext) out[size++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return true;
}

constexpr std::string_view kMarkerSuffix = ".fwd_cache";

// The id a marker's name carries ("." + decimal id + ".fwd_cache"); 0 for any other name.
long long marker_id_of(std::string_view name) {
  if (name.size() <= kMarkerSuffix.size() + 1 || name[0] != '.' || !ends_with(name, kMarkerSuffix)) return 0;
  const std::string_view digits = name.substr(1, name.size() - kMarkerSuffix.size() - 1);
  if (digits.size() > 18) return 0;
  long long id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + (c - '0');
  }
  return id;
}

// Only a real marker is the program's: a user's "notes.fwd_cache" or folder "old.fwd_cache"
// syncs like any other name.
bool is_metadata_name(std::string_view name) {
  return name == "desktop.ini" || name == "Thumbs.db" || name == ".DS_Store" || marker_id_of(name) > 0 ||
         ends_with(name, ".idlk");
}

}  // namespace

long long marker_folder_id(const std::string& path) {
  std::string keep;
  return marker_id_of(name_view(path, keep));
}

std::string marker_name(long long folder_id) {
  std::string name = "." + std::to_string(folder_id);
  name.append(kMarkerSuffix);
  return name;
}

namespace {

bool ends_with_cr(std::string_view name) { return !name.empty() && name.back() == '\r'; }

const std::vector<std::string>& hash_extensions() {
  static const std::vector<std::string> v{".ods#",  ".odt#",  ".fodt#", ".fods#", ".uos#",
                                          ".uot#",  ".uop#",  ".docx#", ".pptx#", ".xlsx#",
                                          ".fodg#", ".odg#",  ".odf#",  ".odp#",  ".fodp#"};
  return v;
}

void replace_first(std::string& s, const std::string& what, const std::string& by) {
  if (what.empty()) return;
  auto pos = s.find(what);
  if (pos != std::string::npos) s.replace(pos, what.size(), by);
}

bool editor_lock_name(std::string_view name) {
  static const std::string_view lock_exts[] = {
      ".doc",   ".docm",  ".docx",  ".docx#", ".xlsx#", ".pptx#", ".ods#",  ".odt#", ".fodt#",
      ".fods#", ".odg#",  ".fodg#", ".odf#",  ".odp#",  ".fodp#", ".uos#",  ".uot#", ".uop#",
      ".xlsb",  ".xlsm",  ".xlsx",  ".laccdb", ".ldb",  ".pptx",  ".dwl",   ".dwl2"};
  char buf[8];
  std::size_t size = 0;
  if (!lower_extension(name, buf, size)) return false;
  const std::string_view ext(buf, size);
  const bool shaped = starts_with(name, "~$") || starts_with(name, ".~lock.") || ext == ".laccdb" ||
                      ext == ".ldb" || ext == ".dwl" || ext == ".dwl2";
  if (!shaped) return false;
  return std::find(std::begin(lock_exts), std::end(lock_exts), ext) != std::end(lock_exts);
}

}  // namespace

bool is_editor_lock_file(const std::string& path) {
  std::string keep;
  return editor_lock_name(name_view(path, keep));
}

std::string locked_document_name(const std::string& lock_name) {
  std::string doc = lock_name;
  const std::string ext = lower_ascii(genericfilesystem::extension(lock_name));
  const auto& hashed = hash_extensions();
  if (std::find(hashed.begin(), hashed.end(), ext) != hashed.end())
    replace_first(doc, ext, ext.substr(0, ext.size() - 1));
  else if (ext == ".laccdb")
    replace_first(doc, ".laccdb", ".accdb");  // the database of Base.laccdb is Base.accdb
  else if (ext == ".ldb")
    replace_first(doc, ".ldb", ".mdb");
  else if (ext == ".dwl")
    replace_first(doc, ".dwl", ".dwg");
  else if (ext == ".dwl2")
    replace_first(doc, ".dwl2", ".bak");
  replace_first(doc, ".~lock.", "");
  replace_first(doc, "~$", "");
  return doc;
}

bool is_ignored_name(const std::string& name, bool file, bool folder) {
  (void)folder;
  // A folder is never ignored by its name, and with neither flag nothing is.
  if (!file) return false;
  std::string keep;
  const std::string_view last = name_view(name, keep);
  if (editor_lock_name(last)) return true;
  if (is_metadata_name(last)) return true;
  return ends_with_cr(last);
}

bool is_ignored_path(const std::string& path, const std::string& top, bool lock, bool file,
                     bool folder) {
  if (!file && !folder) return false;
  std::string keep;
  const std::string_view last = name_view(path, keep);
  if (genericfilesystem::is_hidden(path, top)) {
    if (file && !lock && editor_lock_name(last)) return false;
    return true;
  }
  if (is_metadata_name(last) || ends_with(last, "~.dwg")) return true;
  return file && ends_with_cr(last);
}

bool is_ignored_file(const std::string& name) { return is_ignored_name(name, true, false); }
bool is_ignored_file_strict(const std::string& name) { return is_ignored_name(name, true, true); }
bool is_ignored_name_off(const std::string& name) { return is_ignored_name(name, false, true); }
bool is_ignored_path_self(const std::string& path, bool lock) {
  return is_ignored_path(path, path, lock, true, false);
}
bool is_ignored_path_remote(const std::string& path) {
  return is_ignored_path(path, path, false, false, true);
}
bool is_ignored_path_in(const std::string& path, const std::string& top, bool lock) {
  return is_ignored_path(path, top, lock, true, false);
}
bool is_ignored_path_in_strict(const std::string& path, const std::string& top, bool lock) {
  return is_ignored_path(path, top, lock, true, true);
}

bool locked_document_of(const std::string& lock_path, std::string& document, bool open_test) {
  if (!is_editor_lock_file(lock_path)) return false;
  document.clear();
  const std::string doc_name = locked_document_name(last_element(lock_path));
  const std::string folder = genericfilesystem::parent_path(lock_path);
  if (folder.empty()) return true;
  boost::system::error_code ec;
  if (!boost::filesystem::is_directory(folder, ec)) return true;

  std::vector<std::string> entries;
  genericfilesystem::list_folder(folder, entries, false);
  const std::string lock_generic = genericfilesystem::normalise(lock_path);
  std::vector<std::string> candidates;
  for (const std::string& e : entries) {
    if (!ends_with(e, doc_name)) continue;
    if (!boost::filesystem::is_regular_file(e, ec)) continue;
    if (genericfilesystem::normalise(e) == lock_generic) continue;
    candidates.push_back(e);
  }
  if (candidates.empty()) return true;
  if (candidates.size() == 1) {
    document = candidates.front();
    return true;
  }
  std::vector<std::string> exact;
  for (const std::string& c : candidates)
    if (last_element(c) == doc_name) exact.push_back(c);
  if (exact.size() == 1) {
    document = exact.front();
    return true;
  }
  std::vector<std::string> kept;
  for (const std::string& c : exact) {
    if (open_test) {
      rawfile probe;
      if (probe.open(c, 2, 4, 0)) {
        probe.close();
      } else {
        kept.push_back(c);
      }
    } else if (lock_states::state(c) == 2) {
      kept.push_back(c);
    }
  }
  if (kept.size() == 1) document = kept.front();
  return true;
}

bool is_temporary_file(const std::string& path) {
  boost::system::error_code ec;
  if (boost::filesystem::is_directory(path, ec)) return false;
  const std::string name = last_element(path);
  if (starts_with(name, "~") && lower_ascii(genericfilesystem::extension(name)) == ".tmp")
    return true;
  if (name.size() != 8) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool is_network_location(const std::string& path) {
  if (starts_with(path, "\\\\") || starts_with(path, "//")) {
    log_info("[SF] L'utilisateur tente de synchroniser un dossier reseau");
    return true;
  }
  if (oscompat::mounts::is_remote(path)) {
    log_info("[SF] L'utilisateur tente de synchroniser un lecteur reseau");
    return true;
  }
  return false;
}
