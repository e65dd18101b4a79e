#pragma once
// The file manager's test host run against the running program (tests of binaries that define
// QUELT_BIN_DIR and QUELT_EXPLORER_HOST): it loads the registered extension libraries, which
// find the program through its lock and "Port".
#include <string>
#include <vector>

#include "processspawn.h"

namespace apptest {

// A built extension library (or program) of the program's folder.
inline std::string built(const std::string& name) { return std::string(QUELT_BIN_DIR) + "/" + name; }

// The host's answer; a host that did not end in time or failed gives its status instead.
inline std::string host(const std::vector<std::string>& args) {
  const testenv::run_result r = testenv::run(QUELT_EXPLORER_HOST, args);
  if (!r.finished || r.status != 0) return "host status " + std::to_string(r.status) + ": " + r.output;
  return r.output;
}

}  // namespace apptest
