// The registry command tool over the hive files, as the system's reg tool answers:
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   reg query KEY [/v NAME | /ve]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
// KEY begins with its root: HKCU, HKLM, HKCR or their long names. Types: REG_SZ (the
// default), REG_EXPAND_SZ, REG_MULTI_SZ ("\0" between the texts), REG_DWORD and REG_QWORD
// (decimal or "0x" hexadecimal), REG_BINARY (hexadecimal digits), REG_NONE. Without /f a
// change that replaces or deletes something asks on the standard input. Exit code 0 when
// done, 1 otherwise.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "oscompat/registry.h"

namespace reg = oscompat::registry;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;

// One root under both its spellings. They are stored in upper case because parse_key compares them
// with upper-cased input.
struct root_name {
  const char* short_name;
  const char* long_name;
  reg::hive h;
};
const root_name kRoots[] = {
    {"HKCU", "HKEY_CURRENT_USER", reg::hive::current_user},
    {"HKLM", "HKEY_LOCAL_MACHINE", reg::hive::local_machine},
    {"HKCR", "HKEY_CLASSES_ROOT", reg::hive::classes_root},
};

struct type_name {
  const char* name;
  std::uint32_t type;
};
// Read in both directions: parse turns a /t name into its number, and type_text turns a stored
// number back into a name.
const type_name kTypes[] = {
    {"REG_SZ", reg::REG_SZ},         {"REG_EXPAND_SZ", reg::REG_EXPAND_SZ}, {"REG_MULTI_SZ", reg::REG_MULTI_SZ},
    {"REG_DWORD", reg::REG_DWORD},   {"REG_QWORD", reg::REG_QWORD},         {"REG_BINARY", reg::REG_BINARY},
    {"REG_NONE", reg::REG_NONE},
};

// The cast to unsigned char is needed because toupper is undefined for negative char values. In
// the C locale, which this program never changes, only a to z are altered, so UTF-8 sequences stay
// whole.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Prints the message and returns the exit code, as not_found, failed and done do, so a caller can
// end with a single return.
int syntax_error(const std::string& operation) {
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG %s /?\" for usage.\n", upper(operation).c_str());
  return kFailed;
}

int not_found() {
  std::fprintf(stderr, "ERROR: The system was unable to find the specified registry key or value.\n");
  return kFailed;
}

// Turns a registry error code into a message. A missing key or value gets the same text here as
// from the explicit checks in the run functions.
int failed(std::uint32_t code) {
  if (code == reg::ERROR_FILE_NOT_FOUND) return not_found();
  if (code == reg::ERROR_ACCESS_DENIED)
    std::fprintf(stderr, "ERROR: Access is denied.\n");
  else
    std::fprintf(stderr, "ERROR: The operation failed (%u).\n", static_cast<unsigned>(code));
  return kFailed;
}

int done() {
  std::printf("The operation completed successfully.\n");
  return kDone;
}

bool confirmed(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  // The prompt has no line feed, so without the flush it could stay in the buffer while the
  // program waits.
  std::fflush(stdout);
  std::string answer;
  // Only an answer starting with y or Y goes on. End of input and an empty line count as no, so a
  // script without input changes nothing unless it passes /f.
  if (!std::getline(std::cin, answer) || answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
    std::printf("The operation was cancelled by the user.\n");
    return false;
  }
  return true;
}

struct key_path {
  reg::hive h = reg::hive::current_user;
  std::string root;  // the long name, as output shows it
  std::string path;  // below the root
};

bool parse_key(const std::string& text, key_path& key) {
  const std::size_t slash = text.find('\\');
  const std::string root = upper(text.substr(0, slash));
  for (const root_name& r : kRoots) {
    if (root != r.short_name && root != r.long_name) continue;
    key.h = r.h;
    key.root = r.long_name;
    key.path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    while (!key.path.empty() && key.path.back() == '\\') key.path.pop_back();
    return true;
  }
  return false;
}

std::string full_name(const key_path& key) { return key.path.empty() ? key.root : key.root + "\\" + key.path; }

