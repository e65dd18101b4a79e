#pragma once
// Stands in for the Windows registry: a typed key/value store, one file per hive under
// app_config_dir()/registry/, shared safely by several processes.
//
// Key paths are "\"-separated and relative to the hive root ("" is the root itself). Key and
// value names compare without ASCII case and keep the case they were created with; subkeys
// list in case-insensitive order, values in the order they were first set. Every change reads
// the hive, edits it and replaces the file atomically (temporary file + rename) under an
// exclusive flock; reads take a shared flock. Results are Windows error codes.
#include <cstdint>
#include <string>
#include <vector>

namespace oscompat::registry {

// classes_root is no file of its own but the view Windows gives of HKEY_CLASSES_ROOT: a key is
// read from the user's "Software\Classes" when it is there, else from the machine's
// "SOFTWARE\Classes", and a key's subkeys list the two merged; changes go to the machine's
// classes, or to the user's inside a classes_root_per_user scope.
enum class hive { current_user, local_machine, classes_root };

// The 32/64-bit registry views. The program is 64-bit, so the native view is the 64-bit one;
// in the 32-bit view HKLM\SOFTWARE\... is redirected to HKLM\SOFTWARE\WOW6432Node\..., except
// the classes: in either hive's Software\Classes (and so in classes_root) only the keys CLSID,
// DirectShow, Interface, Media Type and MediaFoundation are, to Software\Classes\WOW6432Node\...,
// and the other class keys are shared by both views.
enum class view { native, wow64_64, wow64_32 };

// Value types (the Windows numbers; any other number is stored as given).
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

// Results.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_BAD_PATHNAME = 161;
inline constexpr std::uint32_t ERROR_MORE_DATA = 234;
inline constexpr std::uint32_t ERROR_BADDB = 1009;
inline constexpr std::uint32_t ERROR_CANTREAD = 1012;
inline constexpr std::uint32_t ERROR_CANTWRITE = 1013;
inline constexpr std::uint32_t ERROR_UNSUPPORTED_TYPE = 1630;

struct value_entry {
  std::string name;  // "" is the key's default value
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// The file that holds a hive (for diagnostics and tests); for classes_root, the file that
// changes go to.
std::string hive_file(hive h);

// While an object lives, HKEY_CLASSES_ROOT is the user's classes alone for the calling thread,
// reads and changes (a per-user registration; RegOverridePredefKey with HKCU\Software\Classes).
// Scopes nest.
class classes_root_per_user {
 public:
  classes_root_per_user();
  ~classes_root_per_user();
  classes_root_per_user(const classes_root_per_user&) = delete;
  classes_root_per_user& operator=(const classes_root_per_user&) = delete;

 private:
  bool previous_;
};

// RegCreateKeyEx: opens the key, creating it and its missing parents. `created` (optional)
// tells whether the key is new.
std::uint32_t create_key(hive h, const std::string& key, view v = view::native,
                         bool* created = nullptr);
// RegOpenKeyEx as an existence test: ERROR_SUCCESS or ERROR_FILE_NOT_FOUND.
std::uint32_t open_key(hive h, const std::string& key, view v = view::native);
// RegDeleteKey: the key must have no subkeys (ERROR_ACCESS_DENIED otherwise); the hive root
// cannot be deleted.
std::uint32_t delete_key(hive h, const std::string& key, view v = view::native);
// RegDeleteTree on the key itself: the key, its values and everything below it.
std::uint32_t delete_tree(hive h, const std::string& key, view v = view::native);
// RegEnumKeyEx, all at once: the names of the direct subkeys.
std::uint32_t enum_subkeys(hive h, const std::string& key, std::vector<std::string>* names,
                           view v = view::native);
// RegEnumValue, all at once.
std::uint32_t enum_values(hive h, const std::string& key, std::vector<value_entry>* values,
                          view v = view::native);

// RegSetValueEx: sets a value of an existing key (ERROR_FILE_NOT_FOUND when the key is
// missing), or of a key created on the way when `create_missing_key` is true.
std::uint32_t set_value(hive h, const std::string& key, const std::string& name,
                        std::uint32_t type, const std::vector<std::uint8_t>& data,
                        view v = view::native, bool create_missing_key = false);
// RegQueryValueEx into a vector: the whole value.
std::uint32_t query_value(hive h, const std::string& key, const std::string& name,
                          std::uint32_t* type, std::vector<std::uint8_t>* data,
                          view v = view::native);
// RegQueryValueEx with a caller's buffer: with `buffer` null only *size is set; a buffer
// smaller than the value gives ERROR_MORE_DATA with *size set to the needed size and the
// buffer left as it was.
std::uint32_t query_value(hive h, const std::string& key, const std::string& name,
                          std::uint32_t* type, void* buffer, std::uint32_t* size,
                          view v = view::native);
// RegDeleteValue: ERROR_FILE_NOT_FOUND when the key or the value is missing.
std::uint32_t delete_value(hive h, const std::string& key, const std::string& name,
                           view v = view::native);

// Typed conveniences. Strings are UTF-8 here and UTF-16LE with a terminating null in the
// store, as REG_SZ is on Windows. The getters check the type (ERROR_UNSUPPORTED_TYPE).
std::uint32_t set_dword(hive h, const std::string& key, const std::string& name,
                        std::uint32_t value, view v = view::native, bool create_missing_key = true);
std::uint32_t set_qword(hive h, const std::string& key, const std::string& name,
                        std::uint64_t value, view v = view::native, bool create_missing_key = true);
std::uint32_t set_string(hive h, const std::string& key, const std::string& name,
                         const std::string& utf8, view v = view::native,
                         bool create_missing_key = true);
std::uint32_t get_dword(hive h, const std::string& key, const std::string& name,
                        std::uint32_t* value, view v = view::native);
std::uint32_t get_qword(hive h, const std::string& key, const std::string& name,
                        std::uint64_t* value, view v = view::native);
// REG_SZ or REG_EXPAND_SZ (not expanded); trailing nulls are dropped.
std::uint32_t get_string(hive h, const std::string& key, const std::string& name,
                         std::string* utf8, view v = view::native);

// UTF-8 <-> UTF-16LE as REG_SZ stores it (with or without the terminating null). Invalid
// UTF-8 sequences become U+FFFD.
std::vector<std::uint8_t> utf8_to_reg_sz(const std::string& utf8, bool with_terminator = true);
std::string reg_sz_to_utf8(const std::vector<std::uint8_t>& data);

}  // namespace oscompat::registry
