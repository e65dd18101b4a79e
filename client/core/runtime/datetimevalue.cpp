#include "runtime/datetimevalue.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <exception>

namespace {

bool number_at(const std::string& s, std::size_t at, std::size_t n, int& out) {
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
bool parse_stored_form(const std::string& s, boost::posix_time::ptime& out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (s.size() < 19 || !number_at(s, 0, 4, year) || s[4] != '-') return false;
  std::size_t at = 5;
  if (number_at(s, 5, 2, month) && s[7] == '-') {
    at = 8;
  } else {
    month = 0;
    for (int m = 0; m < 12; ++m)
      if (s.compare(5, 3, kMonths[m]) == 0) month = m + 1;
    if (month == 0 || s.size() < 20 || s[8] != '-') return false;
    at = 9;
  }
  if (s.size() < at + 11 || !number_at(s, at, 2, day) || s[at + 2] != ' ' || !number_at(s, at + 3, 2, hour) ||
      s[at + 5] != ':' || !number_at(s, at + 6, 2, minute) || s[at + 8] != ':' || !number_at(s, at + 9, 2, second))
    return false;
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

datetimevalue::datetimevalue(const datetimevalue& other)
    : text_(other.text_),
      parsed_(other.parsed_ ? std::make_unique<boost::posix_time::ptime>(*other.parsed_) : nullptr) {}

datetimevalue& datetimevalue::operator=(const datetimevalue& other) {
  if (this == &other) return *this;
  text_ = other.text_;
  if (!other.parsed_) {
    parsed_.reset();
  } else if (parsed_) {
    *parsed_ = *other.parsed_;
  } else {
    parsed_ = std::make_unique<boost::posix_time::ptime>(*other.parsed_);
  }
  return *this;
}

datetimevalue& datetimevalue::set_text(std::string text) {
  parsed_.reset();
  text_ = std::move(text);
  const size_t zone = text_.find("+00:00");
  if (zone != std::string::npos) text_.erase(zone, 6);
  const size_t t = text_.find('T');
  if (t != std::string::npos) text_[t] = ' ';
  return *this;
}

datetimevalue& datetimevalue::set_time(const boost::posix_time::ptime& t) {
  if (parsed_) {
    *parsed_ = t;
  } else {
    parsed_ = std::make_unique<boost::posix_time::ptime>(t);
  }
  text_.clear();
  return *this;
}

boost::posix_time::ptime datetimevalue::time() {
  if (parsed_) return *parsed_;
  if (text_.empty()) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  boost::posix_time::ptime quick;
  if (parse_stored_form(text_, quick)) {
    parsed_ = std::make_unique<boost::posix_time::ptime>(quick);
    return quick;
  }
  try {
    parsed_ = std::make_unique<boost::posix_time::ptime>(boost::posix_time::time_from_string(text_));
    return *parsed_;
  } catch (const std::exception&) {
    parsed_.reset();
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
}

std::string datetimevalue::to_string() {
  if (!text_.empty()) return text_;
  if (!parsed_) return "not-a-date-time";
  text_ = boost::posix_time::to_simple_string(*parsed_);
  return text_;
}
