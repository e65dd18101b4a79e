#pragma once
// Free conversions between numbers, speeds, dates, versions and texts, and between the
// encodings that meet in the program. Byte strings are UTF-8. The "wide" strings of the
// Windows interfaces are std::wstring here (UTF-32 on Linux); counts and cuts "in UTF-16
// units" still count UTF-16 units, as Qt does. None keeps state; all are reentrant.
#include <QDateTime>
#include <QString>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct version_triple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};

// Speeds and percentages
std::string format_speed(double bytes_per_second);
std::string double_to_fixed(double value, int decimals);
double percent_of(std::uint64_t total, std::uint64_t part);

// Numbers and small text helpers (decimal output in the "C" locale)
std::string int_to_string(std::int32_t value);
std::string uint64_to_string(std::uint64_t value);
std::string bool_to_string(bool value);
// Stream extraction: leading blanks skipped, reading stops at the first character that
// cannot continue the number; nothing readable, out of range, or a negative text for an
// unsigned result raises std::invalid_argument.
double string_to_double(const std::string& text);
std::uint32_t string_to_uint(const std::string& text);
std::uint64_t string_to_int64(const std::string& text);
std::string bytes_to_hex(const void* bytes, std::size_t count);
// Writes one byte per two hexadecimal digits (an odd-length text reads as if "0" stood in
// front); blanks are skipped, any other non-hex character is the nibble 0. Never writes more
// than out_size bytes; returns the number of bytes written.
std::size_t hex_to_bytes(const std::string& hex, unsigned char* out, std::size_t out_size);
std::string to_lower(const std::string& text);
// Empty fields between delimiters are kept; a trailing delimiter adds none; "" gives none.
std::vector<std::string> split_string(const std::string& text, char delimiter);
// Reads up to the first line feed (dropped, like every carriage return) and adds what it
// consumed to `consumed`.
std::string read_line(const char* bytes, std::size_t length, std::size_t& consumed);
void store_be32(std::uint32_t value, unsigned char* out);
void store_be64(std::uint64_t value, unsigned char* out);
bool in_range_nonzero(std::uint32_t a, std::uint32_t low, std::uint32_t high);
bool less_nonzero(std::uint32_t a, std::uint32_t b);
std::string version_to_string(const version_triple& v);
// 1 when a is greater, -1 when smaller, 0 when equal (major, then minor, then patch).
int compare_versions(const version_triple& a, const version_triple& b);

// Encodings
std::string utf16_to_utf8(const std::wstring& text);  // up to the first zero character
std::string wstring_to_utf8(std::wstring text);
std::wstring utf8_to_utf16(const std::string& text);  // up to the first zero byte
std::wstring utf8_to_wstring(std::string text);
// The console code page is UTF-8 here: the text passes unchanged.
std::string utf8_to_oem(const std::string& text);
std::wstring widen_ascii(std::string text);
int utf16_length(const std::string& text);
// Cut by UTF-16 position and count with QString::mid's rules (negative count: to the end).
std::string utf8_mid(const std::string& text, int position, int count);
// ASCII only: such a text is its own normal form. Inline, as the trees' name hash asks it per lookup.
inline bool is_ascii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
std::string normalize_nfc(const std::string& text);
std::string normalize_nfc_utf8(const std::string& text);
// Letters, digits, "-", ".", "_" and "~" stay; every other byte becomes "%XX".
std::string percent_encode(const std::string& text);
// Local paths are "/"-separated in both forms here and never rewritten: both only convert.
std::string to_generic_utf8_path(const std::wstring& path);
std::string preferred_path_to_utf8(const std::wstring& path);
QString append_utf8(const QString& text, const char* utf8);

// Dates and times (Boost points in time, microsecond resolution)
bool has_timezone(const QString& text);
boost::posix_time::ptime parse_iso_datetime(const std::string& text);
boost::posix_time::ptime epoch_seconds_to_ptime(std::int64_t seconds);
QDateTime ptime_to_qdatetime(const boost::posix_time::ptime& t);
boost::posix_time::ptime qdatetime_to_ptime(const QDateTime& dt);
// The current local time, to the second, printed with a Boost.Date_Time output format;
// raises std::runtime_error when the local time cannot be computed.
std::string local_time_string(const std::string& format);
