/*
 * Keeps registry hives as text files, one per physical hive, and offers key and value operations
 * on them. A call normalises its path, takes the hive's file lock, loads the whole file into a map
 * sorted by upper-cased path and runs a lambda on that map; a change is saved by replacing the
 * file before the lock is dropped. Nothing is cached between calls, so changes by other processes
 * are seen at the next one. HKEY_CLASSES_ROOT has no file: a call on it is translated to the
 * user's or the machine's classes and made again there.
 */
#include "oscompat/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oscompat/codepages.h"
#include "oscompat/xdgpaths.h"

namespace oscompat::registry {
namespace {

// Upper-case folding, as the registry compares names.
std::string fold(const std::string& s) {
  // Changes ASCII letters only; other bytes, UTF-8 among them, stay as they are, so names that
  // differ in the case of an accented letter are different names.
  std::string out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && fold(a) == fold(b);
}

// Set by classes_root_per_user for the calling thread alone; while true, HKEY_CLASSES_ROOT means
// the user's classes for reads and writes alike.
thread_local bool t_classes_root_per_user = false;

// Where a key of HKEY_CLASSES_ROOT lives in the user's and the machine's hive.
constexpr const char* kUserClasses = "Software\\Classes";
constexpr const char* kMachineClasses = "SOFTWARE\\Classes";

std::string classes_key(const char* base, const std::string& key) {
  return key.empty() ? std::string(base) : std::string(base) + "\\" + key;
}

struct physical_key {
  hive h;
  std::string key;
};

// The key that changes of HKEY_CLASSES_ROOT go to.
physical_key classes_root_target(const std::string& key) {
  if (t_classes_root_per_user) return {hive::current_user, classes_key(kUserClasses, key)};
  return {hive::local_machine, classes_key(kMachineClasses, key)};
}

// The key that reads of HKEY_CLASSES_ROOT see: the user's when it exists.
physical_key classes_root_source(const std::string& key, view v) {
  physical_key user{hive::current_user, classes_key(kUserClasses, key)};
  // The choice is made per key, not per value: once the user's key exists, a value it lacks is
  // reported missing even if the machine's key has it.
  if (t_classes_root_per_user || open_key(user.h, user.key, v) == ERROR_SUCCESS) return user;
  return {hive::local_machine, classes_key(kMachineClasses, key)};
}

// classes_root has to be translated before this, as it would get the user's name here.
const char* hive_name(hive h) {
  return h == hive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string registry_dir() { return oscompat::app_config_dir() + "/registry"; }

// Whether a key path lies in a hive's classes ("Software\Classes\...", either hive).
bool is_classes(const std::vector<std::string>& parts) {
  return parts.size() > 1 && same_name(parts[0], "SOFTWARE") && same_name(parts[1], "Classes");
}

// The keys of the classes that the 32-bit view keeps apart, below "WOW6432Node".
bool is_redirected_class_key(const std::string& name) {
  for (const char* key : {"CLSID", "DirectShow", "Interface", "Media Type", "MediaFoundation"}) {
    if (same_name(name, key)) return true;
  }
  return false;
}

// Checks and normalises a key path: no leading separator, no empty element; trailing
// separators are ignored. Applies the 32-bit view's redirection.
std::uint32_t normalise(hive h, const std::string& key, view v, std::string* out) {
  // "A\B\" becomes "A\B", while "\A" and "A\\B" are refused. An empty key is valid and gives the
  // root.
  std::vector<std::string> parts;
  if (!key.empty() && key[0] == '\\') return ERROR_BAD_PATHNAME;
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  if (!k.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t pos = k.find('\\', start);
      std::string part = k.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      if (part.empty()) return ERROR_BAD_PATHNAME;
      parts.push_back(part);
      if (pos == std::string::npos) break;
      start = pos + 1;
    }
  }
  if (v == view::wow64_32) {
    // "Software\Classes\CLSID\X" becomes "Software\Classes\WOW6432Node\CLSID\X" in either hive.
    // This test has to come first: the SOFTWARE rule below would otherwise move the machine's
    // shared class keys as well.
    if (is_classes(parts)) {
      // Only some class keys have a 32-bit copy; the rest are shared by both views.
      if (parts.size() > 2 && is_redirected_class_key(parts[2])) parts.insert(parts.begin() + 2, "WOW6432Node");
    } else if (h == hive::local_machine && !parts.empty() && same_name(parts[0], "SOFTWARE") &&
               !(parts.size() > 1 && same_name(parts[1], "WOW6432Node"))) {
      // In the machine's hive "SOFTWARE\X" becomes "SOFTWARE\WOW6432Node\X". A path that already
      // names the node is left alone by the test above, so it is not inserted twice.
      parts.insert(parts.begin() + 1, "WOW6432Node");
    }
  }
  out->clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out->push_back('\\');
    out->append(parts[i]);
  }
  return ERROR_SUCCESS;
}

// The map's key is folded for look-up; path keeps the spelling that callers get back from
// enum_subkeys.
struct key_node {
  std::string path;  // as first created
  std::vector<value_entry> values;
};

// Keys by folded path; the root ("") always exists.
using hive_data = std::map<std::string, key_node>;

std::string parent_of(const std::string& path) {
  auto pos = path.rfind('\\');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

// Both paths must be folded already. The separator check keeps "AB" from counting as below "A",
// and a key is not below itself.
bool is_below(const std::string& folded_key, const std::string& folded_base) {
  if (folded_base.empty()) return !folded_key.empty();
  return folded_key.size() > folded_base.size() &&
         folded_key.compare(0, folded_base.size(), folded_base) == 0 &&
         folded_key[folded_base.size()] == '\\';
}

// --- file format: a header line, then "K \path" lines each followed by its
// "V =name type hexdata" lines. Names and paths are percent-encoded.
const char* kHeader = "QDREG 1";

std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Space and line feed separate the file's fields and lines, so they may not appear raw in a
    // name; "Media Type" is written "Media%20Type". The backslash stays readable.
    if (c <= 0x20 || c >= 0x7f || c == '%') {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Takes both cases, since encode writes capitals and the value bytes are written in lower case.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool decode(const std::string& s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = hexval(s[i + 1]), lo = hexval(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

std::string serialise(const hive_data& data) {
  static const char* hex = "0123456789abcdef";
  std::string out = std::string(kHeader) + "\n";
  // A value Count of type 4 with the bytes 01 00 00 00 is written "V =Count 4 01000000". The root
  // is written too, as it can hold values.
  for (const auto& [folded, node] : data) {
    out += "K \\" + encode(node.path) + "\n";
    for (const auto& val : node.values) {
      out += "V =" + encode(val.name) + " " + std::to_string(val.type) + " ";
      for (std::uint8_t b : val.data) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
      }
      out += "\n";
    }
  }
  return out;
}

bool parse(const std::string& text, hive_data* data) {
  data->clear();
  (*data)[""] = key_node{};
  std::size_t pos = 0;
  bool header = true;
  // Points into the map, whose nodes keep their address as more are added. Null until the first
  // key line, so a value line before it is refused.
  key_node* current = nullptr;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;  // every line ends with a line feed
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (header) {
      if (line != kHeader) return false;
      header = false;
      continue;
    }
    if (line.rfind("K \\", 0) == 0) {
      std::string path;
      if (!decode(line.substr(3), &path)) return false;
      key_node& node = (*data)[fold(path)];
      node.path = path;
      current = &node;
    } else if (line.rfind("V =", 0) == 0 && current) {
      // The encoded name holds no space, so the first space ends it. For a key's default value the
      // name is empty and the space stands at index 3 itself.
      std::size_t s1 = line.find(' ', 3);
      if (s1 == std::string::npos) return false;
      std::size_t s2 = line.find(' ', s1 + 1);
      if (s2 == std::string::npos) return false;
      value_entry val;
      if (!decode(line.substr(3, s1 - 3), &val.name)) return false;
      std::string type = line.substr(s1 + 1, s2 - s1 - 1);
      // Ten digits are enough for 4294967295 and cannot overflow stoull, which would throw; the
      // check below then refuses values such as 9999999999.
      if (type.empty() || type.size() > 10 ||
          !std::all_of(type.begin(), type.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
      }
      unsigned long long t = std::stoull(type);
      if (t > 0xFFFFFFFFull) return false;
      val.type = static_cast<std::uint32_t>(t);
      std::string hexdata = line.substr(s2 + 1);
      if (hexdata.size() % 2) return false;
      for (std::size_t i = 0; i < hexdata.size(); i += 2) {
        int hi = hexval(hexdata[i]), lo = hexval(hexdata[i + 1]);
        if (hi < 0 || lo < 0) return false;
        val.data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      current->values.push_back(std::move(val));
    } else {
      return false;
    }
  }
  // An empty file passes as a hive with just the root.
  return !header || text.empty();
}

// Holds the hive's flock for one operation.
class hive_lock {
 public:
  hive_lock(hive h, bool exclusive) {
    if (!oscompat::ensure_private_dir(registry_dir())) {
      error_ = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
      return;
    }
    // The lock is on a file of its own because save puts a new file in the hive's place; a lock on
    // the hive itself would stay with the replaced file.
    std::string path = registry_dir() + "/" + hive_name(h) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
      return;
    }
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        error_ = ERROR_CANTREAD;
        return;
      }
    }
    error_ = ERROR_SUCCESS;
  }
  ~hive_lock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the flock
  }
  hive_lock(const hive_lock&) = delete;
  hive_lock& operator=(const hive_lock&) = delete;
  std::uint32_t error() const { return error_; }

 private:
  int fd_ = -1;
  // Starts as a failure and becomes ERROR_SUCCESS only once the lock is held, so error() has to be
  // checked before the hive is touched.
  std::uint32_t error_ = ERROR_CANTREAD;
};

std::uint32_t load(hive h, hive_data* data) {
  std::string path = hive_file(h);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      data->clear();
      (*data)[""] = key_node{};
      return ERROR_SUCCESS;
    }
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ERROR_CANTREAD;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A damaged hive is reported and left as it is, never overwritten.
  return parse(text, data) ? ERROR_SUCCESS : ERROR_BADDB;
}

