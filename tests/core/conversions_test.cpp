/*
 * Pins down the conversion helpers for speeds, numbers, hex, text encodings, lines, versions and
 * dates, mostly through tables of input and expected output. The tests call free functions and
 * share no fixture, so they can run in any order. Number parsers throw when they find no usable
 * number, while the date parser answers with not-a-date-time and the hex reader carries on past
 * bad digits. The edge rows matter most, because they fix rounding, limits and the handling of
 * empty input.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/conversions.h"

namespace pt = boost::posix_time;

namespace {
// A ptime carries no zone, so the text is taken as it stands and the tests treat it as UTC.
pt::ptime utc(const char* text) { return pt::time_from_string(text); }
}  // namespace

// The unit changes at powers of 1024 and is chosen before rounding. So 1048575 is still below the
// next unit and prints as "1024 Ko/s", one more byte gives "1.0 Mo/sec". The two smaller units
// print whole numbers, which turns 1536 (1.5) into 2; the larger ones keep one decimal.
TEST(Conversions, FormatSpeedTable) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "0 o/sec"},
      {512.4, "512 o/sec"},
      {1023, "1023 o/sec"},
      {1024, "1 Ko/s"},
      {1536, "2 Ko/s"},
      {1048575, "1024 Ko/s"},
      {1048576, "1.0 Mo/sec"},
      {1572864, "1.5 Mo/sec"},
      {1073741823, "1024.0 Mo/sec"},
      {1073741824, "1.0 Go/sec"},
      {1610612736, "1.5 Go/sec"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_speed(c.in), c.out) << c.in;
}

TEST(Conversions, FixedPointAndPercent) {
  EXPECT_EQ(double_to_fixed(3.14159, 3), "3.142");
  EXPECT_EQ(double_to_fixed(2.0, 0), "2");
  EXPECT_EQ(double_to_fixed(1e6, 1), "1000000.0");
  // -0.75 is exact in binary, so this is a true tie between -0.7 and -0.8.
  EXPECT_EQ(double_to_fixed(-0.75, 1), "-0.8");
  // The total comes first: 50 out of 200 is 25.
  EXPECT_DOUBLE_EQ(percent_of(200, 50), 25.0);
  EXPECT_DOUBLE_EQ(percent_of(3, 3), 100.0);
  // A zero total raises nothing. The floating-point division gives infinity for 5 / 0 and NaN for
  // 0 / 0, so a caller that shows the result has to deal with both.
  EXPECT_TRUE(std::isinf(percent_of(0, 5)));
  EXPECT_TRUE(std::isnan(percent_of(0, 0)));
}

TEST(Conversions, NumbersToText) {
  EXPECT_EQ(int_to_string(0), "0");
  // Written as a subtraction because 2147483648 does not fit an int, and the minus sign would only
  // be applied afterwards.
  EXPECT_EQ(int_to_string(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(uint64_to_string(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(bool_to_string(true), "true");
  EXPECT_EQ(bool_to_string(false), "false");
}

TEST(Conversions, TextToNumbersReadsThePrefix) {
  // Leading blanks are skipped and reading stops at the first character that cannot continue the
  // number, so trailing text is ignored.
  EXPECT_EQ(string_to_uint("12abc"), 12u);
  EXPECT_EQ(string_to_uint("  42"), 42u);
  EXPECT_EQ(string_to_uint("1080-beta"), 1080u);
  EXPECT_EQ(string_to_uint("4294967295"), 4294967295u);
  // Despite its name, the function covers the full unsigned 64-bit range.
  EXPECT_EQ(string_to_int64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(string_to_int64("123 456"), 123ull);
  EXPECT_DOUBLE_EQ(string_to_double("3.5x"), 3.5);
  EXPECT_DOUBLE_EQ(string_to_double(" 1e3"), 1000.0);
  EXPECT_DOUBLE_EQ(string_to_double(".5"), 0.5);
  // At least one digit is required: without one, all three parsers throw rather than return 0.
  for (const char* bad : {"abc", "", "   ", "-", "x12"}) {
    EXPECT_THROW(string_to_uint(bad), std::exception) << bad;
    EXPECT_THROW(string_to_int64(bad), std::exception) << bad;
    EXPECT_THROW(string_to_double(bad), std::exception) << bad;
  }
  // One past the 32-bit maximum has to throw, not wrap round to 0.
  EXPECT_THROW(string_to_uint("4294967296"), std::exception);
  // The integer parsers refuse a minus sign, even after blanks; the C function strtoul would turn
  // -1 into a huge positive number. The double parser accepts it.
  EXPECT_THROW(string_to_uint("-1"), std::exception);
  EXPECT_THROW(string_to_int64(" -5"), std::exception);
  EXPECT_DOUBLE_EQ(string_to_double("-2.5"), -2.5);
  EXPECT_THROW(string_to_int64("18446744073709551616"), std::exception);
}

TEST(Conversions, HexBothWays) {
  const unsigned char bytes[] = {0x00, 0xff, 0x0a, 0xbc};
  EXPECT_EQ(bytes_to_hex(bytes, 4), "00ff0abc");
  EXPECT_EQ(bytes_to_hex(bytes, 0), "");

  unsigned char out[8] = {};
  // With an odd number of digits the first one stands alone, as if a zero came before it: "abc" is
  // read as 0a bc.
  EXPECT_EQ(hex_to_bytes("abc", out, sizeof out), 2u);
  EXPECT_EQ(out[0], 0x0a);
  EXPECT_EQ(out[1], 0xbc);
  EXPECT_EQ(hex_to_bytes("DEADbeef", out, sizeof out), 4u);
  // Both cases are accepted on input, but the output is always lower case, so a round trip does
  // not keep capitals.
  EXPECT_EQ(bytes_to_hex(out, 4), "deadbeef");
  // A character that is not a hex digit counts as 0 and is not reported: "g1" gives 01 and "1g"
  // gives 10. The returned count therefore says nothing about whether the text was valid.
  EXPECT_EQ(hex_to_bytes("g1", out, sizeof out), 1u);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(hex_to_bytes("1g", out, sizeof out), 1u);
  EXPECT_EQ(out[0], 0x10);
  // Never beyond the buffer.
  unsigned char small[3] = {0x55, 0x55, 0x55};
  EXPECT_EQ(hex_to_bytes("aabbcc", small, 2), 2u);
  // The filler byte after the two allowed ones must survive, although the text holds three bytes.
  EXPECT_EQ(small[2], 0x55);
  EXPECT_EQ(hex_to_bytes("", out, sizeof out), 0u);
}

TEST(Conversions, LowerCaseIsAsciiOnly) {
  EXPECT_EQ(to_lower("ABC-xyz_Z09"), "abc-xyz_z09");
  EXPECT_EQ(to_lower("\xc3\x89t\xc3\xa9"), "\xc3\x89t\xc3\xa9");  // "Été" keeps its É
}

TEST(Conversions, SplitStringTable) {
  using v = std::vector<std::string>;
  // A separator at the very end does not open another piece: "a,b,," gives three pieces, not four,
  // and "," gives one empty piece. Empty pieces at the start or in the middle are kept.
  const struct {
    const char* in;
    v out;
  } cases[] = {
      {"a,,b,", v{"a", "", "b"}}, {"", v{}},          {",", v{""}},
      {",a", v{"", "a"}},         {"abc", v{"abc"}}, {"a,b,,", v{"a", "b", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_string(c.in, ','), c.out) << c.in;
}

TEST(Conversions, ReadLineWalksABuffer) {
  const std::string buf = "ab\r\ncd";
  std::size_t consumed = 0;
  EXPECT_EQ(read_line(buf.data(), buf.size(), consumed), "ab");
  // The count includes the line ending, and "\r\n" is a single ending: two letters plus two
  // characters.
  EXPECT_EQ(consumed, 4u);
  // The function adds to the counter instead of setting it, so 4 becomes 6 and the same variable
  // can serve as the position in the buffer.
  EXPECT_EQ(read_line(buf.data() + consumed, buf.size() - consumed, consumed), "cd");
  EXPECT_EQ(consumed, 6u);

  // The run "\n\n\r" after y yields just one empty line, so two of its three characters count as a
  // single ending. A final "\r" adds no empty line after z.
  const std::string many = "x\ny\n\n\rz\r";
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < many.size()) lines.push_back(read_line(many.data() + pos, many.size() - pos, pos));
  EXPECT_EQ(lines, (std::vector<std::string>{"x", "y", "", "z"}));
  EXPECT_EQ(pos, many.size());
}

TEST(Conversions, BigEndianStores) {
  unsigned char b[8];
  store_be32(0x01020304u, b);
  EXPECT_EQ(bytes_to_hex(b, 4), "01020304");
  store_be64(0x0102030405060708ull, b);
  EXPECT_EQ(bytes_to_hex(b, 8), "0102030405060708");
}

TEST(Conversions, NonZeroComparisons) {
  // The arguments are value, low and high, with both bounds included. A zero makes the result
  // false even where the plain comparison would hold, as for 5 between 0 and 10, or for 0 < 2
  // below.
  EXPECT_TRUE(in_range_nonzero(5, 1, 10));
  EXPECT_TRUE(in_range_nonzero(1, 1, 1));
  EXPECT_FALSE(in_range_nonzero(0, 0, 10));
  EXPECT_FALSE(in_range_nonzero(5, 0, 10));
  EXPECT_FALSE(in_range_nonzero(5, 1, 0));
  EXPECT_FALSE(in_range_nonzero(11, 1, 10));
  EXPECT_TRUE(less_nonzero(1, 2));
  EXPECT_FALSE(less_nonzero(0, 2));
  EXPECT_FALSE(less_nonzero(2, 2));
  EXPECT_FALSE(less_nonzero(1, 0));
}

TEST(Conversions, VersionsCompareAsUnsigned) {
  // Fields are compared as numbers from the first to the last, so 2.10.0 beats 2.9.9, which a text
  // comparison would get wrong. 4000000000 would be negative as a signed int and lose to 1.
  const struct {
    version_triple a, b;
    int out;
  } cases[] = {
      {{2, 10, 0}, {2, 9, 9}, 1},   {{2, 9, 9}, {2, 10, 0}, -1},   {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 3}, {1, 2, 4}, -1},   {{3, 0, 0}, {2, 99, 99}, 1},   {{4000000000u, 0, 0}, {1, 0, 0}, 1},
      {{0, 0, 4294967295u}, {0, 1, 0}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(c.a, c.b), c.out) << version_to_string(c.a) << " vs " << version_to_string(c.b);
  EXPECT_EQ(version_to_string({2, 10, 0}), "2.10.0");
  EXPECT_EQ(version_to_string({}), "0.0.0");
}

TEST(Conversions, Encodings) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80z";  // a é 😀 z
  EXPECT_EQ(utf8_to_utf16(text), std::wstring(L"a\u00e9\U0001F600z"));
  EXPECT_EQ(utf16_to_utf8(L"a\u00e9\U0001F600z"), text);
  // Conversion stops at an embedded zero character. The explicit length 5 is needed to get that
  // character into the string at all.
  EXPECT_EQ(utf8_to_wstring(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(wstring_to_utf8(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(utf8_to_oem(text), text);
  EXPECT_EQ(widen_ascii("AZ~"), L"AZ~");
  EXPECT_EQ(utf16_length(text), 5);  // the emoji takes two UTF-16 units
  EXPECT_EQ(utf16_length(""), 0);
  // Start and length count UTF-16 units, not bytes: a is 0, é is 1, the emoji is 2 and 3, z is 4.
  // Three units from 1 thus cover é and the emoji. A length of -1 means up to the end, and a start
  // at or past the end gives an empty text.
  EXPECT_EQ(utf8_mid(text, 1, 3), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(utf8_mid(text, 1, -1), "\xc3\xa9\xf0\x9f\x98\x80z");
  EXPECT_EQ(utf8_mid(text, 5, 1), "");
  EXPECT_EQ(utf8_mid(text, 9, 1), "");
  for (const char* ascii : {"", "plain name-1.txt", "\x7f"}) EXPECT_TRUE(is_ascii(ascii)) << ascii;
  for (const char* other : {"\xc3\xa9", "a\x80", "name\xff"}) EXPECT_FALSE(is_ascii(other)) << other;
  // The letter e followed by a combining accent, three bytes, becomes the single two-byte é.
  EXPECT_EQ(normalize_nfc("e\xcc\x81"), "\xc3\xa9");
  EXPECT_EQ(normalize_nfc_utf8("e\xcc\x81"), "\xc3\xa9");
  EXPECT_EQ(normalize_nfc("plain name-1.txt"), "plain name-1.txt");
  EXPECT_EQ(normalize_nfc("Cafe\xcc\x81 menu.txt"), "Caf\xc3\xa9 menu.txt");  // composed past an ASCII head
  EXPECT_EQ(append_utf8(QStringLiteral("a"), "\xc3\xa9"), QString::fromUtf8("a\xc3\xa9"));
  // The backslash is an ordinary character in a file name here, so it must not be turned into a
  // slash.
  EXPECT_EQ(to_generic_utf8_path(L"/home/u/a\\b"), "/home/u/a\\b");
  EXPECT_EQ(preferred_path_to_utf8(L"/home/u/x"), "/home/u/x");
}

// Letters, digits and -._~ pass through; other bytes become % and two upper-case hex digits,
// whether or not they form valid UTF-8. The slash is encoded too, so a whole path would lose its
// separators.
TEST(Conversions, PercentEncodeTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a b/\xc3\xa9", "a%20b%2F%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"100%+?&=#", "100%25%2B%3F%26%3D%23"},
      {"", ""},
      {"\xff\x01 ", "%FF%01%20"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// The dashes inside a date are not taken for an offset: "2024-03-05" has no zone. Only the shape
// of the text is looked at, so "-0500" and "1+" count as having one although neither is a date.
TEST(Conversions, HasTimezoneTable) {
  const struct {
    const char* in;
    bool out;
  } cases[] = {
      {"2024-03-05T14:07:09Z", true},     {"2024-03-05T14:07:09-0500", true},
      {"2024-03-05T14:07:09-05:00", true}, {"2024-03-05T14:07:09+02:00", true},
      {"2024-03-05", false},               {"2024-03-05T14:07:09", false},
      {"-0500", true},                     {"abcd", false},
      {"1+", true},                        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_timezone(QString::fromUtf8(c.in)), c.out) << c.in;
}

// Text without a zone is read as UTC, and an offset is subtracted: 14:07 at +02:00 is 12:07.
// Fractions are cut to milliseconds, so .1234567 becomes .123. A bare number, with or without @,
// is a count of seconds since 1970 and may be negative after the @. Unreadable text gives
// not-a-date-time instead of an exception.
TEST(Conversions, ParseIsoDatetimeTable) {
  const struct {
    const char* in;
    const char* utc;  // empty: not-a-date-time
  } cases[] = {
      {"2024-03-05 14:07:09", "2024-03-05 14:07:09"},
      {"2024-03-05T14:07:09", "2024-03-05 14:07:09"},
      {"  2024-03-05T14:07:09Z  ", "2024-03-05 14:07:09"},
      {"2024-03-05T14:07:09.1234567+02:00", "2024-03-05 12:07:09.123"},
      {"2024-03-05T14:07:09.5Z", "2024-03-05 14:07:09.500"},
      {"2024-03-05T14:07:09.Z", "2024-03-05 14:07:09"},
      {"2024-03-05T14:07:09-05:00", "2024-03-05 19:07:09"},
      {"@1700000000", "2023-11-14 22:13:20"},
      {"1700000000", "2023-11-14 22:13:20"},
      {"@-1", "1969-12-31 23:59:59"},
      {"not a date", ""},
      {"", ""},
      {"   ", ""},
      {"@abc", ""},
  };
  for (const auto& c : cases) {
    const pt::ptime got = parse_iso_datetime(c.in);
    if (!*c.utc)
      EXPECT_TRUE(got.is_not_a_date_time()) << c.in << " gave " << got;
    else
      EXPECT_EQ(got, utc(c.utc)) << c.in << " gave " << got;
  }
}

TEST(Conversions, EpochAndQtRoundTrips) {
  EXPECT_EQ(epoch_seconds_to_ptime(0), utc("1970-01-01 00:00:00"));
  EXPECT_EQ(epoch_seconds_to_ptime(1700000000), utc("2023-11-14 22:13:20"));
  // One day and one second before 1970, so the result falls on the 30th and not the 31st.
  EXPECT_EQ(epoch_seconds_to_ptime(-86401), utc("1969-12-30 23:59:59"));
  // This count is beyond 32 bits, so it would fail if the seconds were narrowed on the way.
  EXPECT_EQ(epoch_seconds_to_ptime(32503680000ll), utc("3000-01-01 00:00:00"));

  // The two empty values map onto each other, so a missing date stays missing in both directions.
  EXPECT_FALSE(ptime_to_qdatetime(pt::ptime(pt::not_a_date_time)).isValid());
  EXPECT_TRUE(qdatetime_to_ptime(QDateTime()).is_not_a_date_time());

  // QDateTime holds milliseconds, so the last three digits of the fraction are lost on the way and
  // the round trip ends at .123.
  const pt::ptime t = utc("2024-03-05 14:07:09.123456");
  const QDateTime q = ptime_to_qdatetime(t);
  EXPECT_EQ(q.timeSpec(), Qt::UTC);
  EXPECT_EQ(q.toMSecsSinceEpoch(), 1709647629123ll);
  EXPECT_EQ(qdatetime_to_ptime(q), utc("2024-03-05 14:07:09.123"));

  // Before 1970 the millisecond count is negative; the quarter second must not move to the
  // neighbouring second.
  const pt::ptime before = utc("1969-07-20 20:17:40.250");
  EXPECT_EQ(qdatetime_to_ptime(ptime_to_qdatetime(before)), before);

  // A value with an offset comes back in UTC.
  QDateTime offset = QDateTime::fromString("2024-03-05T14:07:09+02:00", Qt::ISODate);
  EXPECT_EQ(qdatetime_to_ptime(offset), utc("2024-03-05 12:07:09"));
}

TEST(Conversions, LocalTimeStringUsesTheFormat) {
  const QRegularExpression shape("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$");
  const QDateTime before = QDateTime::currentDateTime();
  const QString got = QString::fromStdString(local_time_string("%d/%m/%Y %H:%M:%S"));
  const QDateTime after = QDateTime::currentDateTime();
  EXPECT_TRUE(shape.match(got).hasMatch()) << got.toStdString();
  // The function reads the coarse seconds clock, which may lag Qt's by a tick; a loaded machine
  // may also pause between the readings. Only the time between them, give or take a second, is sure.
  const QDateTime read = QDateTime::fromString(got, "dd/MM/yyyy HH:mm:ss");
  ASSERT_TRUE(read.isValid()) << got.toStdString();
  // Two seconds are allowed downwards: the text has no milliseconds, which can cost almost one
  // second, and the lagging clock can cost another.
  EXPECT_GE(read, before.addSecs(-2)) << got.toStdString();
  EXPECT_LE(read, after.addSecs(1)) << got.toStdString();
  EXPECT_EQ(local_time_string("literal"), "literal");
}
