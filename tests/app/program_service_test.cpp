// The program as a service under the stand-in service manager: the status reports with their
// check points, pause and continue, a stop that ends the application, and what the local
// server answers in service mode; and the program started as a service from a shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "enginestart.h"
#include "loopbackask.h"
#include "oscompat/servicecontrol.h"
#include "processspawn.h"
#include "programrun.h"
#include "testenv.h"

namespace {

using apptest::program_run;

// The stand-in manager, running until the service's connection ends.
class service_manager {
 public:
  service_manager() {
    const std::string dir = testenv::make_temp_dir("scm");
    socket_ = dir + "/control";
    fifo_ = dir + "/commands";
    journal_ = dir + "/journal";
    reaper_.pid = testenv::spawn(QUELT_SERVICE_MANAGER, {"run", socket_, fifo_, journal_});
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(journal_).rfind("listening\n", 0) == 0; }, 30000))
        << "the manager did not listen";
  }
  const std::string& socket() const { return socket_; }
  void send(const std::string& word) {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string line = word + "\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }
  // The journal's lines after "listening".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(journal_);
    for (std::string line; std::getline(in, line);)
      if (line != "listening") out.push_back(line);
    return out;
  }
  bool wait_lines(std::size_t count) {
    return testenv::wait_until([&] { return lines().size() >= count; }, 60000);
  }

 private:
  std::string socket_, fifo_, journal_;
  testenv::child_reaper reaper_;
};

// "status <state> <check point> <wait hint> <controls accepted> <exit code>"; every report
// accepts stop (1), pause and continue (2) and shutdown (4).
std::string status(int state, int check_point) { return "status " + std::to_string(state) + " " + std::to_string(check_point) + " 0 7 0"; }

class ProgramService : public apptest::engine_start {};

}  // namespace

TEST_F(ProgramService, started_as_a_service_from_a_shell_it_ends_with_one_and_shows_nothing) {
  apptest::write_configuration(config({{folder, remote}}));
  const std::size_t logged = apptest::log_text().size();
  program_run run;
  run.start({"service"}, {{"QUELT_TEST_CA_BUNDLE", double_.ca_file}});
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(apptest::log_text().size(), logged);  // not even the banner
  EXPECT_FALSE(apptest::published_port());
  // A channel named but nobody listening: the same.
  program_run nobody;
  nobody.start({"service"}, {{oscompat::service::kControlChannelVariable, testenv::make_temp_dir("none") + "/control"}});
  EXPECT_EQ(nobody.wait_exit(), 1);
}

TEST_F(ProgramService, reports_its_states_pauses_continues_and_stops_the_application) {
  apptest::write_configuration(config({{folder, remote}}));
  service_manager scm;
  program_run run;
  run.start({"service"}, {{"QUELT_TEST_CA_BUNDLE", double_.ca_file},
                          {"QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000"},
                          {"LANG", "en_US.UTF-8"},
                          {oscompat::service::kControlChannelVariable, scm.socket()}});
  ASSERT_TRUE(scm.wait_lines(3));
  EXPECT_EQ(scm.lines(), (std::vector<std::string>{"service QueltDadaz", status(2, 1), status(4, 0)}));
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  EXPECT_GE(apptest::log_count("Mode Service"), 1);
  const auto port = apptest::port_once_published();
  ASSERT_TRUE(port);
  EXPECT_EQ(loopback::ask(static_cast<std::uint16_t>(*port), "s\n").answer, "1\r\n");
  const loopback::exchange move = loopback::ask(static_cast<std::uint16_t>(*port), "m|" + folder + "/a|/tmp/a\n");
  EXPECT_TRUE(move.closed);
  EXPECT_EQ(move.answer, "");

  // Interrogate and an unknown control change nothing: the next reports are the pause's.
  scm.send("interrogate");
  scm.send("200");
  scm.send("pause");
  ASSERT_TRUE(scm.wait_lines(5));
  scm.send("continue");
  ASSERT_TRUE(scm.wait_lines(7));
  EXPECT_TRUE(apptest::wait_for_log("[SVC]"));
  scm.send("stop");
  ASSERT_TRUE(scm.wait_lines(10));
  EXPECT_EQ(scm.lines(), (std::vector<std::string>{"service QueltDadaz", status(2, 1), status(4, 0), status(6, 2),
                                                   status(7, 0), status(5, 3), status(4, 0), status(3, 4),
                                                   status(1, 0), "closed"}));
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST_F(ProgramService, a_shutdown_ends_an_application_that_already_ended_at_once) {
  // Another instance holds the user's lock: the application main ends on its own, and the
  // service stays running until the manager's control.
  apptest::write_configuration(config({{folder, remote}}));
  program_run first;
  start(first);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  service_manager scm;
  program_run run;
  run.start({"service"}, {{"QUELT_TEST_CA_BUNDLE", double_.ca_file},
                          {oscompat::service::kControlChannelVariable, scm.socket()}});
  ASSERT_TRUE(scm.wait_lines(3));
  EXPECT_EQ(scm.lines(), (std::vector<std::string>{"service QueltDadaz", status(2, 1), status(4, 0)}));
  EXPECT_TRUE(run.running());
  scm.send("shutdown");
  ASSERT_TRUE(scm.wait_lines(5));
  EXPECT_EQ(scm.lines().at(3), status(1, 0));
  EXPECT_EQ(scm.lines().at(4), "closed");
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

TEST_F(ProgramService, a_stop_sent_while_the_service_starts_waits_for_its_start_and_ends_the_application) {
  apptest::write_configuration(config({{folder, remote}}));
  service_manager scm;
  scm.send("stop");  // handed to the dispatcher as soon as it connects, before the start ends
  program_run run;
  run.start({"service"}, {{"QUELT_TEST_CA_BUNDLE", double_.ca_file},
                          {"QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000"},
                          {oscompat::service::kControlChannelVariable, scm.socket()}});
  ASSERT_TRUE(scm.wait_lines(6)) << ::testing::PrintToString(scm.lines());
  EXPECT_EQ(scm.lines(), (std::vector<std::string>{"service QueltDadaz", status(2, 1), status(4, 0), status(3, 2),
                                                   status(1, 0), "closed"}));
  EXPECT_EQ(run.wait_exit(), 0);
}