// write may take fewer bytes than asked, so it is repeated from where it stopped. A result of 0
// counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a temporary file beside the hive and renames it over the old one, so the hive's name
// leads to the old text or the new, not to a half-written one. The fsync before the rename puts
// the bytes on disk before the name points to them. The exclusive lock must be held.
std::uint32_t save(hive h, const hive_data& data) {
  std::string path = hive_file(h);
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
  bool ok = write_all(fd, serialise(data)) && ::fsync(fd) == 0;
  // close stands first so that it runs even when writing failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return ERROR_CANTWRITE;
  }
  // Syncing the folder makes the rename itself durable. A failure here is not reported, since the
  // new file is already in place.
  int dfd = ::open(registry_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ERROR_SUCCESS;
}

// The shared lock lets several readers run at once and keeps writers out. f gets the data const,
// and its result is the call's result.
template <class F>
std::uint32_t read_op(hive h, F&& f) {
  hive_lock lock(h, false);
  if (lock.error() != ERROR_SUCCESS) return lock.error();
  hive_data data;
  std::uint32_t rc = load(h, &data);
  if (rc != ERROR_SUCCESS) return rc;
  return f(static_cast<const hive_data&>(data));
}

// f(data, changed) edits the hive; it is saved when f succeeds and says it changed something.
template <class F>
std::uint32_t write_op(hive h, F&& f) {
  // The exclusive lock covers load, edit and save, so two writers cannot both start from the same
  // old data and lose one change. f must not call a registry function on the same hive: that would
  // open the lock file anew and wait for the lock held here.
  hive_lock lock(h, true);
  if (lock.error() != ERROR_SUCCESS) return lock.error();
  hive_data data;
  std::uint32_t rc = load(h, &data);
  if (rc != ERROR_SUCCESS) return rc;
  bool changed = false;
  rc = f(data, changed);
  // data is a private copy, so the edits of an f that fails are dropped with it.
  if (rc != ERROR_SUCCESS || !changed) return rc;
  return save(h, data);
}

