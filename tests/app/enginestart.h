#pragma once
// The running program against the platform double, with one task folder ready: what the tests
// of the engine's start-up and of the file manager's extensions that ask it share.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "procedures/procedurerun.h"
#include "programrun.h"
#include "testenv.h"
#include "treeroutes.h"

namespace apptest {

// The server listens on its own thread once the start-up handed it the tasks: "Port" may come
// just after "Started.".
inline std::optional<std::uint32_t> port_once_published() {
  testenv::wait_until([] { return published_port().has_value(); }, 30000);
  return published_port();
}

class engine_start : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeplatform::install_feed_routes(double_.srv);
    remote = double_.model().add_folder(double_.root, "Sync", double_.user);
    folder = testenv::make_temp_dir("Sync");
  }

  config_plan config(std::vector<task_plan> tasks) const {
    config_plan plan;
    plan.port = double_.srv.port();
    plan.accountid = proctest::id(double_.user);
    plan.access_token = double_.token;
    plan.tasks = std::move(tasks);
    return plan;
  }
  // The waits of the start-up and of its browser login shortened, English texts.
  void start(program_run& run) {
    run.start({}, {{"QUELT_TEST_CA_BUNDLE", double_.ca_file}, {"QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000"},
                   {"LANG", "en_US.UTF-8"}});
  }

  proctest::platform double_;  // the double with its routes, one user and the user's root
  std::int64_t remote = 0;
  std::string folder;
};

}  // namespace apptest
