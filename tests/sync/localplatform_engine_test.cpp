// The engine's program against the local platform of this process: a kept platform stopped and
// started again on its folder under a running engine, then both restarted, with nothing sent or
// fetched again; and the changes a person makes on the platform's page of files reaching the
// engine's folder, and the engine's files shown there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agreement.h"
#include "api/httptransport.h"
#include "enginechild.h"
#include "localplatform.h"
#include "oscompat/xdgpaths.h"
#include "taskstate.h"
#include "testenv.h"

namespace {

using fakeplatform::local_platform;

// A local platform on a data folder, with the account "ada" (token "tok-ada") and its folder
// "Sync", started and stopped at will; the folder and its port stay.
struct kept_platform {
  kept_platform() : folder(testenv::make_temp_dir("platform") + "/data") {}
  void start() {
    fakeplatform::local_platform_settings s;
    s.data_folder = folder;
    s.accounts.push_back({"ada", "pw", "tok-ada"});
    s.feed.idle_cap_ms = 300;  // the agreement check waits for the engine's next long poll
    running = std::make_unique<local_platform>(s);
    running->start();
    auto& m = model();
    user = running->accounts_made().at(0);
    const auto sync = m.find_subfolder(m.find_user(user)->root_id, "Sync");
    sync_root = sync ? sync->id : m.add_folder(m.find_user(user)->root_id, "Sync", user);
  }
  void stop() { running.reset(); }
  fakeplatform::server& server() { return running->platform(); }
  fakeplatform::platform_model& model() { return server().platform(); }

  std::string folder;
  std::unique_ptr<local_platform> running;
  std::int64_t user = 0, sync_root = 0;
};

// The engine's program on a folder of this test against the platform's port.
struct engine_run {
  engine_run() : local(testenv::make_temp_dir("Sync")), outputs(testenv::make_temp_dir("out")) {}
  ~engine_run() {
    if (::testing::Test::HasFailure())
      for (const std::string& o : all_outputs) std::cerr << "--- engine output " << o << " ---\n" << testenv::read_file(o);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (requests >= 0) ::close(requests);
  }
  void spawn(kept_platform& p) {
    output = outputs + "/engine-" + std::to_string(all_outputs.size() + 1) + ".out";
    all_outputs.push_back(output);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    pid = enginechild::spawn_engine(p.server().port(), p.running->ca_file(), local, p.sync_root, "tok-ada", output, in[0]);
    ::close(in[0]);
    requests = in[1];
    ASSERT_GT(pid, 0);
  }
  std::string sync_line() {
    std::string found;
    testenv::wait_until([&] {
      std::istringstream text(testenv::read_file(output));
      for (std::string line; std::getline(text, line);)
        if (line.rfind("sync ", 0) == 0) found = line;
      return !found.empty();
    }, 90000);
    return found;
  }
  int stop() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
    ::close(requests);
    requests = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::testing::AssertionResult agrees(kept_platform& p) {
    agreement::subject s;
    s.root = local;
    s.platform = &p.server();
    s.remote_root = p.sync_root;
    s.temp_folder = oscompat::app_temp_dir();
    s.state = [this]() -> std::optional<enginehost::task_state> {
      const std::string file = outputs + "/state-" + std::to_string(++states) + ".json";
      const std::string line = "state " + file + "\n";
      if (::write(requests, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
      if (!testenv::wait_until([&] { return ::access(file.c_str(), F_OK) == 0; }, 30000)) return std::nullopt;
      return enginehost::task_state_from_json(testenv::read_file(file));
    };
    return agreement::agree(s);
  }

  std::string local, outputs, output;
  std::vector<std::string> all_outputs;
  pid_t pid = 0;
  int requests = -1;
  int states = 0;
};

// Requests that sent or fetched a file's content, in the platform's journal.
std::vector<std::string> transfers(fakeplatform::server& s) {
  std::vector<std::string> out;
  for (const auto& r : s.journal()) {
    const bool download = r.path.size() > 9 && r.path.compare(r.path.size() - 9, 9, "/download") == 0;
    if (download || r.path.rfind("/api/sync/upload", 0) == 0 || r.path == "/api/sync/check")
      out.push_back(r.method + " " + r.path);
  }
  return out;
}

bool has_file(fakeplatform::platform_model& m, std::int64_t folder, const std::string& name) {
  return m.file_named(folder, name).has_value();
}

}  // namespace

TEST(LocalPlatformEngine, a_restarted_platform_is_followed_from_where_the_engine_was) {
  ::signal(SIGPIPE, SIG_IGN);
  kept_platform p;
  p.start();
  const std::int64_t other = p.running->other_account();
  p.model().add_file(p.sync_root, "seeded.txt", "from there", other);
  engine_run e;
  e.spawn(p);
  const std::string task = e.sync_line();
  ASSERT_FALSE(task.empty());
  ASSERT_TRUE(testenv::write_file(e.local + "/written.txt", "from here"));
  ASSERT_TRUE(testenv::wait_until([&] { return has_file(p.model(), p.sync_root, "written.txt"); }, 90000));
  ASSERT_TRUE(e.agrees(p));
  const std::int64_t cursor = p.model().last_event_id();

  // The platform goes away under the running engine and comes back on its folder and port.
  const std::uint16_t port = p.server().port();
  p.stop();
  p.start();
  ASSERT_EQ(p.server().port(), port);
  ASSERT_EQ(p.model().last_event_id(), cursor);
  p.model().add_file(p.sync_root, "after-restart.txt", "made after", other);
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(e.local + "/after-restart.txt") == "made after"; }, 90000));
  EXPECT_TRUE(e.agrees(p));
  // The engine asked the feed from its cursor on, and fetched the new file alone.
  EXPECT_TRUE(p.server().last_request("GET", "/api/sync/event/" + std::to_string(cursor + 1)).has_value());
  EXPECT_FALSE(p.server().last_request("GET", "/api/sync/event/1").has_value());
  const std::string fresh = std::to_string(p.model().file_named(p.sync_root, "after-restart.txt")->id);
  EXPECT_EQ(transfers(p.server()), std::vector<std::string>{"GET /api/file/" + fresh + "/download"});

  // Both stopped; the platform changes nothing meanwhile; both started again: the same task,
  // in step, nothing sent or fetched.
  ASSERT_EQ(e.stop(), 0);
  p.stop();
  p.start();
  e.spawn(p);
  EXPECT_EQ(e.sync_line(), task);
  EXPECT_TRUE(e.agrees(p));
  EXPECT_EQ(transfers(p.server()), std::vector<std::string>{});
  for (const auto& f : p.model().files_in(p.sync_root)) EXPECT_EQ(f.versions.size(), 1u) << f.name;
  EXPECT_EQ(e.stop(), 0);
}

