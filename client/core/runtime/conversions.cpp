/*
 * Converts numbers, byte strings, texts and dates into one another for the rest of the program.
 * Numeric texts go through one stream reader and decimals through one formatter, both tied to the
 * classic locale, so regional settings change neither reading nor output. Most encoding helpers
 * pass through QString, which decodes the UTF-8 and counts in UTF-16 units. Dates meet at the 1970
 * epoch: parse_iso_datetime tidies its text, tries plain seconds, then lets Qt parse it, and the
 * results become Boost times through epoch_seconds_to_ptime.
 */
#include "runtime/conversions.h"

#include <QByteArray>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace pt = boost::posix_time;

namespace {

// Built on the first call, so it does not depend on the order in which static objects of other
// files are initialised.
const pt::ptime& epoch() {
  static const pt::ptime e(boost::gregorian::date(1970, 1, 1));
  return e;
}

template <class T>
T read_number(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  // The stream would read "-1" into an unsigned type as its largest value.
  if (std::is_unsigned<T>::value) {
    in >> std::ws;
    if (in.peek() == '-') throw std::invalid_argument("negative text for an unsigned number: \"" + text + "\"");
  }
  T value{};
  in >> value;
  // Overflow sets the fail state too: "4294967296" raises for a 32-bit result. Text after the
  // number does not, so "12 km" gives 12.
  if (in.fail()) throw std::invalid_argument("not a number: \"" + text + "\"");
  return value;
}

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The unit is chosen before rounding: 1572864 gives "1.5 Mo/sec", while 1048575 is still below the
// Mo limit and prints as "1024 Ko/s".
std::string format_speed(double x) {
  const double kGi = 1073741824.0, kMi = 1048576.0, kKi = 1024.0;
  if (x >= kGi) return double_to_fixed(x / kGi, 1) + " Go/sec";
  if (x >= kMi) return double_to_fixed(x / kMi, 1) + " Mo/sec";
  if (x >= kKi) return double_to_fixed(x / kKi, 0) + " Ko/s";
  return double_to_fixed(x, 0) + " o/sec";
}

std::string double_to_fixed(double value, int decimals) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(decimals < 0 ? 0 : decimals) << value;
  return out.str();
}

double percent_of(std::uint64_t total, std::uint64_t part) {
  // Both counts are converted before the division, as an integer division would give 0 for each
  // part below the total. 1 of 4 gives 25; a total of 0 gives NaN or infinity instead of an error.
  return static_cast<double>(part) / static_cast<double>(total) * 100.0;
}

std::string int_to_string(std::int32_t value) { return std::to_string(value); }
std::string uint64_to_string(std::uint64_t value) { return std::to_string(value); }
std::string bool_to_string(bool value) { return value ? "true" : "false"; }

double string_to_double(const std::string& text) { return read_number<double>(text); }
std::uint32_t string_to_uint(const std::string& text) { return read_number<std::uint32_t>(text); }
// The result is unsigned in spite of the name, so "-1" raises instead of giving a negative number.
std::uint64_t string_to_int64(const std::string& text) { return read_number<std::uint64_t>(text); }

std::string bytes_to_hex(const void* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  // Read as unsigned, so a byte above 0x7f shifts to an index from 8 to 15 and never to a negative
  // one.
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0x0f]);
  }
  return out;
}

std::size_t hex_to_bytes(const std::string& hex, unsigned char* out, std::size_t out_size) {
  if (!out) return 0;
  const std::string text = (hex.size() % 2) ? "0" + hex : hex;
  // The count is taken from the padded text, blanks included. "abc" becomes "0abc" and gives 0a
  // bc; "ab  cd" with two blanks has six characters and gives ab cd 00.
  const std::size_t n = text.size() / 2;
  // Blanks are skipped as a character-wise stream extraction does; a character missing at
  // the end reads as nothing and leaves its nibble 0.
  std::size_t pos = 0;
  auto next = [&]() -> int {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos >= text.size()) return 0;
    return hex_nibble(text[pos++]);
  };
  std::size_t written = 0;
  for (std::size_t i = 0; i < n && written < out_size; ++i) {
    // Two separate statements, because next() moves pos and the operands of a single sum could be
    // evaluated in either order.
    const int hi = next();
    const int lo = next();
    out[written++] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return written;
}

// Changes A to Z alone, without asking the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string to_lower(const std::string& text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> split_string(const std::string& text, char delimiter) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string field;
  while (std::getline(in, field, delimiter)) out.push_back(field);
  return out;
}

