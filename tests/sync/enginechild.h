#pragma once
// The engine's small program run as a child process against the test double of this process:
// the double with the account, feed, tree, block and upload routes and one user, "ada", whose
// folder "Sync" is the task's remote root; the program started on a local folder of the test
// HOME (the child takes over the test's XDG folders, so its store files are the test's). It
// can be stopped with SIGTERM, killed with SIGKILL and started again on the same folders, and
// asked what it holds of its task for the agreement check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accountroutes.h"
#include "agreement.h"
#include "blockroutes.h"
#include "childrun.h"
#include "fakeplatform.h"
#include "oscompat/xdgpaths.h"
#include "taskstate.h"
#include "testenv.h"
#include "treeroutes.h"
#include "uploadroutes.h"

extern char** environ;

namespace enginechild {

// Starts a program with the arguments (the first is its path), this process's environment and
// `extra` variables, its standard output into the file `output` and its standard input from
// `input` (none: this process's). Its pid; 0 when it could not start.
inline pid_t spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                           const std::string& output, int input = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

// The engine's program on a task against a platform address, with the token and `extra`
// ("NAME=value") in its environment.
inline pid_t spawn_engine(int port, const std::string& ca_file, const std::string& local, std::int64_t remote_root,
                          const std::string& token, const std::string& output, int input = -1,
                          std::vector<std::string> extra = {}) {
  extra.push_back("QUELT_ENGINE_TOKEN=" + token);
  return spawn_program({QUELT_ENGINE_RUN_PATH, "127.0.0.1", std::to_string(port), ca_file, local,
                        std::to_string(remote_root)},
                       extra, output, input);
}

class engine_child {
 public:
  // `idle_cap_ms`: how long the double holds a long poll that has nothing to report.
  explicit engine_child(int idle_cap_ms = 300) {
    ::signal(SIGPIPE, SIG_IGN);  // a request to a program that just died fails, not the test
    accounts.install(server);
    fakeplatform::feed_options feed;
    feed.idle_cap_ms = idle_cap_ms;
    fakeplatform::install_feed_routes(server, feed);
    fakeplatform::install_tree_routes(server);
    uploads = fakeplatform::install_upload_routes(server);
    fakeplatform::add_block_routes(server);
    server.start();
    model().set_next_id(1000);  // the upload stream carries ids in 32 bits
    user = model().add_user("ada", "pw", "tok-ada", "Lovelace");
    sync_root = model().add_folder(model().find_user(user)->root_id, "Sync", user);
    local = testenv::make_temp_dir("Sync");
    ca_file = server.write_ca_file(testenv::make_temp_dir("ca"));
    outputs = testenv::make_temp_dir("out");
  }
  ~engine_child() {
    if (::testing::Test::HasFailure())
      for (const std::string& o : all_outputs) std::cerr << "--- engine output " << o << " ---\n" << testenv::read_file(o);
    kill();
    server.stop();
  }
  engine_child(const engine_child&) = delete;
  engine_child& operator=(const engine_child&) = delete;

  fakeplatform::platform_model& model() { return server.platform(); }

  // Starts the program (a new run on the same folders after a stop or a kill). Its output (its
  // log lines and its "sync" line) goes to a file, which never fills up as an unread pipe would;
  // its standard input is a pipe that the state requests go through. `env` ("NAME=value") adds
  // to this process's environment.
  void spawn(const std::string& token = "tok-ada", const std::vector<std::string>& env = {}) {
    // A second program on the same folders would be lost to the test, and outlive it.
    ASSERT_FALSE(running()) << "the program runs already";
    output = outputs + "/engine-" + std::to_string(++runs) + ".out";
    all_outputs.push_back(output);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    pid = spawn_engine(server.port(), ca_file, local, sync_root, token, output, in[0], env);
    ::close(in[0]);
    requests = in[1];
    exit_status = -1;
    ASSERT_GT(pid, 0);
  }
  // Starts the program in a mount table of its own, where its task folder is a small tmpfs:
  // another file system than its temporary folder's. `in_folder` runs in the program's process
  // once the folder is mounted, before the program starts (system calls only). False when no
  // private mount table with a tmpfs can be made here (nothing is started).
  bool spawn_on_tmpfs(const std::function<void()>& in_folder = {}) {
    output = outputs + "/engine-" + std::to_string(++runs) + ".out";
    all_outputs.push_back(output);
    const std::vector<std::string> args = {QUELT_ENGINE_RUN_PATH, "127.0.0.1", std::to_string(server.port()),
                                           ca_file, local, std::to_string(sync_root)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("QUELT_ENGINE_TOKEN=tok-ada");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    exit_status = -1;
    pid = ::fork();
    if (pid == 0) {
      // Only this thread lives on here: nothing but system calls until the program starts.
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0 || ::dup2(out, 1) < 0 || !testenv::private_namespaces() ||
          ::mount("tmpfs", local.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0)
        ::_exit(77);
      if (in_folder) in_folder();
      const char ok = 1;
      if (::write(ready[1], &ok, 1) != 1) ::_exit(77);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(ready[1]);
    char got = 0;
    const bool mounted = pid > 0 && ::read(ready[0], &got, 1) == 1;
    ::close(ready[0]);
    if (!mounted && pid > 0) {
      ::waitpid(pid, nullptr, 0);
      pid = 0;
    }
    return mounted;
  }
  // A path of the task folder as the running program sees it (through its own mount table).
  std::string seen(const std::string& relative) const {
    return "/proc/" + std::to_string(pid) + "/root" + local + "/" + relative;
  }

  // The program's "sync <task>" line ("" when it ends or the time-out passes first); `meanwhile`
  // runs at each look.
  std::string sync_line(int timeout_ms = 90000, const std::function<void()>& meanwhile = {}) {
    std::string found;
    testenv::wait_until([&] {
      if (meanwhile) meanwhile();
      std::istringstream text(testenv::read_file(output));
      for (std::string line; std::getline(text, line);)
        if (line.rfind("sync ", 0) == 0) {
          found = line;
          return true;
        }
      return reaped();
    }, timeout_ms);
    return found;
  }
  // The exit code after SIGTERM (-1 when it did not end by itself within the time-out).
  int stop(int timeout_ms = 60000) {
    if (pid <= 0) return exit_code();
    ::kill(pid, SIGTERM);
    if (!testenv::wait_until([&] { return reaped(); }, timeout_ms)) return -1;
    return exit_code();
  }
  // SIGKILL, and waits for its end.
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = 0;
      exit_status = status;
    }
    close_requests();
  }
  bool running() { return pid > 0 && !reaped(); }
  // The exit code of the run that ended (128 + the signal when a signal ended it).
  int exit_code() const {
    if (exit_status < 0) return -1;
    return WIFEXITED(exit_status) ? WEXITSTATUS(exit_status) : 128 + WTERMSIG(exit_status);
  }

