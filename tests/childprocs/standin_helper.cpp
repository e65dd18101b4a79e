// Stands in for a helper program (the service installer, the helper installer, the overlay
// checker...) beside the program under test: it appends what it was started with to the
// exec journal and ends with the code its script gives.
//
// Script: "<own file>.script" beside it, one rule a line, "<first argument or *> <exit code>
// [<milliseconds to wait first>]"; the first rule that matches wins; none matching: exit 0.
// "@<text>" in place of the first argument matches when any argument is the text; the exit
// code "crash" ends the run by a signal instead.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "oscompat/testjournal.h"

namespace {

std::string own_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  namespace journal = oscompat::journal;
  const std::string self = own_path();
  const std::string first = argc > 1 ? argv[1] : "";
  char cwd[PATH_MAX] = {};
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  std::string line = "{\"ran\":" + journal::json_string(self) + ",\"args\":[";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + journal::json_string(argv[i]);
  line += "],\"uid\":" + std::to_string(::getuid()) + ",\"euid\":" + std::to_string(::geteuid()) +
          ",\"cwd\":" + journal::json_string(cwd) + ",\"pid\":" + std::to_string(::getpid()) + "}";
  journal::append(journal::kExecFile, line);

  std::ifstream script(self + ".script");
  for (std::string rule; std::getline(script, rule);) {
    std::istringstream in(rule);
    std::string word, code;
    long wait_ms = 0;
    if (!(in >> word >> code)) continue;
    in >> wait_ms;
    bool matches = word == "*" || word == first;
    if (word.size() > 1 && word[0] == '@')
      for (int i = 1; i < argc; ++i) matches = matches || word.compare(1, std::string::npos, argv[i]) == 0;
    if (!matches) continue;
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    if (code == "crash") ::kill(::getpid(), SIGKILL);
    return std::atoi(code.c_str());
  }
  return 0;
}
