/*
 * Sends the logger's output to a private file and parses that file back into levels and texts. The
 * queries read the file afresh on each call, so they see what was logged up to then. The logger is
 * shared by the process, so a tap redirects it for everyone until its destructor runs.
 */
#include "logtap.h"

#include "runtime/applogger.h"
#include "testenv.h"

namespace {
// A word's position is its level number: WARN at index 3 equals logtap::warn. A word not found
// here gives -1.
const char* const kWords[] = {"ALL", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "NONE"};
}

logtap::logtap() : path_(testenv::make_temp_dir("log") + "/log.txt") {
  applogger::instance()->set_level(0);
  applogger::instance()->set_file(path_);
}

logtap::~logtap() {
  // Back to a fresh logger on the console.
  applogger::destroy_instance();
}

std::vector<logtap::line> logtap::lines() const {
  // Re-opening the file first writes every queued line into it.
  applogger::instance()->set_file(path_);
  std::vector<line> out;
  const std::string all = testenv::read_file(path_);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string l = all.substr(pos, end - pos);
    pos = end + 1;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // "[date] [LEVEL] fill: text"
    size_t open = l.find("] [");
    if (open == std::string::npos) continue;
    size_t close = l.find(']', open + 3);
    // With no closing bracket, close is npos and this search returns npos too, so one check covers
    // both.
    size_t colon = l.find(": ", close);
    if (close == std::string::npos || colon == std::string::npos) continue;
    // For "[d] [WARN] x: hello", open is 2 and close is 9, so 4 characters are taken from index 5.
    const std::string word = l.substr(open + 3, close - open - 3);
    int lvl = -1;
    for (int i = 0; i < 7; ++i)
      if (word == kWords[i]) lvl = i;
    out.push_back({lvl, l.substr(colon + 2)});
  }
  return out;
}

bool logtap::has(level lvl, const std::string& text) const {
  for (const auto& l : lines())
    if (l.lvl == lvl && l.text == text) return true;
  return false;
}

bool logtap::has_level(level lvl) const {
  for (const auto& l : lines())
    if (l.lvl == lvl) return true;
  return false;
}

std::string logtap::text() const {
  applogger::instance()->set_file(path_);
  return testenv::read_file(path_);
}

std::string logtap::dump() const {
  std::string out = "log lines:\n";
  for (const auto& l : lines())
    out += "  [" + std::string(l.lvl >= 0 && l.lvl < 7 ? kWords[l.lvl] : "?") + "] " + l.text + "\n";
  return out;
}