bool parse_number(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  // strtoull would accept a leading minus and wrap the value around, so it is refused first.
  if (text.empty() || text[0] == '-') return false;
  // strtoull reports overflow through errno and leaves it alone on success, so an old value has to
  // be cleared.
  errno = 0;
  char* end = nullptr;
  // Needs at least one digit after the prefix; a bare 0x is read as decimal, stops at the x and
  // fails. Base 10 is explicit, so 010 means ten, not eight.
  const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  value = std::strtoull(hexadecimal ? text.c_str() + 2 : text.c_str(), &end, hexadecimal ? 16 : 10);
  return errno == 0 && *end == 0 && value <= limit;
}

// Turns the /d text into the bytes to store for the type. On false, out must not be used, as it
// may hold only part of the data. Missing /d arrives as empty text, which the number types refuse
// and REG_BINARY stores as no bytes.
bool encode(std::uint32_t type, const std::string& data, std::vector<std::uint8_t>& out) {
  switch (type) {
    case reg::REG_SZ:
    case reg::REG_EXPAND_SZ:
      out = reg::utf8_to_reg_sz(data);
      return true;
    case reg::REG_MULTI_SZ: {
      out.clear();
      std::size_t from = 0;
      for (;;) {
        // The separator is the two typed characters backslash and 0, not a NUL byte. In a\0b it is
        // found at 1, the first part is a, and the search goes on at 3 with b.
        const std::size_t at = data.find("\\0", from);
        const std::string part = data.substr(from, at == std::string::npos ? std::string::npos : at - from);
        // Empty parts are dropped, because an empty text inside the list would read as its end, as
        // it does in data_text.
        if (!part.empty()) {
          const auto bytes = reg::utf8_to_reg_sz(part);
          out.insert(out.end(), bytes.begin(), bytes.end());
        }
        if (at == std::string::npos) break;
        from = at + 2;
      }
      // One more 16-bit zero closes the list.
      out.push_back(0);
      out.push_back(0);
      return true;
    }
    case reg::REG_DWORD:
    case reg::REG_QWORD: {
      std::uint64_t value = 0;
      const bool dword = type == reg::REG_DWORD;
      // The limit keeps a REG_DWORD within 32 bits. For REG_QWORD it excludes nothing, and the
      // overflow check in parse_number does the work.
      if (!parse_number(data, dword ? 0xFFFFFFFFull : ~0ull, value)) return false;
      out.clear();
      // Lowest byte first: 258 is 0x102 and becomes 02 01 00 00 as a REG_DWORD.
      for (int i = 0; i < (dword ? 4 : 8); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
      return true;
    }
    case reg::REG_BINARY: {
      if (data.size() % 2) return false;
      out.clear();
      for (std::size_t i = 0; i < data.size(); i += 2) {
        std::uint64_t byte = 0;
        // Both characters are checked here because strtoull also takes blanks and signs, so a pair
        // such as +5 would otherwise pass as 5.
        if (!std::isxdigit(static_cast<unsigned char>(data[i])) ||
            !std::isxdigit(static_cast<unsigned char>(data[i + 1])) ||
            !parse_number("0x" + data.substr(i, 2), 0xFF, byte))
          return false;
        out.push_back(static_cast<std::uint8_t>(byte));
      }
      return true;
    }
    default:
      // REG_NONE lands here and stores the argument's bytes as they are, with no conversion or
      // terminator.
      out.assign(data.begin(), data.end());
      return true;
  }
}

std::string type_text(std::uint32_t type) {
  for (const type_name& t : kTypes)
    if (t.type == type) return t.name;
  return "REG_UNKNOWN";
}

// The reverse of encode for display. It has to cope with whatever the hive holds, including types
// and lengths that this tool would not write.
std::string data_text(const reg::value_entry& v) {
  char buf[32];
  switch (v.type) {
    case reg::REG_SZ:
    case reg::REG_EXPAND_SZ:
      return reg::reg_sz_to_utf8(v.data);
    case reg::REG_MULTI_SZ: {
      std::string text;
      std::vector<std::uint8_t> part;
      for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
        if (v.data[i] == 0 && v.data[i + 1] == 0) {
          // A zero unit with nothing collected before it is the end of the list; whatever follows
          // is not shown.
          if (part.empty()) break;
          // Joins the texts with the same two characters that encode splits at, so the output can
          // be given to /d again.
          if (!text.empty()) text += "\\0";
          text += reg::reg_sz_to_utf8(part);
          part.clear();
        } else {
          part.push_back(v.data[i]);
          part.push_back(v.data[i + 1]);
        }
      }
      return text;
    }
    case reg::REG_DWORD:
    case reg::REG_QWORD: {
      std::uint64_t value = 0;
      // Takes at most 8 bytes and accepts fewer, so an odd length does no harm: 02 01 00 00 gives
      // 0x102. The 64-bit type is needed for shifts past 31.
      for (std::size_t i = 0; i < v.data.size() && i < 8; ++i) value |= std::uint64_t{v.data[i]} << (8 * i);
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
      return buf;
    }
    // REG_BINARY, REG_NONE and unknown types are shown as hexadecimal bytes, so a REG_NONE entered
    // as AB reads 4142.
    default: {
      std::string text;
      for (std::uint8_t b : v.data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        text += buf;
      }
      return text;
    }
  }
}

