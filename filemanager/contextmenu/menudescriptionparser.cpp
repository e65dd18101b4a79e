/*
 * Turns a menu description into keywords, ids, words, options and icons on demand, with one cursor
 * that moves forward over the parser's own copy of the text. The read methods take their token
 * from nextToken and then move token_start_ up to pos_, which is what hasMore compares with the
 * end of the text. The caller has to ask in the order of the description: a keyword, for a choice
 * its id and label, then options until none is found. The option read also skips the closing quote
 * that a label leaves under the cursor.
 */
#include "menudescriptionparser.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "diaglib/diaglog.h"

namespace {

constexpr int kInfo = 1;

const std::unordered_map<std::string, int>& keywords() {
  static const std::unordered_map<std::string, int> table = {
      {"choice", MenuDescriptionParser::kChoice},
      {"separator", MenuDescriptionParser::kSeparator},
      {"menu", MenuDescriptionParser::kMenu},
      {"end", MenuDescriptionParser::kEnd}};
  return table;
}

const std::unordered_map<std::string, int>& options() {
  static const std::unordered_map<std::string, int> table = {{"icon", MenuDescriptionParser::kIcon},
                                                             {"disabled", MenuDescriptionParser::kDisabled}};
  return table;
}

// Icon names and the context-menu library's icon resources they show.
const std::unordered_map<std::string, int>& icons() {
  static const std::unordered_map<std::string, int> table = {
      {"lock_icon", 210}, {"unlock_icon", 211}, {"other_lock_icon", 213}, {"dlink_icon", 219}, {"ulink_icon", 220},
      {"sync_icon", 228}, {"unsync_icon", 229}, {"logo_icon", 230},       {"custom_icon", -1}};
  return table;
}

bool blank_like(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

MenuDescriptionParser::MenuDescriptionParser(std::string text) : text_(std::move(text)) {}

std::string MenuDescriptionParser::nextToken(const char* separators) {
  while (pos_ < text_.size() && text_[pos_] != '\0' && std::strchr(separators, text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return {};
  token_start_ = pos_;
  const char c = text_[pos_];
  if (c == '"' || c == '\'') {
    // A quoted token runs to the same quote, which the read position stays on; no escapes.
    token_start_ = ++pos_;
    std::size_t end = text_.find(c, pos_);
    pos_ = end == std::string::npos ? text_.size() : end;
    return text_.substr(token_start_, pos_ - token_start_);
  }
  while (pos_ < text_.size() && !blank_like(text_[pos_]) && text_[pos_] != ';') ++pos_;
  // The blank or ';' that ends the token is not consumed, so an option read that stands on ';'
  // gets an empty token, and that ends the option list without an error.
  return text_.substr(token_start_, pos_ - token_start_);
}

int MenuDescriptionParser::readKeyword() {
  const std::string token = nextToken("; \r\n");
  int result = kNoKeyword;
  auto it = keywords().find(token);
  if (it != keywords().end()) {
    result = it->second;
  } else if (!token.empty()) {
    reportError("token error : '" + token + "'");
  }
  token_start_ = pos_;
  return result;
}

int MenuDescriptionParser::readId() {
  const std::string token = nextToken(" ");
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(token.c_str(), &end, 10);
  int result = -1;
  // strtol stops at the first character that is no digit: "12abc" gives 12, while "abc" leaves end
  // at the start and gives -1. The range test matters where long is wider than int, and refuses
  // 2147483648 there.
  if (end != token.c_str() && errno != ERANGE && value >= INT_MIN && value <= INT_MAX) result = static_cast<int>(value);
  if (result == -1 && !token.empty()) reportError("id error : '" + token + "'");
  token_start_ = pos_;
  return result;
}

std::string MenuDescriptionParser::readWord() {
  std::string token = nextToken(" ");
  token_start_ = pos_;
  return token;
}

int MenuDescriptionParser::readOption() {
  const std::string token = nextToken(" \"'");
  int result = kNoOption;
  auto it = options().find(token);
  if (it != options().end()) {
    result = it->second;
  } else if (!token.empty()) {
    reportError("option error : '" + token + "'");
  }
  token_start_ = pos_;
  return result;
}

void MenuDescriptionParser::readIcon(MenuIcon& icon) {
  icon.id = 0;
  const std::string token = nextToken(" ");
  token_start_ = pos_;
  auto it = icons().find(token);
  if (it != icons().end()) {
    icon.id = it->second;
  } else if (!token.empty()) {
    reportError("icon error : '" + token + "'");
  }
  // Only "custom_icon" is followed by a second token; it must be consumed here, or the next option
  // read would take the path for an option.
  if (icon.id == -1) icon.custom_path = nextToken(" ");
  token_start_ = pos_;
}

void MenuDescriptionParser::reportError(const std::string& message) {
  LogLine(kInfo) << message;
  // Taking the smaller position keeps the length below from wrapping. An unknown option in "menu
  // 'A' bold;" is logged as "menu 'A' [bold];".
  const std::size_t start = token_start_ < pos_ ? token_start_ : pos_;
  LogLine(kInfo) << text_.substr(0, start) << "[" << text_.substr(start, pos_ - start) << "]" << text_.substr(pos_);
}
