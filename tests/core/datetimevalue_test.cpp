/*
 * Checks a value that can be set either as text or as a time and gives the other form when asked.
 * set_text replaces the first T by a space, drops the first +00:00 and otherwise keeps the text;
 * time() parses that text and gives not-a-date-time when it can't. After set_time, to_string()
 * prints Boost's default form with the month's name. The newest setter wins, and copies, moves and
 * assignments must replace whatever the target held before.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "runtime/datetimevalue.h"

namespace bpt = boost::posix_time;
using boost::gregorian::date;

TEST(DateTimeValue, PlatformTextIsNormalisedAndParsedOnDemand) {
  datetimevalue v;
  v.set_text("2024-03-05T14:07:09+00:00");
  EXPECT_EQ(v.time(), bpt::ptime(date(2024, 3, 5), bpt::time_duration(14, 7, 9)));
  EXPECT_EQ(v.to_string(), "2024-03-05 14:07:09");  // the stored text, not the printed form
}

// The third form is the one to_string() prints after set_time, so printed text can be read back.
// All three come back letter for letter.
TEST(DateTimeValue, AcceptedTextForms) {
  const std::pair<const char*, bpt::ptime> cases[] = {
      {"2024-03-05 14:07:09", bpt::ptime(date(2024, 3, 5), bpt::time_duration(14, 7, 9))},
      {"2024-03-05 14:07:09.123", bpt::ptime(date(2024, 3, 5), bpt::time_duration(14, 7, 9) + bpt::milliseconds(123))},
      {"2024-Mar-05 14:07:09", bpt::ptime(date(2024, 3, 5), bpt::time_duration(14, 7, 9))},
  };
  for (const auto& c : cases) {
    datetimevalue v;
    v.set_text(c.first);
    EXPECT_EQ(v.time(), c.second) << c.first;
    EXPECT_EQ(v.to_string(), c.first);
  }
}

TEST(DateTimeValue, StoredFormsReadAsBoostsParserReadsThem) {
  // The quick reading of the stored forms must give what the general parser gives, and leave
  // every other text to it.
  const char* const texts[] = {
      "2024-03-05 14:07:09",        "2024-Dec-31 23:59:59",        "2024-03-05 14:07:09.5",
      "2024-03-05 14:07:09.000001", "2024-Mar-05 00:00:00.123456", "2024-03-05 14:07:09.1234567",
      "2024-02-29 12:00:00",        "2023-02-29 12:00:00",         "2024-04-31 12:00:00",
      "2024-13-05 14:07:09",        "2024-03-05 24:00:00",         "2024-03-05 14:60:00",
      "2024-03-05 14:07:60",        "2024-Foo-05 14:07:09",        "2024-03-05 14:07:09.",
      "2024-03-05 14:07:09x",       "2024-03-05 14:07",            "0999-03-05 14:07:09",
      "2024-3-5 14:07:09",          "2024-03-05  14:07:09",        "2024-mar-05 14:07:09",
  };
  for (const char* text : texts) {
    // Stays not-a-date-time when Boost throws, and two such values compare equal, so a text that
    // Boost rejects must be rejected here too. Taking the expectation from Boost at run time
    // settles odd rows such as 14:60:00 without a hand-written answer.
    bpt::ptime expected(bpt::not_a_date_time);
    try {
      expected = bpt::time_from_string(text);
    } catch (const std::exception&) {
    }
    datetimevalue v;
    v.set_text(text);
    EXPECT_EQ(v.time(), expected) << text;
  }
}

TEST(DateTimeValue, OtherZoneSuffixesStayAndDoNotParse) {
  for (const char* text : {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09+02:00", "garbage"}) {
    datetimevalue v;
    v.set_text(text);
    EXPECT_TRUE(v.time().is_not_a_date_time()) << text;
    EXPECT_TRUE(v.time().is_not_a_date_time()) << text;  // tried again, same answer
    std::string expected = text;
    // The first T becomes a space even when the text can't be parsed; garbage has no capital T and
    // stays as it is.
    if (expected.find('T') != std::string::npos) expected[expected.find('T')] = ' ';
    EXPECT_EQ(v.to_string(), expected);
  }
}

TEST(DateTimeValue, OnlyTheFirstOffsetAndTAreTouched) {
  datetimevalue v;
  // The first +00:00 and the first T are used up; the second offset and the closing T stay and end
  // the expected text.
  v.set_text("2024-03-05T14:07:09+00:00+00:00T");
  EXPECT_EQ(v.to_string(), "2024-03-05 14:07:09+00:00T");
}

TEST(DateTimeValue, SetTimePrintsTheDefaultFormOnce) {
  datetimevalue v;
  v.set_time(bpt::ptime(date(2024, 3, 5), bpt::time_duration(14, 7, 9)));
  EXPECT_EQ(v.to_string(), "2024-Mar-05 14:07:09");
  EXPECT_EQ(v.to_string(), "2024-Mar-05 14:07:09");
  datetimevalue w;
  // 250 microseconds print as six digits, .000250, while a whole second prints no fraction.
  w.set_time(bpt::ptime(date(2024, 3, 5), bpt::time_duration(14, 7, 9) + bpt::microseconds(250)));
  EXPECT_EQ(w.to_string(), "2024-Mar-05 14:07:09.000250");
  datetimevalue special;
  special.set_time(bpt::ptime(bpt::pos_infin));
  EXPECT_EQ(special.to_string(), "+infinity");
}

TEST(DateTimeValue, FreshValue) {
  datetimevalue v;
  EXPECT_TRUE(v.time().is_not_a_date_time());
  EXPECT_EQ(v.to_string(), "not-a-date-time");
}

TEST(DateTimeValue, EmptyTextAfterSetTimeDropsTheTime) {
  datetimevalue v;
  v.set_time(bpt::ptime(date(2020, 1, 1)));
  // An empty text counts as no value, so the time set before must not show through.
  v.set_text("");
  EXPECT_EQ(v.to_string(), "not-a-date-time");
  EXPECT_TRUE(v.time().is_not_a_date_time());
}

TEST(DateTimeValue, CopiesAreIndependent) {
  datetimevalue a;
  a.set_time(bpt::ptime(date(2021, 6, 7)));
  datetimevalue b(a);
  datetimevalue c;
  c.set_text("2000-01-01 00:00:00");
  // c still holds a text here; the assignment must drop it, or the old year 2000 would win over
  // the copied time.
  c = a;
  a.set_time(bpt::ptime(date(1999, 1, 1)));
  EXPECT_EQ(b.time(), bpt::ptime(date(2021, 6, 7)));
  EXPECT_EQ(c.time(), bpt::ptime(date(2021, 6, 7)));
  // Self-assignment must not clear the value before it is copied.
  c = c;
  EXPECT_EQ(c.to_string(), "2021-Jun-07 00:00:00");
  datetimevalue d;
  d.set_text("2022-02-02 02:02:02");
  datetimevalue e;
  // d has not been asked for its time yet, so the copied text alone must be enough for e to parse.
  e = d;
  EXPECT_EQ(e.time(), bpt::ptime(date(2022, 2, 2), bpt::time_duration(2, 2, 2)));
  datetimevalue empty;
  e = empty;
  EXPECT_EQ(e.to_string(), "not-a-date-time");
}

TEST(DateTimeValue, TextsOfAnyLengthSurviveCopiesMovesAndReassignment) {
  // The usual forms are kept in the value itself, longer texts apart: every way a value is
  // passed on must keep its text whole, whichever way it was kept before.
  const std::string texts[] = {
      "",
      "2024-03-05 14:07:09",
      "2024-Mar-05 14:07:09.000250",
      "2024-03-05 14:07:09.123456789x",    // 30 characters
      "2024-03-05 14:07:09.123456789xy",   // 31
      std::string(200, 'z'),
  };
  // All 36 pairs are tried, so that short replaces long, long replaces short and empty replaces
  // both. None of the texts holds a capital T or +00:00, so each non-empty one must come back
  // unchanged.
  for (const std::string& first : texts) {
    for (const std::string& second : texts) {
      const std::string expected_first = first.empty() ? "not-a-date-time" : first;
      const std::string expected_second = second.empty() ? "not-a-date-time" : second;
      datetimevalue a;
      a.set_text(first);
      datetimevalue copy(a);
      EXPECT_EQ(copy.to_string(), expected_first);
      datetimevalue b;
      b.set_text(second);
      copy = b;
      EXPECT_EQ(copy.to_string(), expected_second) << first << " <- " << second;
      EXPECT_EQ(a.to_string(), expected_first);
      datetimevalue moved(std::move(a));
      EXPECT_EQ(moved.to_string(), expected_first);
      moved = std::move(b);
      EXPECT_EQ(moved.to_string(), expected_second) << first << " <- " << second;
      moved.set_text(first);
      EXPECT_EQ(moved.to_string(), expected_first);
      moved.set_time(bpt::ptime(date(2024, 3, 5), bpt::time_duration(14, 7, 9)));
      EXPECT_EQ(moved.to_string(), "2024-Mar-05 14:07:09");
    }
  }
}
