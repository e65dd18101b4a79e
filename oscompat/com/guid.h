#pragma once
// GUID: the 128-bit identifiers of classes, interfaces, applications and type libraries, in
// Windows' layout, read from and written as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oscompat::com {

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

namespace detail {
constexpr int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
// Reads `digits` hex digits at `pos`; false on anything else.
constexpr bool read_hex(std::string_view s, std::size_t pos, int digits, std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hex_digit(s[pos + static_cast<std::size_t>(i)]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}
}  // namespace detail

// Parses the registry form with its braces (CLSIDFromString), digits of either case.
constexpr bool parse_guid(std::string_view text, GUID& out) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return false;
  }
  std::uint32_t v = 0;
  GUID g{};
  if (!detail::read_hex(text, 1, 8, v)) return false;
  g.Data1 = v;
  if (!detail::read_hex(text, 10, 4, v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!detail::read_hex(text, 15, 4, v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  constexpr std::size_t byte_at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!detail::read_hex(text, byte_at[i], 2, v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  out = g;
  return true;
}

// A GUID from a literal; a malformed literal does not compile where the result is constexpr.
constexpr GUID make_guid(std::string_view text) {
  GUID g{};
  if (!parse_guid(text, g)) throw std::invalid_argument("malformed GUID");
  return g;
}

// The registry form in upper case with braces (StringFromGUID2).
inline std::string to_string(const GUID& g) {
  static const char* hex = "0123456789ABCDEF";
  std::string s = "{";
  auto put = [&](std::uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s.push_back(hex[(v >> (4 * i)) & 0xF]);
  };
  put(g.Data1, 8);
  s.push_back('-');
  put(g.Data2, 4);
  s.push_back('-');
  put(g.Data3, 4);
  s.push_back('-');
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s.push_back('}');
  return s;
}

}  // namespace oscompat::com
