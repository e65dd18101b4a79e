#pragma once
// A date kept as text, as a parsed point in time, or both; each side is made from the
// other only when asked, so a date that is only passed along is never parsed.
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class datetimevalue {
 public:
  datetimevalue() = default;
  datetimevalue(const datetimevalue& other);
  datetimevalue& operator=(const datetimevalue& other);
  datetimevalue(datetimevalue&& other) noexcept;
  datetimevalue& operator=(datetimevalue&& other) noexcept;
  ~datetimevalue();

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
  // A record holds one or two of these and a start reads 100,000s of records: the text of the
  // usual forms and the parsed time are kept in place, not in blocks of their own.
  static constexpr std::size_t kInlineText = 30;
  static constexpr std::uint8_t kLongText = 0xff;

  std::string_view text() const;
  void store_text(std::string_view text);
  void drop_long_text();

  union {
    char inline_[kInlineText] = {};
    std::string* long_text_;  // when length_ is kLongText
  };
  std::uint8_t length_ = 0;
  bool parsed_ = false;
  boost::posix_time::ptime time_;
};
