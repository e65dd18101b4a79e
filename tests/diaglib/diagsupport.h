#pragma once
// What the diagnostics tests share: the diag child run under a base folder of its own, and the
// log's lines.
#include <regex>
#include <string>
#include <vector>

#include "processspawn.h"
#include "testenv.h"

namespace diagtest {

inline const std::string kChild = std::string(QUELT_CHILDPROCS_DIR) + "/quelt_diag_child";
inline const std::string kFffd = "\xEF\xBF\xBD";  // U+FFFD as the log holds it
inline const std::string kTime = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)";

// Quotes a text for a pattern.
inline std::string quoted(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The banner of a run, as a pattern: the diag child's by default.
inline std::string banner_pattern(const std::string& name = "diagChild 1.0.0.0 x64") {
  const std::string frame = "#{" + std::to_string(2 + 17 + 3 + name.size() + 2) + "}";
  return "\n" + frame + "\n# " + kTime + " - " + quoted(name) + " #\n" + frame + "\n";
}

// A pattern of one line of the log.
inline std::string line_pattern(const std::string& tag, const std::string& text) {
  return "\\[" + kTime + "\\] \\[" + tag + "\\] " + text + "\n";
}

struct diag_base {
  std::string base = testenv::make_temp_dir("local");
  std::string logs() const { return base + "/QueltDadaz/Logs"; }
  std::string log_path() const { return logs() + "/diagChild.log"; }
  std::string log() const { return testenv::read_file(log_path()); }
  testenv::run_result run(const std::vector<std::string>& args, testenv::spawn_options options = {}) const {
    options.env.emplace("LOCALAPPDATA", base);
    return testenv::run(kChild, args, options);
  }
};

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace diagtest
