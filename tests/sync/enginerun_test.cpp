// The engine's small program run as a child process against the test double: it connects,
// watches its task, reaches Sync, follows the feed, uploads what is written in its folder with
// its own transfer threads, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../core/store_fixture.h"
#include "accountroutes.h"
#include "blockroutes.h"
#include "fakeplatform.h"
#include "fs/appfolders.h"
#include "testenv.h"
#include "treeroutes.h"
#include "uploadroutes.h"

extern char** environ;

namespace {

// The double with one user, "ada", and the program started on her folder "Sync".
struct engine_child {
  engine_child() {
    accounts.install(server);
    fakeplatform::feed_options feed;
    feed.idle_cap_ms = 300;
    fakeplatform::install_feed_routes(server, feed);
    fakeplatform::install_tree_routes(server);
    fakeplatform::install_upload_routes(server);
    fakeplatform::add_block_routes(server);
    server.start();
    user = model().add_user("ada", "pw", "tok-ada", "Lovelace");
    model().set_next_id(1000);  // the upload stream carries ids in 32 bits
    sync_root = model().add_folder(model().find_user(user)->root_id, "Sync", user);
    local = testenv::make_temp_dir("Sync");
    ca_file = server.write_ca_file(testenv::make_temp_dir("ca"));
  }
  ~engine_child() {
    if (::testing::Test::HasFailure() && !output.empty())
      std::cerr << "--- engine output ---\n" << testenv::read_file(output);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    server.stop();
  }
  fakeplatform::platform_model& model() { return server.platform(); }

  // The program's output (its log lines and its "sync" line) goes to a file, which never
  // fills up as a pipe left unread would.
  void spawn(const std::string& token = "tok-ada") {
    output = testenv::make_temp_dir("out") + "/engine.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::vector<std::string> args = {QUELT_ENGINE_RUN_PATH, "127.0.0.1", std::to_string(server.port()), ca_file,
                                           local, std::to_string(sync_root)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("QUELT_ENGINE_TOKEN=" + token);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The program's "sync <task>" line ("" when it ends or the time-out passes first).
  std::string sync_line(int timeout_ms = 90000) {
    std::string found;
    testenv::wait_until([&] {
      std::istringstream text(testenv::read_file(output));
      for (std::string line; std::getline(text, line);)
        if (line.rfind("sync ", 0) == 0) {
          found = line;
          return true;
        }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        exit_status = status;
        return true;
      }
      return false;
    }, timeout_ms);
    return found;
  }
  // The exit code after SIGTERM (-1 when it did not end by itself within the time-out).
  int stop(int timeout_ms = 60000) {
    ::kill(pid, SIGTERM);
    int status = 0;
    const bool ended = testenv::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
    if (!ended) return -1;
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool polled(const std::string& path) const {
    for (const auto& r : server.journal())
      if (r.path == path) return true;
    return false;
  }

  fakeplatform::server server;
  fakeplatform::account_service accounts;
  std::int64_t user = 0;
  std::int64_t sync_root = 0;
  std::string local;
  std::string ca_file;
  pid_t pid = 0;
  int exit_status = -1;  // when it ended while its line was awaited
  std::string output;
};

}  // namespace

TEST(EngineRun, runs_one_task_against_a_platform_address_and_ends_on_sigterm) {
  engine_child c;
  c.spawn();
  const std::string line = c.sync_line();
  ASSERT_FALSE(line.empty());
  const std::string task = line.substr(5);

  // A change on the platform is fetched and settled: its row in the program's store (this
  // test's XDG folders, which the child took over) reads "true".
  const std::int64_t made = c.model().add_folder(c.sync_root, "made-there", c.user);
  const std::int64_t event = c.model().last_event_id();
  const auto status = [&] {
    const auto rows = storetest::rows(config_db_path(), "SELECT status FROM eventnumber WHERE eventid=" +
                                                            std::to_string(event) + " AND taskid=" + line.substr(5));
    return rows.empty() ? std::string() : rows[0][0];
  };
  EXPECT_TRUE(testenv::wait_until([&] { return status() == "true"; }, 60000)) << made << " " << status();
  EXPECT_TRUE(testenv::wait_until([&] { return c.polled("/api/sync/event/" + std::to_string(event + 1)); }, 60000));

  // A file written in the folder reaches the platform, not before it is two seconds old.
  const auto written = std::chrono::steady_clock::now();
  std::ofstream(c.local + "/note.txt") << "written here";
  std::chrono::steady_clock::time_point arrived;
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : c.model().files_in(c.sync_root))
      if (f.name == "note.txt" && f.content() == "written here") {
        arrived = std::chrono::steady_clock::now();
        return true;
      }
    return false;
  }, 60000));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(arrived - written).count(), 2000);
  EXPECT_EQ(c.stop(), 0);
}

TEST(EngineRun, a_refused_token_ends_the_program_with_its_code) {
  engine_child c;
  c.spawn("tok-nobody");
  EXPECT_EQ(c.sync_line(), "");
  int status = c.exit_status;
  if (c.pid > 0) {
    ASSERT_TRUE(testenv::wait_until([&] { return ::waitpid(c.pid, &status, WNOHANG) == c.pid; }, 60000));
    c.pid = 0;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}
