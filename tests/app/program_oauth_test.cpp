// A redirect of the browser login given to a new start of the program is handed to the login
// waiting on 127.0.0.1:4242, byte for byte, and nothing else happens in that process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/appfolders.h"
#include "programrun.h"
#include "testenv.h"

using apptest::program_run;

namespace {

bool log_exists() { return ::access(log_file_path().c_str(), F_OK) == 0; }

}  // namespace

// Each case is a fresh process that must connect, send its bytes and end by itself with 0, without
// ever being stopped by the test.
TEST(ProgramOAuthForward, sends_the_decoded_query_without_code_and_one_nul_then_ends_with_0) {
  struct forward_case {
    std::vector<std::string> args;
    std::string sent;
  };
  // The explicit lengths keep the closing nul, which a std::string made from the bare literal
  // would drop. "a%2Fb%20c" decodes to the five bytes "a/b c", so 6 are expected; with no query,
  // the nul alone is sent.
  const std::vector<forward_case> cases = {
      {{"fw-drive://oauth?code=Xy12-ab"}, std::string("Xy12-ab\0", 8)},
      {{"fw-drive://oauth/callback?code=Xy12&state=s1"}, std::string("Xy12&state=s1\0", 14)},
      {{"fw-drive://oauth?code=a%2Fb%20c"}, std::string("a/b c\0", 6)},
      {{"fw-drive://oauth"}, std::string("\0", 1)},
      // Anywhere in the arguments; a later "service" is never seen.
      {{"sudo", "fw-drive://oauth?code=late", "service"}, std::string("late\0", 5)},
  };
  // Bound before any run starts, since a forwarder that finds nobody listening only warns and
  // ends.
  apptest::loopback_listener login(4242);
  ASSERT_TRUE(login.listening()) << "port 4242 is taken (another test run holds it)";
  for (const forward_case& c : cases) {
    SCOPED_TRACE(c.args.front());
    program_run run;
    run.start(c.args);
    EXPECT_EQ(login.receive(30000), c.sent);
    EXPECT_EQ(login.peer_uid(), ::geteuid()) << "open until the login closed it, so that it can name its user";
    EXPECT_EQ(run.wait_exit(), 0);
  }
  EXPECT_FALSE(log_exists()) << "the forwarder writes no log";
}

// No listener is made here, so the connection fails, yet the exit code stays 0 and only the output
// tells of the loss.
TEST(ProgramOAuthForward, without_a_listening_login_it_warns_and_still_ends_with_0) {
  program_run run;
  run.start({"fw-drive://oauth?code=lost"});
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_NE(run.output().find("[OAUTH] Failed to connect to main instance:"), std::string::npos) << run.output();
  EXPECT_FALSE(log_exists());
}

TEST(ProgramOAuthForward, an_upper_case_redirect_is_an_ordinary_argument) {
  apptest::loopback_listener login(4242);
  ASSERT_TRUE(login.listening()) << "port 4242 is taken (another test run holds it)";
  program_run run;
  run.start({"FW-DRIVE://OAUTH?code=x"});
  ASSERT_TRUE(run.wait_for_event_loop()) << "the program starts normally";
  EXPECT_EQ(run.stop(SIGTERM), 0);
  // Asked after the program has ended, so nothing more can be sent and a short wait is enough.
  EXPECT_FALSE(login.receive(100)) << "nothing was forwarded";
  EXPECT_TRUE(log_exists());
}
