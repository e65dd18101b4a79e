#pragma once
// The records of a diagnostics log (the small programs' and the extensions'): its
// "[dd/mm/yy HH:MM:SS] [LEVEL] text" lines, without their time; banners and other lines are
// left out.
#include <string>
#include <vector>

namespace testenv {

struct diag_record {
  std::string level;  // "INFO ", "WARN ", "ERROR", "DEBUG"
  std::string text;
  bool operator==(const diag_record& o) const { return level == o.level && text == o.text; }
};

inline std::vector<diag_record> diag_records(const std::string& log_text) {
  std::vector<diag_record> out;
  std::size_t pos = 0;
  while (pos < log_text.size()) {
    std::size_t end = log_text.find('\n', pos);
    if (end == std::string::npos) end = log_text.size();
    const std::string line = log_text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() >= 28 && line[0] == '[' && line[18] == ']' && line[20] == '[' && line[26] == ']') {
      out.push_back({line.substr(21, 5), line.substr(28)});
    }
  }
  return out;
}

}  // namespace testenv
