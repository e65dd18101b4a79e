#include "runtime/datetimevalue.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <exception>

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

datetimevalue& datetimevalue::set_text(const std::string& text) {
  parsed_.reset();
  text_ = text;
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
