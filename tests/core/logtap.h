#pragma once
// Collects the program log's lines while it lives: the logger writes to a private file, read
// back (after a flush) when a test asks. Lines of every level are kept.
#include <string>
#include <vector>

class logtap {
 public:
  enum level { all = 0, debug = 1, info = 2, warn = 3, error = 4, fatal = 5 };
  struct line {
    int lvl;
    std::string text;
  };

  logtap();
  ~logtap();
  logtap(const logtap&) = delete;
  logtap& operator=(const logtap&) = delete;

  // The lines logged since the tap was made, in order.
  std::vector<line> lines() const;
  bool has(level lvl, const std::string& text) const;
  bool has_level(level lvl) const;
  // The lines with their levels, for failure messages.
  std::string dump() const;
  // The whole log as written, lines of several rows included.
  std::string text() const;

 private:
  std::string path_;
};
