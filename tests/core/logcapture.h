#pragma once
// Sends the program log to a file of the test's own while it lives, with the catalogue loaded.
#include <string>

#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "testenv.h"

class LogCapture {
 public:
  LogCapture() : path_(testenv::make_temp_dir("log") + "/log.txt") {
    translations::instance()->load();
    start();
  }
  ~LogCapture() { applogger::destroy_instance(); }
  // The log text once every queued line is written.
  std::string text() {
    applogger::destroy_instance();  // stops and joins the writer: every line is written
    std::string t = testenv::read_file(path_);
    start();
    return t;
  }
  // Every line queued so far, written without stopping the writer (for waiting on a line
  // while other threads go on logging).
  std::string peek() const {
    applogger::instance()->flush();
    return testenv::read_file(path_);
  }
  // How many times `needle` occurs in the log. It stops the writer a moment: lines other threads
  // log meanwhile miss the file, so a wait on a running engine counts with written() instead.
  int count(const std::string& needle) { return occurrences(text(), needle); }
  // How many times `needle` occurs in the lines queued so far.
  int written(const std::string& needle) const { return occurrences(peek(), needle); }

 private:
  static int occurrences(const std::string& t, const std::string& needle) {
    int n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }
  void start() {
    applogger::destroy_instance();
    applogger::instance()->set_level(0);
    applogger::instance()->set_file(path_);
  }
  std::string path_;
};
