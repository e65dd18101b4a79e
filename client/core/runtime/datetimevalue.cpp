/*
 * Holds a date as text, as a parsed time or as both, and converts between them on demand. set_text
 * and set_time each replace one side and invalidate the other; time() and to_string() fill in the
 * missing side and keep it, so both change the object although they read like getters. Text of up
 * to 30 characters lies inside the object and longer text in a heap string the object owns, with
 * length_ telling which one is live.
 */
#include "runtime/datetimevalue.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <exception>

namespace {

// Does no bounds check: the caller makes sure that at + n lies within s. After a failure, out
// holds the digits read so far.
bool number_at(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The forms this program stores, "2024-03-05 14:07:09" and "2024-Mar-05 14:07:09", with up to
// the clock's fractional digits, read without boost's general parser (a start-up compares every
// recorded file's date). Anything else, or a field out of range, is left to that parser, so the
// answer is always the one it gives.
bool parse_stored_form(std::string_view s, boost::posix_time::ptime& out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // 19 is the length of the shorter form; testing it first keeps the fixed indexes below within
  // the text.
  if (s.size() < 19 || !number_at(s, 0, 4, year) || s[4] != '-') return false;
  std::size_t at = 5;
  if (number_at(s, 5, 2, month) && s[7] == '-') {
    at = 8;
  } else {
    // The digit test may have left a number here, as "2024-123" leaves 12; without the reset it
    // would pass for a month name that was found.
    month = 0;
    for (int m = 0; m < 12; ++m)
      if (s.compare(5, 3, kMonths[m]) == 0) month = m + 1;
    if (month == 0 || s.size() < 20 || s[8] != '-') return false;
    at = 9;
  }
  if (s.size() < at + 11 || !number_at(s, at, 2, day) || s[at + 2] != ' ' || !number_at(s, at + 3, 2, hour) ||
      s[at + 5] != ':' || !number_at(s, at + 6, 2, minute) || s[at + 8] != ':' || !number_at(s, at + 9, 2, second))
    return false;
  // Only rough limits: a day such as 30 February passes here and is refused by the date
  // constructor below, whose exception becomes false.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  at += 11;
  std::int64_t ticks = 0;
  if (at < s.size()) {
    const std::size_t digits = s.size() - at - 1;
    const auto precision = static_cast<std::size_t>(boost::posix_time::time_duration::num_fractional_digits());
    if (s[at] != '.' || digits == 0 || digits > precision) return false;
    for (std::size_t i = at + 1; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      ticks = ticks * 10 + (s[i] - '0');
    }
    // Scales the fraction to the clock's tick: with six fractional digits ".5" gives 5, then
    // 500000.
    for (std::size_t i = digits; i < precision; ++i) ticks *= 10;
  }
  try {
    const boost::gregorian::date d(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                   static_cast<unsigned short>(day));
    out = boost::posix_time::ptime(d, boost::posix_time::time_duration(hour, minute, second, ticks));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The member initialisers have already set length_ to 0, so the assignment finds no heap string to
// free.
datetimevalue::datetimevalue(const datetimevalue& other) { *this = other; }

datetimevalue& datetimevalue::operator=(const datetimevalue& other) {
  if (this == &other) return *this;
  store_text(other.text());
  parsed_ = other.parsed_;
  time_ = other.time_;
  return *this;
}

datetimevalue::datetimevalue(datetimevalue&& other) noexcept { *this = std::move(other); }

// Takes over the heap string instead of copying it. Setting the source's length_ to 0 is what
// passes ownership: otherwise both destructors would delete the same string. The source is left as
// an empty date.
datetimevalue& datetimevalue::operator=(datetimevalue&& other) noexcept {
  if (this == &other) return *this;
  drop_long_text();
  if (other.length_ == kLongText) {
    long_text_ = other.long_text_;
  } else {
    std::copy(other.inline_, other.inline_ + other.length_, inline_);
  }
  length_ = other.length_;
  parsed_ = other.parsed_;
  time_ = other.time_;
  other.length_ = 0;
  other.parsed_ = false;
  return *this;
}

datetimevalue::~datetimevalue() { drop_long_text(); }

void datetimevalue::drop_long_text() {
  if (length_ != kLongText) return;
  delete long_text_;
  length_ = 0;
}

std::string_view datetimevalue::text() const {
  if (length_ == kLongText) return *long_text_;
  return std::string_view(inline_, length_);
}

void datetimevalue::store_text(std::string_view text) {
  if (text.size() > kInlineText) {
    if (length_ == kLongText) {
      long_text_->assign(text);
    } else {
      // length_ changes only after the allocation succeeded, so an exception from new leaves the
      // old inline text in force.
      long_text_ = new std::string(text);
      length_ = kLongText;
    }
    return;
  }
  drop_long_text();
  std::copy(text.begin(), text.end(), inline_);
  length_ = static_cast<std::uint8_t>(text.size());
}

datetimevalue& datetimevalue::set_text(std::string text) {
  parsed_ = false;
  // "2024-03-05T14:07:09+00:00" becomes "2024-03-05 14:07:09", the form parse_stored_form reads.
  // Other zone offsets stay in the text.
  const size_t zone = text.find("+00:00");
  if (zone != std::string::npos) text.erase(zone, 6);
  const size_t t = text.find('T');
  if (t != std::string::npos) text[t] = ' ';
  store_text(text);
  return *this;
}

datetimevalue& datetimevalue::set_time(const boost::posix_time::ptime& t) {
  time_ = t;
  parsed_ = true;
  // The old text must go, since to_string() prefers stored text to the parsed time.
  store_text({});
  return *this;
}

boost::posix_time::ptime datetimevalue::time() {
  if (parsed_) return time_;
  const std::string_view text = this->text();
  if (text.empty()) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  if (parse_stored_form(text, time_)) {
    parsed_ = true;
    return time_;
  }
  try {
    time_ = boost::posix_time::time_from_string(std::string(text));
    parsed_ = true;
    return time_;
  } catch (const std::exception&) {
    // parsed_ stays false, so text that doesn't parse is tried again on each call.
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
}

std::string datetimevalue::to_string() {
  if (const std::string_view text = this->text(); !text.empty()) return std::string(text);
  if (!parsed_) return "not-a-date-time";
  const std::string printed = boost::posix_time::to_simple_string(time_);
  // parsed_ stays true: from here on the object holds both sides.
  store_text(printed);
  return printed;
}
