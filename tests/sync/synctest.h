#pragma once
// Small helpers of the engine tests.
#include <string>

#include "runtime/applogger.h"

namespace synctest {

// True when the log text holds `line` written at `level` (0 ALL ... 6 NONE).
inline bool logged(const std::string& log, int level, const std::string& line) {
  const std::string marked = applogger::format_line("", line, level, 0);
  // Everything after the date: "[LEVEL] : text".
  return log.find(marked.substr(marked.find("] [") + 2)) != std::string::npos;
}

}  // namespace synctest