// Creates `path` and its missing parents in `data`; returns whether the key itself is new.
bool ensure_key(hive_data& data, const std::string& path) {
  // For "A\B\C" in an empty hive the recursion adds "A", then "A\B", then the key. A key that
  // exists in another case keeps its spelling, and the root, always in the map, ends the
  // recursion.
  std::string folded = fold(path);
  if (data.count(folded)) return false;
  if (!path.empty()) ensure_key(data, parent_of(path));
  data[folded].path = path;
  return true;
}

std::vector<value_entry>::iterator find_value(key_node& node, const std::string& name) {
  return std::find_if(node.values.begin(), node.values.end(),
                      [&](const value_entry& e) { return same_name(e.name, name); });
}

std::vector<value_entry>::const_iterator find_value(const key_node& node, const std::string& name) {
  return std::find_if(node.values.begin(), node.values.end(),
                      [&](const value_entry& e) { return same_name(e.name, name); });
}

std::string leaf_of(const std::string& path) {
  auto pos = path.rfind('\\');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

std::string hive_file(hive h) {
  // Gives the file that writes to HKEY_CLASSES_ROOT would go to at this moment, so the answer
  // depends on the thread's per-user setting.
  if (h == hive::classes_root) h = classes_root_target("").h;
  return registry_dir() + "/" + hive_name(h) + ".hive";
}

// Remembers the previous setting, so scopes can nest: leaving an inner one does not end the outer
// one's effect. Because the flag is per thread, the object has to be destroyed on the thread that
// made it.
classes_root_per_user::classes_root_per_user() : previous_(t_classes_root_per_user) {
  t_classes_root_per_user = true;
}

classes_root_per_user::~classes_root_per_user() { t_classes_root_per_user = previous_; }

std::uint32_t create_key(hive h, const std::string& key, view v, bool* created) {
  if (h == hive::classes_root) {
    physical_key t = classes_root_target(key);
    return create_key(t.h, t.key, v, created);
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  bool is_new = false;
  std::uint32_t rc = write_op(h, [&](hive_data& data, bool& changed) {
    is_new = ensure_key(data, path);
    changed = is_new;
    return ERROR_SUCCESS;
  });
  if (created) *created = rc == ERROR_SUCCESS && is_new;
  return rc;
}

std::uint32_t open_key(hive h, const std::string& key, view v) {
  if (h == hive::classes_root) {
    physical_key s = classes_root_source(key, v);
    return open_key(s.h, s.key, v);
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  return read_op(h, [&](const hive_data& data) {
    return data.count(fold(path)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

std::uint32_t delete_key(hive h, const std::string& key, view v) {
  if (h == hive::classes_root) {
    physical_key t = classes_root_target(key);
    // The empty key has to be refused here, since translated it is "Software\Classes", which the
    // root check below lets through.
    return key.empty() ? ERROR_ACCESS_DENIED : delete_key(t.h, t.key, v);
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  if (path.empty()) return ERROR_ACCESS_DENIED;
  return write_op(h, [&](hive_data& data, bool& changed) {
    std::string folded = fold(path);
    auto it = data.find(folded);
    if (it == data.end()) return ERROR_FILE_NOT_FOUND;
    // Paths are sorted, so descendants begin at the first entry not less than the key plus a
    // separator. One look there is enough: if that entry is not below the key, nothing is.
    auto child = data.lower_bound(folded + "\\");
    if (child != data.end() && is_below(child->first, folded)) return ERROR_ACCESS_DENIED;
    data.erase(it);
    changed = true;
    return ERROR_SUCCESS;
  });
}

// Unlike delete_key this takes the subkeys along, in one save, so other processes see the tree
// whole or gone.
std::uint32_t delete_tree(hive h, const std::string& key, view v) {
  if (h == hive::classes_root) {
    physical_key t = classes_root_target(key);
    return delete_tree(t.h, t.key, v);
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  return write_op(h, [&](hive_data& data, bool& changed) {
    std::string folded = fold(path);
    auto it = data.find(folded);
    if (it == data.end()) return ERROR_FILE_NOT_FOUND;
    for (auto i = data.begin(); i != data.end();) {
      if (is_below(i->first, folded)) {
        i = data.erase(i);
      } else {
        ++i;
      }
    }
    if (path.empty()) {
      data[""].values.clear();  // the root stays
    } else {
      data.erase(folded);
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

std::uint32_t enum_subkeys(hive h, const std::string& key, std::vector<std::string>* names,
                           view v) {
  if (h == hive::classes_root) {
    physical_key user{hive::current_user, classes_key(kUserClasses, key)};
    std::vector<std::string> mine, theirs;
    // Both hives are listed here, unlike the reads that settle on one of them, because a class
    // key's subkeys may be spread over both.
    std::uint32_t rc_user = enum_subkeys(user.h, user.key, &mine, v);
    if (t_classes_root_per_user) {
      if (names) *names = mine;
      return rc_user;
    }
    std::uint32_t rc_machine =
        enum_subkeys(hive::local_machine, classes_key(kMachineClasses, key), &theirs, v);
    // One readable side is enough. When neither is, the machine's result is returned if the user's
    // key is merely missing, otherwise the user's error.
    if (rc_user != ERROR_SUCCESS && rc_machine != ERROR_SUCCESS) {
      return rc_user == ERROR_FILE_NOT_FOUND ? rc_machine : rc_user;
    }
    // Both lists are in case-insensitive order: merge them, a name of both once (the user's).
    std::vector<std::string> merged;
    std::size_t a = 0, b = 0;
    while (a < mine.size() || b < theirs.size()) {
      // The user's {B, D} and the machine's {b, C} give B, C, D: on B both indexes move and the
      // user's spelling is kept.
      if (b == theirs.size() || (a < mine.size() && fold(mine[a]) <= fold(theirs[b]))) {
        if (b < theirs.size() && same_name(mine[a], theirs[b])) ++b;
        merged.push_back(mine[a++]);
      } else {
        merged.push_back(theirs[b++]);
      }
    }
    if (names) *names = std::move(merged);
    return ERROR_SUCCESS;
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  // Cleared before loading, so a failed read leaves an empty list; a bad path returns earlier and
  // leaves the list untouched.
  if (names) names->clear();
  return read_op(h, [&](const hive_data& data) {
    std::string folded = fold(path);
    if (!data.count(folded)) return ERROR_FILE_NOT_FOUND;
    // The map is ordered by folded path, which is the case-insensitive order of the names.
    for (const auto& [k, node] : data) {
      // Keeps direct children: for "A" the search starts behind "A\", so "A\B" passes and "A\B\C"
      // is dropped for its second separator.
      if (is_below(k, folded) &&
          k.find('\\', folded.empty() ? 0 : folded.size() + 1) == std::string::npos) {
        if (names) names->push_back(leaf_of(node.path));
      }
    }
    return ERROR_SUCCESS;
  });
}

std::uint32_t enum_values(hive h, const std::string& key, std::vector<value_entry>* values,
                          view v) {
  if (h == hive::classes_root) {
    physical_key s = classes_root_source(key, v);
    return enum_values(s.h, s.key, values, v);
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  if (values) values->clear();
  return read_op(h, [&](const hive_data& data) {
    auto it = data.find(fold(path));
    if (it == data.end()) return ERROR_FILE_NOT_FOUND;
    if (values) *values = it->second.values;
    return ERROR_SUCCESS;
  });
}

std::uint32_t set_value(hive h, const std::string& key, const std::string& name,
                        std::uint32_t type, const std::vector<std::uint8_t>& bytes, view v,
                        bool create_missing_key) {
  if (h == hive::classes_root) {
    physical_key t = classes_root_target(key);
    return set_value(t.h, t.key, name, type, bytes, v, create_missing_key);
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  return write_op(h, [&](hive_data& data, bool& changed) {
    // Done within the same locked edit, so the new key and its value are saved together.
    if (create_missing_key) ensure_key(data, path);
    auto it = data.find(fold(path));
    if (it == data.end()) return ERROR_FILE_NOT_FOUND;
    auto val = find_value(it->second, name);
    if (val == it->second.values.end()) {
      it->second.values.push_back(value_entry{name, type, bytes});
    } else {
      val->type = type;  // the name keeps the case it was first set with
      val->data = bytes;
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

std::uint32_t query_value(hive h, const std::string& key, const std::string& name,
                          std::uint32_t* type, std::vector<std::uint8_t>* bytes, view v) {
  if (h == hive::classes_root) {
    physical_key s = classes_root_source(key, v);
    return query_value(s.h, s.key, name, type, bytes, v);
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  return read_op(h, [&](const hive_data& data) {
    auto it = data.find(fold(path));
    if (it == data.end()) return ERROR_FILE_NOT_FOUND;
    auto val = find_value(it->second, name);
    // A missing key and a missing value give the same code, and the outputs stay as they were.
    if (val == it->second.values.end()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = val->type;
    if (bytes) *bytes = val->data;
    return ERROR_SUCCESS;
  });
}

std::uint32_t query_value(hive h, const std::string& key, const std::string& name,
                          std::uint32_t* type, void* buffer, std::uint32_t* size, view v) {
  // Follows RegQueryValueEx: without size the call gives just the type; with size but no buffer it
  // gives the length needed.
  if (buffer && !size) return ERROR_INVALID_PARAMETER;
  std::uint32_t t = REG_NONE;
  std::vector<std::uint8_t> bytes;
  std::uint32_t rc = query_value(h, key, name, &t, &bytes, v);
  if (rc != ERROR_SUCCESS) return rc;
  if (type) *type = t;
  if (!size) return ERROR_SUCCESS;
  std::uint32_t needed = static_cast<std::uint32_t>(bytes.size());
  if (buffer) {
    // With 4 bytes of room for a 6-byte value, *size becomes 6 and nothing is copied; type has
    // been set by then.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    // An empty vector's data() may be null, which memcpy does not accept.
    if (needed) std::memcpy(buffer, bytes.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

std::uint32_t delete_value(hive h, const std::string& key, const std::string& name, view v) {
  if (h == hive::classes_root) {
    physical_key t = classes_root_target(key);
    return delete_value(t.h, t.key, name, v);
  }
  std::string path;
  if (std::uint32_t rc = normalise(h, key, v, &path)) return rc;
  return write_op(h, [&](hive_data& data, bool& changed) {
    auto it = data.find(fold(path));
    if (it == data.end()) return ERROR_FILE_NOT_FOUND;
    auto val = find_value(it->second, name);
    if (val == it->second.values.end()) return ERROR_FILE_NOT_FOUND;
    // The key stays, even when this was its last value.
    it->second.values.erase(val);
    changed = true;
    return ERROR_SUCCESS;
  });
}

std::uint32_t set_dword(hive h, const std::string& key, const std::string& name,
                        std::uint32_t value, view v, bool create_missing_key) {
  std::vector<std::uint8_t> b(4);
  // Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return set_value(h, key, name, REG_DWORD, b, v, create_missing_key);
}

std::uint32_t set_qword(hive h, const std::string& key, const std::string& name,
                        std::uint64_t value, view v, bool create_missing_key) {
  std::vector<std::uint8_t> b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return set_value(h, key, name, REG_QWORD, b, v, create_missing_key);
}

std::uint32_t set_string(hive h, const std::string& key, const std::string& name,
                         const std::string& utf8, view v, bool create_missing_key) {
  return set_value(h, key, name, REG_SZ, utf8_to_reg_sz(utf8), v, create_missing_key);
}

std::uint32_t get_dword(hive h, const std::string& key, const std::string& name,
                        std::uint32_t* value, view v) {
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> b;
  std::uint32_t rc = query_value(h, key, name, &type, &b, v);
  if (rc != ERROR_SUCCESS) return rc;
  // The size is checked too, since set_value stores bytes of whatever length under a type.
  if (type != REG_DWORD || b.size() != 4) return ERROR_UNSUPPORTED_TYPE;
  std::uint32_t x = 0;
  for (int i = 0; i < 4; ++i) x |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  if (value) *value = x;
  return ERROR_SUCCESS;
}

std::uint32_t get_qword(hive h, const std::string& key, const std::string& name,
                        std::uint64_t* value, view v) {
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> b;
  std::uint32_t rc = query_value(h, key, name, &type, &b, v);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_QWORD || b.size() != 8) return ERROR_UNSUPPORTED_TYPE;
  std::uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  if (value) *value = x;
  return ERROR_SUCCESS;
}

std::uint32_t get_string(hive h, const std::string& key, const std::string& name,
                         std::string* utf8, view v) {
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> b;
  std::uint32_t rc = query_value(h, key, name, &type, &b, v);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  if (utf8) *utf8 = reg_sz_to_utf8(b);
  return ERROR_SUCCESS;
}

// Gives UTF-16 with the low byte first: "A" with its terminator becomes 41 00 00 00.
std::vector<std::uint8_t> utf8_to_reg_sz(const std::string& utf8, bool with_terminator) {
  std::u16string units = oscompat::utf8_to_utf16(utf8);
  if (with_terminator) units.push_back(0);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t unit : units) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

std::string reg_sz_to_utf8(const std::vector<std::uint8_t>& data) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  // Trailing zeros are gone by now, so data stored with a terminator or without gives the same
  // text.
  return oscompat::utf16_to_utf8(units);
}

}  // namespace oscompat::registry