// `consumed` is added to, not set, so a caller can keep one running offset over a buffer. For
// "ab\r\ncd" the result is "ab" and the offset grows by 4, line feed included. Without a line feed
// the whole rest is returned and counted; null bytes leave the offset as it was.
std::string read_line(const char* bytes, std::size_t length, std::size_t& consumed) {
  std::string line;
  if (!bytes) return line;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      consumed += i + 1;
      return line;
    }
    if (c != '\r') line.push_back(c);
  }
  consumed += length;
  return line;
}

// Fills from the last byte backwards, so the order does not depend on the host: 0x01020304 is
// stored as 01 02 03 04. `out` must have room for four bytes.
void store_be32(std::uint32_t value, unsigned char* out) {
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
}

void store_be64(std::uint64_t value, unsigned char* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
}

// A zero in any place makes the answer false, even where the comparison would hold: 3 between 0
// and 5 is false. Both bounds are inclusive.
bool in_range_nonzero(std::uint32_t a, std::uint32_t low, std::uint32_t high) {
  return a != 0 && low != 0 && high != 0 && low <= a && a <= high;
}

bool less_nonzero(std::uint32_t a, std::uint32_t b) { return a != 0 && b != 0 && a < b; }

std::string version_to_string(const version_triple& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// Compares numbers, not texts, so 1.10.0 ranks above 1.9.0.
int compare_versions(const version_triple& a, const version_triple& b) {
  if (a.major != b.major) return a.major > b.major ? 1 : -1;
  if (a.minor != b.minor) return a.minor > b.minor ? 1 : -1;
  if (a.patch != b.patch) return a.patch > b.patch ? 1 : -1;
  return 0;
}

std::string utf16_to_utf8(const std::wstring& text) {
  return QString::fromWCharArray(text.c_str()).toUtf8().toStdString();
}

std::string wstring_to_utf8(std::wstring text) { return utf16_to_utf8(text); }

std::wstring utf8_to_utf16(const std::string& text) { return QString::fromUtf8(text.c_str()).toStdWString(); }

std::wstring utf8_to_wstring(std::string text) { return utf8_to_utf16(text); }

std::string utf8_to_oem(const std::string& text) { return text; }

// Widens byte by byte without decoding, so a two-byte UTF-8 character becomes two wide characters.
// The unsigned loop variable keeps bytes from 0x80 up from turning into negative values.
std::wstring widen_ascii(std::string text) {
  std::wstring out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
  return out;
}

// Passes the size explicitly, so embedded zero bytes are counted. A character outside the basic
// plane counts as 2.
int utf16_length(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size())).size();
}

std::string utf8_mid(const std::string& text, int position, int count) {
  const QString s = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  if (position >= s.size()) return std::string();
  return s.mid(position, count).toUtf8().toStdString();
}

// Composes, for example, "e" plus a combining acute (three bytes) into the single two-byte letter,
// so both spellings compare equal. Invalid UTF-8 comes back as replacement characters.
std::string normalize_nfc(const std::string& text) {
  // ASCII is its own normal form: the trees compare every name of a folder through here.
  if (is_ascii(text)) return text;
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()))
      .normalized(QString::NormalizationForm_C)
      .toUtf8()
      .toStdString();
}

std::string normalize_nfc_utf8(const std::string& text) { return normalize_nfc(text); }

std::string percent_encode(const std::string& text) {
  // Byte-wise, so a byte that is not valid UTF-8 is encoded as it is, never replaced.
  return QByteArray(text.data(), static_cast<int>(text.size())).toPercentEncoding().toStdString();
}

std::string to_generic_utf8_path(const std::wstring& path) { return utf16_to_utf8(path); }

std::string preferred_path_to_utf8(const std::wstring& path) { return utf16_to_utf8(path); }

QString append_utf8(const QString& text, const char* utf8) {
  QString out(text);
  if (utf8) out.append(QString::fromUtf8(utf8));
  return out;
}

