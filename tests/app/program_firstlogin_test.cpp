// A first start told its platform and a task on its command line: no setup, the browser login
// (the browser is the test, which signs the user in on the double and hands the code over as
// the browser's redirect does), the settings and the task stored, the engine in Sync and the
// program saying so on its output; a platform that cannot be logged in to ends it with one line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QUrl>
#include <QUrlQuery>

#include <csignal>
#include <string>

#include "blockroutes.h"
#include "enginestart.h"
#include "fs/appfolders.h"
#include "testenv.h"

namespace {

using apptest::program_run;

// Writes the code, the page's state and a zero byte to the login's hand-over port and waits for
// the login to close the connection, as the redirect's second start does.
bool hand_over(const std::string& code, const std::string& state) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(4242);
  const std::string bytes = code + "&state=" + state + std::string(1, '\0');
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  if (ok) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10000);
  }
  ::close(fd);
  return ok;
}

class ProgramFirstLogin : public apptest::engine_start {
 protected:
  void SetUp() override {
    engine_start::SetUp();
    // Nothing stored yet: a first start.
    for (const std::string& db : {config_db_path(), folderscache_db_path(), statescache_db_path()}) ::unlink(db.c_str());
  }
  void start_with(program_run& run, const std::string& address) {
    run.start({"--platform-address", address, "override", "auto", folder, proctest::id(remote)},
              {{"QUELT_TEST_CA_BUNDLE", double_.ca_file}, {"QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000"},
               {"LANG", "en_US.UTF-8"}});
  }
};

}  // namespace

TEST_F(ProgramFirstLogin, logs_in_through_the_browser_makes_the_task_and_says_when_it_synchronises) {
  fakeplatform::add_block_routes(double_.srv);
  double_.srv.set_version("7.1.2039");
  double_.model().add_file(remote, "hello.txt", "from the platform", double_.user);
  const std::string address = "127.0.0.1:" + std::to_string(double_.srv.port());
  program_run run;
  start_with(run, " https://" + address + "/");
  // The browser is asked for the platform's page; the user signs in there.
  QUrl page;
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const QJsonObject& open : run.desktop_opens())
      if (open["target"].toString().contains("/oauth2/authorize")) page = QUrl(open["target"].toString());
    return page.isValid() || !run.running();
  }, 60000));
  ASSERT_TRUE(page.isValid()) << run.output();
  EXPECT_EQ(page.toString(QUrl::RemoveQuery).toStdString(), "https://" + address + "/oauth2/authorize");
  double_.accounts.add_code("first-code", QUrlQuery(page).queryItemValue("code_challenge").toStdString(), double_.user);
  const std::string state = QUrlQuery(page).queryItemValue("state").toStdString();
  ASSERT_TRUE(testenv::wait_until([&] { return hand_over("first-code", state); }));

  const std::string said = "Synchronising " + folder + " with https://" + address + "\n";
  ASSERT_TRUE(testenv::wait_until([&] { return run.output().find(said) != std::string::npos; }, 90000)) << run.output();
  EXPECT_EQ(testenv::read_file(folder + "/hello.txt"), "from the platform");
  bool stored = false;
  const configuration config = apptest::read_configuration(&stored);
  ASSERT_TRUE(stored);
  EXPECT_EQ(config.username, "ada");
  EXPECT_EQ(config.apiHost, address);
  ASSERT_EQ(config.tasks.size(), 1u);
  EXPECT_EQ(config.tasks[0].remote_folder_id, remote);
  EXPECT_EQ(run.stop(SIGINT), 0);

  // The next start has its settings: the address and the task words change nothing, no login.
  program_run again;
  start_with(again, "127.0.0.1:1");
  ASSERT_TRUE(testenv::wait_until([&] { return again.output().find(said) != std::string::npos; }, 90000))
      << again.output();
  EXPECT_TRUE(again.desktop_opens().empty());
  EXPECT_EQ(apptest::read_configuration().tasks.size(), 1u);
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

TEST_F(ProgramFirstLogin, a_platform_it_cannot_log_in_to_ends_it_with_one_line_and_nothing_stored) {
  const std::string nothing_there = "127.0.0.1:" + std::to_string(testenv::free_loopback_port());
  program_run run;
  start_with(run, nothing_there);
  EXPECT_EQ(run.wait_exit(60000), 1);
  EXPECT_NE(run.output().find("QueltDadaz: no login to " + nothing_there +
                              ": Nothing answers at this address: check the address and its port\n"),
            std::string::npos)
      << run.output();
  bool stored = true;
  apptest::read_configuration(&stored);
  EXPECT_FALSE(stored);
}
