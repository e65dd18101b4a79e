#pragma once
// A date kept as text, as a parsed point in time, or both; each side is made from the
// other only when asked, so a date that is only passed along is never parsed.
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <string>

class datetimevalue {
 public:
  datetimevalue() = default;
  datetimevalue(const datetimevalue& other);
  datetimevalue& operator=(const datetimevalue& other);
  datetimevalue(datetimevalue&&) noexcept = default;
  datetimevalue& operator=(datetimevalue&&) noexcept = default;
  ~datetimevalue() = default;

  // Stores the text with its "+00:00" removed and its "T" turned into a space; drops the
  // parsed time.
  datetimevalue& set_text(std::string text);
  // Stores the point in time; the text is made again when asked.
  datetimevalue& set_time(const boost::posix_time::ptime& t);

  // The point in time; not-a-date-time when there is none or the text doesn't parse.
  boost::posix_time::ptime time();
  // The text; the printed point in time when only that is set; "not-a-date-time" when empty.
  std::string to_string();

 private:
  std::string text_;
  std::unique_ptr<boost::posix_time::ptime> parsed_;
};