void print_value(const reg::value_entry& v) {
  std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(), type_text(v.type).c_str(),
              data_text(v).c_str());
}

// The parsed command line. has_name and all_values are never both set; with neither, the command
// concerns the key itself. The has_ members also let parse refuse a repeated flag.
struct options {
  std::string operation;
  key_path key;
  bool has_name = false;  // /v or /ve
  std::string name;       // "" for /ve
  bool all_values = false;  // /va
  bool has_type = false;
  std::uint32_t type = reg::REG_SZ;
  bool has_data = false;
  std::string data;
  bool force = false;
};

// False on a syntax error.
bool parse(int argc, char** argv, options& o) {
  if (argc < 3) return false;
  // Upper-cased so that the comparisons below and in main work for any spelling. An unknown
  // operation is not refused here but at the end of main.
  o.operation = upper(argv[1]);
  if (!parse_key(argv[2], o.key)) return false;
  for (int i = 3; i < argc; ++i) {
    const std::string flag = upper(argv[i]);
    const bool has_next = i + 1 < argc;
    // Each branch also tests that the flag is new, fits the operation and has its argument. A flag
    // that fails a test drops through to the final else and becomes a syntax error.
    if (flag == "/V" && has_next && !o.has_name && !o.all_values) {
      o.has_name = true;
      o.name = argv[++i];
    } else if (flag == "/VE" && !o.has_name && !o.all_values) {
      o.has_name = true;
    } else if (flag == "/VA" && !o.has_name && !o.all_values && o.operation == "DELETE") {
      o.all_values = true;
    } else if (flag == "/T" && has_next && !o.has_type && o.operation == "ADD") {
      o.has_type = true;
      const std::string type = upper(argv[++i]);
      bool known = false;
      for (const type_name& t : kTypes)
        if (type == t.name) {
          o.type = t.type;
          known = true;
        }
      if (!known) return false;
    } else if (flag == "/D" && has_next && !o.has_data && o.operation == "ADD") {
      o.has_data = true;
      o.data = argv[++i];
    } else if (flag == "/F" && !o.force && o.operation != "QUERY") {
      o.force = true;
    } else {
      return false;
    }
  }
  return true;
}

// Without /v or /ve only the key is created. Otherwise the data is encoded first, so that bad data
// is refused before any question is asked or anything is written.
int run_add(const options& o) {
  if (!o.has_name) {
    const std::uint32_t rc = reg::create_key(o.key.h, o.key.path);
    return rc == reg::ERROR_SUCCESS ? done() : failed(rc);
  }
  std::vector<std::uint8_t> bytes;
  if (!encode(o.type, o.data, bytes)) {
    std::fprintf(stderr, "ERROR: Invalid value for the type %s: %s\n", type_text(o.type).c_str(), o.data.c_str());
    return kFailed;
  }
  std::uint32_t old_type = 0;
  std::vector<std::uint8_t> old;
  // The old value is read only to learn whether there is one; its type and bytes are not used.
  // With /f the lookup is skipped altogether.
  if (!o.force && reg::query_value(o.key.h, o.key.path, o.name, &old_type, &old) == reg::ERROR_SUCCESS &&
      !confirmed("Value " + (o.name.empty() ? std::string("(Default)") : o.name) + " exists, overwrite"))
    return kFailed;
  const std::uint32_t rc = reg::set_value(o.key.h, o.key.path, o.name, o.type, bytes, reg::view::native, true);
  return rc == reg::ERROR_SUCCESS ? done() : failed(rc);
}

