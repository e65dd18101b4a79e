// A quit at each slow moment of the running program (a platform request of the start-up held
// by the platform, the wait for new credentials, the helper installer's run, a task's start, a
// long download) ends the program with code 0 within a few seconds.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <functional>
#include <string>

#include "blockroutes.h"
#include "enginestart.h"
#include "fakeplatform.h"
#include "programrun.h"
#include "testenv.h"

namespace {

using apptest::program_run;

// The quit's bound: every thread the program runs ends well within it.
constexpr int kQuitBoundMs = 5000;

// One way to hold the program up. The test calls arrange before the program starts and then polls
// reached until it is true, so reached must be cheap and free of side effects.
struct slow_moment {
  const char* why;
  // Makes the moment come: faults of the double, the helper stand-in, the configuration.
  std::function<void(proctest::platform&, program_run&, apptest::config_plan&, std::int64_t remote)> arrange;
  // The program is in it.
  std::function<bool(proctest::platform&, program_run&)> reached;
};

// googletest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const slow_moment& c, std::ostream* os) { *os << c.why; }

fakeplatform::fault stalled(const std::string& method, const std::string& path) {
  fakeplatform::fault f;
  f.method = method;
  f.path = path;
  f.stall = true;
  f.times = -1;
  return f;
}

// True once the platform has received the request, even if its answer is still held. The path is
// the route's pattern, such as "/api/folder/{id}", spelled as in the fault that stalls it.
bool asked(proctest::platform& p, const std::string& method, const std::string& path) {
  return p.srv.last_request(method, path).has_value();
}

class ProgramQuit : public apptest::engine_start, public ::testing::WithParamInterface<slow_moment> {
 public:
  // Runs after the test body, also when an ASSERT left it early. The requests therefore stay held
  // during the whole quit, and are let go before the fixture is destroyed.
  void TearDown() override { double_.srv.release_stalls(); }
};

}  // namespace

TEST_P(ProgramQuit, a_quit_in_the_slow_moment_ends_the_program_within_the_bound) {
  const slow_moment& c = GetParam();
  program_run run;
  auto plan = config({{folder, remote}});
  c.arrange(double_, run, plan, remote);
  apptest::write_configuration(plan);
  start(run);
  // A moment that never comes fails the test here, because a quit timed outside it would prove
  // nothing.
  ASSERT_TRUE(testenv::wait_until([&] { return c.reached(double_, run); }, 60000)) << run.output();
  const auto asked_at = std::chrono::steady_clock::now();
  // The limit given here is far above the bound, so a late quit is still measured: one of 8000 ms
  // with code 0 passes the first check and fails the second.
  const int code = run.stop(SIGTERM, 60000);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked_at).count();
  EXPECT_EQ(code, 0) << run.output();
  EXPECT_LT(took, kQuitBoundMs);
}

// The last argument turns each name into part of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Moments, ProgramQuit,
    ::testing::Values(
        slow_moment{"startup_platform_request",
                    [](proctest::platform& p, program_run&, apptest::config_plan&, std::int64_t) {
                      p.srv.add_fault(stalled("GET", "/api/publicconfig"));
                    },
                    [](proctest::platform& p, program_run&) { return asked(p, "GET", "/api/publicconfig"); }},
        slow_moment{"credentials_wait",
                    [](proctest::platform& p, program_run&, apptest::config_plan& plan, std::int64_t) {
                      p.srv.set_version("7.1.0");  // one that offers the browser login
                      plan.access_token = "refused";
                    },
                    [](proctest::platform&, program_run&) {
                      // This wait is recognised by its log line, as no single held request marks
                      // it.
                      return apptest::log_count("[GUI] nouveaux identifiants demandes") > 0;
                    }},
        slow_moment{"helper_run",
                    [](proctest::platform&, program_run& run, apptest::config_plan&, std::int64_t) {
                      run.add_standin("QueltHelperInstaller", "check_install 2 60000\n");
                    },
                    [](proctest::platform&, program_run& run) {
                      // Only an entry with "ran" counts, not the mere request to start the helper.
                      // An entry without that key gives an empty string, which cannot match.
                      for (const auto& entry : run.exec_journal())
                        if (entry["ran"].toString().endsWith(QStringLiteral("/QueltHelperInstaller"))) return true;
                      return false;
                    }},
        slow_moment{"task_start",
                    [](proctest::platform& p, program_run&, apptest::config_plan&, std::int64_t) {
                      p.srv.add_fault(stalled("GET", "/api/folder/{id}"));
                    },
                    [](proctest::platform& p, program_run&) { return asked(p, "GET", "/api/folder/{id}"); }},
        slow_moment{"long_download",
                    [](proctest::platform& p, program_run&, apptest::config_plan&, std::int64_t remote) {
                      fakeplatform::add_block_routes(p.srv);
                      p.model().add_file(remote, "big.bin", std::string(1 << 20, 'b'), p.user);
                      // The stall, not the size of the file, keeps the download open, so the
                      // moment lasts however fast the machine is.
                      p.srv.add_fault(stalled("GET", "/api/file/{id}/download"));
                    },
                    [](proctest::platform& p, program_run&) { return asked(p, "GET", "/api/file/{id}/download"); }}),
    [](const ::testing::TestParamInfo<slow_moment>& info) { return std::string(info.param.why); });