  // What the running program holds of its task; none when it did not answer in time. `whole`
  // clear: its pending work alone, without the trees and rows.
  std::optional<enginehost::task_state> state(int timeout_ms = 30000, bool whole = true) {
    if (pid <= 0 || requests < 0) return std::nullopt;
    const std::string file = outputs + "/state-" + std::to_string(++state_requests) + ".json";
    const std::string line = (whole ? "state " : "pending ") + file + "\n";
    if (::write(requests, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    if (!testenv::wait_until([&] { return ::access(file.c_str(), F_OK) == 0 || reaped(); }, timeout_ms))
      return std::nullopt;
    const std::string text = testenv::read_file(file);
    ::unlink(file.c_str());
    return enginehost::task_state_from_json(text);
  }
  // The running program holds no work (queues, transfers, the watcher's records).
  bool idle() {
    const auto st = state(10000, false);
    return st && st->known && st->pending.empty();
  }
  // Idle with every platform change made so far in hand: its long poll of the feed waits at the
  // double (idle alone may come before the latest changes reached it).
  bool settled() { return model().waiting_readers() > 0 && idle(); }
  // The agreement check of the running program's task.
  ::testing::AssertionResult agrees(const agreement::expected& e = {}, int timeout_ms = 90000) {
    agreement::subject s;
    s.root = local;
    s.platform = &server;
    s.remote_root = sync_root;
    s.temp_folder = oscompat::app_temp_dir();
    s.state = [this] { return state(); };
    return agreement::agree(s, e, timeout_ms);
  }

  // A line to the running program's standard input ("pause", "resume"); false when it cannot
  // be sent.
  bool command(const std::string& line) {
    if (pid <= 0 || requests < 0) return false;
    const std::string text = line + "\n";
    return ::write(requests, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The program's position in the platform's feed forgotten (while it does not run): its next
  // start synchronises the task as a first time.
  void lose_feed_position() {
    each_config_store([](sqlite3* db) { sqlite3_exec(db, "DELETE FROM eventnumber", nullptr, nullptr, nullptr); });
  }

  // The program's store says its first synchronisation of the task ended (read while it does
  // not run): a start before then drops its records and runs that synchronisation again.
  bool first_sync_over() {
    bool over = true;
    each_config_store([&](sqlite3* db) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT alreadysync FROM tasksync", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(st, 0);
          if (!text || std::string(reinterpret_cast<const char*>(text)) != "true") over = false;
        }
      sqlite3_finalize(st);
    });
    return over;
  }

  // Each configuration store of the program below the test's root (the task folder's own
  // files left out), opened for writing.
  void each_config_store(const std::function<void(sqlite3*)>& use) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;  // a closed folder hides no store
    for (auto it = fs::recursive_directory_iterator(testenv::root(), options, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string path = it->path().string();
      if (it->path().filename() != "config.db" || path.rfind(local + "/", 0) == 0) continue;
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) use(db);
      sqlite3_close(db);
    }
  }

  bool polled(const std::string& path) const {
    for (const auto& r : server.journal())
      if (r.path == path) return true;
    return false;
  }

  fakeplatform::server server;
  fakeplatform::account_service accounts;
  std::shared_ptr<fakeplatform::upload_tasks> uploads;  // its quota
  std::int64_t user = 0;
  std::int64_t sync_root = 0;
  std::string local;
  std::string ca_file;
  std::string output;  // of the current run

 private:
  bool reaped() {
    if (pid <= 0) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    pid = 0;
    exit_status = status;
    close_requests();
    return true;
  }
  void close_requests() {
    if (requests >= 0) ::close(requests);
    requests = -1;
  }

  std::string outputs;
  std::vector<std::string> all_outputs;
  pid_t pid = 0;
  int exit_status = -1;
  int requests = -1;
  int runs = 0;
  int state_requests = 0;
};

}  // namespace enginechild
