#pragma once
// Looks for one logged line by its level word and text.
#include <sstream>
#include <string>

#include "../core/logcapture.h"

// True when a line of `log` has the level (INFO, WARN...) and holds `text` after its prefix.
inline bool has_line(const std::string& log, const std::string& level, const std::string& text) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.find("] [" + level + "]") != std::string::npos && line.find(": " + text) != std::string::npos) return true;
  return false;
}

// How many lines of `log` have the level and hold `text` after their prefix.
inline int count_lines(const std::string& log, const std::string& level, const std::string& text) {
  std::istringstream in(log);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    n += line.find("] [" + level + "]") != std::string::npos && line.find(": " + text) != std::string::npos;
  return n;
}
