#pragma once
// Starts a real program as a child of the test, with the test's environment changed where the
// test says (a value, or unset), an optional working folder and its output in a file.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testenv {

struct spawn_options {
  // Variables to set (a value) or to remove (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;          // empty: the test's own
  std::string output_path;  // the child's standard output; empty: the test's own
  bool error_to_output = false;  // its standard error goes to the output file too
};

// Starts `program` with `args` (argv[0] is the program); -1 when it cannot be started.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const spawn_options& options = {});

// Waits for the child to end, bounded; past the bound it is killed and false returned.
bool wait_exit(pid_t pid, int& status, int timeout_ms = 60000);

// Kills and reaps a child at the end of a scope, so that a test that stops early leaves none.
struct child_reaper {
  pid_t pid = -1;
  ~child_reaper();
};

// Starts and waits; `finished` false when the bound passed.
struct run_result {
  pid_t pid = -1;
  bool started = false;
  bool finished = false;
  int status = -1;
  std::string output;
};
run_result run(const std::string& program, const std::vector<std::string>& args, spawn_options options = {},
               int timeout_ms = 60000);

}  // namespace testenv