namespace {

// One request to the page of files as ada, with Basic credentials.
struct page_request {
  int status = 0;
  std::string body;
};

page_request ask_page(kept_platform& p, int method, const std::string& target, const std::string& body = "",
                      const std::string& content_type = "application/x-www-form-urlencoded") {
  set_ca_bundle_path(p.running->ca_file());
  http_transport t;
  const std::vector<std::string> headers{"Authorization: Basic YWRhOnB3", "Content-Type: " + content_type};  // ada:pw
  int id = -1;
  page_request out;
  if (t.prepare_in_memory(&id, p.server().base_url() + target, method, &headers, body)) {
    t.perform_all();
    if (auto r = t.take_response(id); r && r->transfer_state == 0) out = {static_cast<int>(r->http_status), r->body};
  }
  set_ca_bundle_path(":/ca-bundle.crt");
  return out;
}

}  // namespace

TEST(LocalPlatformEngine, changes_made_on_the_page_of_files_reach_the_engines_folder) {
  ::signal(SIGPIPE, SIG_IGN);
  kept_platform p;
  p.start();
  engine_run e;
  e.spawn(p);
  ASSERT_FALSE(e.sync_line().empty());
  const std::string sync = std::to_string(p.sync_root);

  const std::string upload = "--B\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n" + sync +
                             "\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"from-page.txt\"\r\n\r\n"
                             "uploaded on the page\r\n--B--\r\n";
  ASSERT_EQ(ask_page(p, 2, "/page/upload", upload, "multipart/form-data; boundary=B").status, 303);
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(e.local + "/from-page.txt") == "uploaded on the page"; }, 90000));
  const std::string id = std::to_string(p.model().file_named(p.sync_root, "from-page.txt")->id);

  ASSERT_EQ(ask_page(p, 2, "/page/rename", "file=" + id + "&name=renamed.txt").status, 303);
  ASSERT_TRUE(testenv::wait_until([&] {
    return ::access((e.local + "/from-page.txt").c_str(), F_OK) != 0 &&
           testenv::read_file(e.local + "/renamed.txt") == "uploaded on the page";
  }, 90000));

  // What the engine sends is listed on the page.
  ASSERT_TRUE(testenv::write_file(e.local + "/from-engine.txt", "written here"));
  EXPECT_TRUE(testenv::wait_until(
      [&] { return ask_page(p, 1, "/?folder=" + sync).body.find(">from-engine.txt<") != std::string::npos; }, 90000));

  ASSERT_EQ(ask_page(p, 2, "/page/delete", "file=" + id).status, 303);
  EXPECT_TRUE(testenv::wait_until([&] { return ::access((e.local + "/renamed.txt").c_str(), F_OK) != 0; }, 90000));
  EXPECT_TRUE(e.agrees(p));
  EXPECT_EQ(e.stop(), 0);
}