int run_query(const options& o) {
  // Opened first so that a missing key gets the not-found answer, whatever the listing calls would
  // return.
  if (reg::open_key(o.key.h, o.key.path) != reg::ERROR_SUCCESS) return not_found();
  std::vector<reg::value_entry> values;
  std::uint32_t rc = reg::enum_values(o.key.h, o.key.path, &values);
  if (rc != reg::ERROR_SUCCESS) return failed(rc);
  if (o.has_name) {
    for (const auto& v : values) {
      // Names match without regard to ASCII case. For /ve the name is empty and finds the unnamed
      // value.
      if (upper(v.name) != upper(o.name)) continue;
      std::printf("\n%s\n", full_name(o.key).c_str());
      print_value(v);
      std::printf("\n");
      return kDone;
    }
    return not_found();
  }
  // Values and subkeys are both fetched before the first line is printed, so a failure leaves no
  // half listing on the standard output.
  std::vector<std::string> subkeys;
  rc = reg::enum_subkeys(o.key.h, o.key.path, &subkeys);
  if (rc != reg::ERROR_SUCCESS) return failed(rc);
  std::printf("\n%s\n", full_name(o.key).c_str());
  for (const auto& v : values) print_value(v);
  std::printf("\n");
  for (const auto& s : subkeys) std::printf("%s\\%s\n", full_name(o.key).c_str(), s.c_str());
  return kDone;
}

int run_delete(const options& o) {
  // A bare root is refused for each form of delete, with or without /v, so a whole hive cannot be
  // removed by leaving out the path.
  if (o.key.path.empty()) return syntax_error(o.operation);
  if (reg::open_key(o.key.h, o.key.path) != reg::ERROR_SUCCESS) return not_found();
  if (o.all_values) {
    if (!o.force && !confirmed("Delete all values under the registry key " + full_name(o.key))) return kFailed;
    std::vector<reg::value_entry> values;
    std::uint32_t rc = reg::enum_values(o.key.h, o.key.path, &values);
    // The names were collected beforehand, so deleting does not disturb the enumeration. The first
    // error stays in rc and stops further deletions; values already deleted stay deleted.
    for (const auto& v : values)
      if (rc == reg::ERROR_SUCCESS) rc = reg::delete_value(o.key.h, o.key.path, v.name);
    return rc == reg::ERROR_SUCCESS ? done() : failed(rc);
  }
  if (o.has_name) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // Looked up before the question, so the user is not asked about a value that cannot be found.
    if (reg::query_value(o.key.h, o.key.path, o.name, &type, &data) != reg::ERROR_SUCCESS) return not_found();
    if (!o.force &&
        !confirmed("Delete the registry value " + (o.name.empty() ? std::string("(Default)") : o.name)))
      return kFailed;
    const std::uint32_t rc = reg::delete_value(o.key.h, o.key.path, o.name);
    return rc == reg::ERROR_SUCCESS ? done() : failed(rc);
  }
  // Reached with none of /v, /ve and /va: the key goes together with everything below it.
  if (!o.force && !confirmed("Permanently delete the registry key " + full_name(o.key))) return kFailed;
  const std::uint32_t rc = reg::delete_tree(o.key.h, o.key.path);
  return rc == reg::ERROR_SUCCESS ? done() : failed(rc);
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  // Taken straight from argv because parse can fail before it fills o.operation, and the syntax
  // message still needs the word.
  const std::string operation = argc > 1 ? argv[1] : "";
  if (!parse(argc, argv, o)) return syntax_error(operation);
  if (o.operation == "ADD") return run_add(o);
  if (o.operation == "QUERY") return run_query(o);
  if (o.operation == "DELETE") return run_delete(o);
  return syntax_error(operation);
}