// A "-" also separates the parts of a date, so unlike "Z" and "+" it counts only where an offset
// would start: six from the end for "-05:00", five for "-0500". "2024-05-01" has a "-" six from
// the end but no ":" three from the end, and is rejected.
bool has_timezone(const QString& text) {
  if (text.contains(QLatin1Char('Z')) || text.contains(QLatin1Char('+'))) return true;
  const int n = text.size();
  auto reads = [&](int at) {
    bool ok = false;
    text.mid(at, 2).toInt(&ok, 10);
    return ok;
  };
  auto sign = [&](int at) { return text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-'); };
  if (n > 5 && sign(n - 6) && text.at(n - 3) == QLatin1Char(':') && reads(n - 5) && reads(n - 2)) return true;
  if (n < 5) return false;
  return sign(n - 5) && reads(n - 4) && reads(n - 2);
}

pt::ptime parse_iso_datetime(const std::string& input) {
  QString text = QString::fromUtf8(input.data(), static_cast<int>(input.size())).trimmed();
  if (text.isEmpty()) return pt::ptime(pt::not_a_date_time);

  const int dot = text.indexOf(QLatin1Char('.'));
  if (dot >= 0) {
    int end = text.size();
    for (int i = dot + 1; i < text.size(); ++i) {
      const QChar c = text.at(i);
      if (c == QLatin1Char('Z') || c == QLatin1Char('+') || c == QLatin1Char('-')) {
        end = i;
        break;
      }
    }
    // `end` stops at the zone, so only fraction digits are counted. ".123456Z" has six; removing
    // three leaves ".123Z", which fits the millisecond formats tried below. A dot with no digits
    // is dropped.
    const int digits = end - dot - 1;
    if (digits > 3)
      text.remove(dot + 4, digits - 3);
    else if (digits == 0)
      text.remove(dot, 1);
  }

  bool ok = false;
  if (text.startsWith(QLatin1Char('@'))) {
    const qlonglong secs = text.mid(1).toLongLong(&ok, 10);
    if (ok) return epoch_seconds_to_ptime(secs);
  }
  // Any text that is wholly an integer is taken as epoch seconds, so "20240501" is not read as a
  // compact date.
  const qlonglong secs = text.toLongLong(&ok, 10);
  if (ok) return epoch_seconds_to_ptime(secs);

  if (text.size() > 18 && text.at(10) == QLatin1Char(' ')) text[10] = QLatin1Char('T');
  QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!dt.isValid()) dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (!dt.isValid()) dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (!dt.isValid()) return pt::ptime(pt::not_a_date_time);
  // Qt takes a text without a zone as local time, but here it means UTC. Changing the spec keeps
  // the clock reading: "2024-05-01T10:00:00" becomes 10:00 UTC whatever the machine's zone.
  if (dt.timeSpec() == Qt::LocalTime && !has_timezone(text)) dt.setTimeSpec(Qt::UTC);
  return qdatetime_to_ptime(dt);
}

pt::ptime epoch_seconds_to_ptime(std::int64_t seconds) {
  // Whole days first, so that large values do not overflow the seconds count.
  const std::int64_t days = seconds / 86400;
  // Division truncates towards zero, so both parts carry the sign: 90000 is 1 day and 3600 s, and
  // -1 is 0 days and -1 s, the last second of 1969.
  const std::int64_t rest = seconds % 86400;
  return epoch() + boost::gregorian::days(static_cast<long>(days)) + pt::seconds(static_cast<long>(rest));
}

QDateTime ptime_to_qdatetime(const pt::ptime& t) {
  if (t.is_special()) return QDateTime();
  const pt::time_duration d = t - epoch();
  const std::int64_t secs = d.total_seconds();
  // What is left after the whole seconds, cut to milliseconds: 1.234567 s gives 1 and 234, and the
  // last 567 microseconds are lost.
  const std::int64_t ms = (d - pt::seconds(static_cast<long>(secs))).total_milliseconds();
  return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).addMSecs(ms);
}

pt::ptime qdatetime_to_ptime(const QDateTime& dt) {
  if (!dt.isValid()) return pt::ptime(pt::not_a_date_time);
  const qint64 ms = dt.toMSecsSinceEpoch();
  const qint64 secs = ms / 1000;
  // The remainder keeps the sign of ms, so times before 1970 stay exact: -1500 splits into -1 s
  // and -500 ms.
  return epoch_seconds_to_ptime(secs) + pt::milliseconds(ms - secs * 1000);
}

std::string local_time_string(const std::string& format) {
  // second_clock::local_time raises "could not convert calendar time to local time".
  const pt::ptime now = pt::second_clock::local_time();
  std::ostringstream out;
  // The locale takes ownership of the facet and deletes it, so there is no matching delete here.
  out.imbue(std::locale(std::locale::classic(), new pt::time_facet(format.c_str())));
  out << now;
  return out.str();
}
