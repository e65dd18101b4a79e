// The engine's small program run as a child process against the test double: it connects,
// watches its task, reaches Sync, follows the feed, uploads what is written in its folder with
// its own transfer threads, ends cleanly on SIGTERM, and continues its task when started again.
// The double as a program too: seeded, changed and read through its control interface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../core/store_fixture.h"
#include "enginechild.h"
#include "fs/appfolders.h"
#include "routehelpers.h"
#include "oscompat/crossmove.h"
#include "refusingfault.h"
#include "testenv.h"

TEST(EngineRun, runs_one_task_against_a_platform_address_and_ends_on_sigterm) {
  enginechild::engine_child c;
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
                                                            std::to_string(event) + " AND taskid=" + task);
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
  EXPECT_TRUE(c.agrees());
  EXPECT_EQ(c.stop(), 0);
  // The log is written out whole before the program ends: its last line is there.
  EXPECT_NE(testenv::read_file(c.output).find("Fin de l'hote du moteur, code=0"), std::string::npos);
}

TEST(EngineRun, a_refused_token_ends_the_program_with_its_code) {
  enginechild::engine_child c;
  c.spawn("tok-nobody");
  EXPECT_EQ(c.sync_line(), "");
  ASSERT_TRUE(testenv::wait_until([&] { return !c.running(); }, 60000));
  EXPECT_EQ(c.exit_code(), 2);
}

// A start on folders a run synchronised before continues that task: the same task, its trees
// from the store, and what changed meanwhile on either side (a file written here after a
// kill, one made on the platform while it was stopped) is carried over, nothing sent again.
TEST(EngineRun, a_restart_on_the_same_folders_continues_the_same_task) {
  enginechild::engine_child c;
  c.model().add_file(c.sync_root, "first.txt", "there before the first start", c.user);
  c.spawn();
  const std::string first = c.sync_line();
  ASSERT_FALSE(first.empty());
  // The first start synchronised the task for the first time.
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/first.txt") == "there before the first start"; },
                                  60000));
  ASSERT_TRUE(c.agrees());
  c.kill();

  ASSERT_TRUE(testenv::write_file(c.local + "/while-killed.txt", "written while it was down"));
  c.spawn();
  ASSERT_EQ(c.sync_line(), first);
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : c.model().files_in(c.sync_root))
      if (f.name == "while-killed.txt") return true;
    return false;
  }, 60000));
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);

  c.model().add_file(c.sync_root, "while-stopped.txt", "made there meanwhile", c.user);
  c.spawn();
  ASSERT_EQ(c.sync_line(), first);
  EXPECT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.local + "/while-stopped.txt") == "made there meanwhile"; }, 60000));
  EXPECT_TRUE(c.agrees());
  // One task in the store, and nothing of the first start sent back.
  EXPECT_EQ(storetest::rows(config_db_path(), "SELECT id FROM task").size(), 1u);
  for (const auto& f : c.model().files_in(c.sync_root)) EXPECT_EQ(f.versions.size(), 1u) << f.name;
  EXPECT_EQ(c.stop(), 0);
}

namespace {

// The connection procedure's line between two failed logins.
const char* const kLoginRetry = "[API] connexion : impossible de se connecter, nouvelle tentative";

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The time SIGTERM took to end the program, in ms (-1 when it did not end within 20 s), and
// its exit code.
std::pair<long, int> timed_stop(enginechild::engine_child& c) {
  const auto asked = std::chrono::steady_clock::now();
  const int code = c.stop(20000);
  const long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  return {code < 0 ? -1 : ms, code};
}

}  // namespace

// A download the last run owed: a conflict copy took the file's local record, and the program
// ended before the download came. The next start fetches the platform's file again, though it
// also finds a change made here meanwhile.
TEST(EngineRun, a_download_the_last_run_owed_is_made_at_the_next_start_beside_changes_made_here) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  const std::int64_t owed = c.model().add_file(c.sync_root, "a.txt", "from there", other);
  c.model().add_file(c.sync_root, "b.txt", "later", other);  // the feed goes on past the creation
  ASSERT_TRUE(c.agrees());
  ASSERT_EQ(c.stop(), 0);
  storetest::rows(folderscache_db_path(), "DELETE FROM LocalFiles WHERE id=" + std::to_string(owed));
  ASSERT_EQ(::unlink((c.local + "/a.txt").c_str()), 0);
  ASSERT_TRUE(testenv::write_file(c.local + "/b.txt", "changed here while stopped"));

  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/a.txt") == "from there"; }, 60000));
  EXPECT_TRUE(c.agrees());
}

// Whatever the program waits on when SIGTERM comes, it ends within five seconds: a long poll
// of the feed that nothing answers yet, the ten seconds after the feed answered 503, a file
// another program holds locked while its upload is tried again, a reconnection whose logins
// keep failing while the platform refuses every token, a platform gone (its process ended), its
// start before Sync while the platform's listing does not come.
TEST(EngineRun, sigterm_ends_the_program_within_five_seconds_whatever_it_waits_on) {
  enum state { long_poll, feed_unavailable, locked_file, tokens_refused, platform_gone, listing_held };
  for (const state s : {long_poll, feed_unavailable, locked_file, tokens_refused, platform_gone, listing_held}) {
    SCOPED_TRACE(s);
    enginechild::engine_child c(60000);  // a long poll is held for a minute
    // Refused at once, not after the long poll the route would hold.
    if (s == feed_unavailable) c.server.add_fault(faulttest::refusing("/api/sync/event/{n}", 503));
    if (s == listing_held) {
      fakeplatform::fault held_listing;
      held_listing.method = "GET";
      held_listing.path = "/api/folders";
      held_listing.times = -1;
      held_listing.stall = true;
      c.server.add_fault(held_listing);
    }
    int held = -1;
    if (s == locked_file) {
      // Held by another process for the whole test, as an editor's lock does.
      ASSERT_TRUE(testenv::write_file(c.local + "/held.txt", "held"));
      held = ::open((c.local + "/held.txt").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    c.spawn();
    if (s != listing_held) {
      ASSERT_FALSE(c.sync_line().empty());
    }
    if (s == tokens_refused) c.server.add_fault(faulttest::refusing("*", 401));
    // A request that found nobody answering.
    const char* const unanswered = "Code 0 recu";
    const std::size_t unanswered_before = count_of(testenv::read_file(c.output), unanswered);
    if (s == platform_gone) c.server.stop();
    // In the state: polling the feed, or past its 503, or trying the upload, or between logins,
    // or past a request to the platform gone, or waiting for the listing.
    ASSERT_TRUE(testenv::wait_until([&] {
      const std::string text = testenv::read_file(c.output);
      switch (s) {
        case long_poll: return c.server.platform().waiting_readers() > 0;
        case feed_unavailable: return text.find("Code 503 recu") != std::string::npos;
        case locked_file: return text.find("held.txt") != std::string::npos && text.find("[NEvt]") != std::string::npos;
        case tokens_refused: return text.find(kLoginRetry) != std::string::npos;
        case platform_gone: return count_of(text, unanswered) > unanswered_before;
        case listing_held: return c.server.held_answers() > 0;
      }
      return false;
    }, 60000));
    const auto [ms, code] = timed_stop(c);
    if (held >= 0) ::close(held);
    EXPECT_GE(ms, 0) << "still running 20 s after SIGTERM";
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(code, 0);
  }
}

// The platform refuses every token for a while (its token service down), then takes the same
// token again. The program, disconnected meanwhile and failing its logins (this platform has no
// browser login), comes back with the token it has, and what changed on either side during the
// while is synchronised.
TEST(EngineRun, a_while_of_refused_tokens_ends_with_the_same_token_and_both_sides_synchronised) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  c.server.add_fault(faulttest::refusing("*", 401));
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.output).find(kLoginRetry) != std::string::npos; },
                                  60000));
  ASSERT_TRUE(testenv::write_file(c.local + "/written-here.txt", "written during the while\n"));
  c.model().add_file(c.sync_root, "made-there.txt", "made there during the while\n", other);
  // Some more failed turns, the local file old enough to be sent, before the platform takes
  // the token again.
  const std::size_t turns = count_of(testenv::read_file(c.output), kLoginRetry);
  ASSERT_TRUE(testenv::wait_until([&] { return count_of(testenv::read_file(c.output), kLoginRetry) >= turns + 4; },
                                  60000));
  c.server.clear_faults();
  EXPECT_TRUE(c.agrees({}, 120000));
  EXPECT_TRUE(c.model().file_named(c.sync_root, "written-here.txt"));
  EXPECT_EQ(testenv::read_file(c.local + "/made-there.txt"), "made there during the while\n");
  EXPECT_EQ(c.stop(), 0);
}

// The token is refused while a change waits to be sent and the engine still thinks itself
// connected (the feed's answers, let through here, tell it nothing): the change fails for the
// token alone, so it waits for the login to work again instead of being dropped once its
// attempts are spent, and is sent then.
TEST(EngineRun, a_change_refused_for_the_token_before_the_engine_noticed_is_sent_once_the_token_works) {
  enginechild::engine_child c;
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(c.agrees());
  fakeplatform::fault feed;  // acts first on the feed and changes nothing
  feed.path = "/api/sync/event/{n}";
  feed.times = -1;
  c.server.add_fault(feed);
  c.server.add_fault(faulttest::refusing("*", 401));
  ASSERT_TRUE(testenv::write_file(c.local + "/sent-later.txt", "written while the token is refused\n"));
  // Its attempts spent: then dropped, or waiting for the login.
  const auto spent = [&] {
    std::istringstream text(testenv::read_file(c.output));
    bool exhausted = false;
    for (std::string l; std::getline(text, l);) {
      if (l.find("sent-later.txt") == std::string::npos) continue;
      if (l.find("remis en attente de la reconnexion") != std::string::npos) return true;
      exhausted = exhausted || l.find("Max attempt") != std::string::npos;
      if (exhausted && l.find("Impossible de traiter l'event") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(testenv::wait_until(spent, 60000));
  // The engine is renewing the login meanwhile.
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.output).find(kLoginRetry) != std::string::npos; },
                                  60000));
  c.server.clear_faults();
  EXPECT_TRUE(c.agrees({}, 120000));
  EXPECT_TRUE(c.model().file_named(c.sync_root, "sent-later.txt"));
  EXPECT_EQ(c.stop(), 0);
}

// A platform change whose feed answer has not reached the engine yet leaves it idle, with nothing
// to do, but not settled; once the answer goes out the change comes down and it settles.
TEST(EngineRun, an_idle_engine_is_settled_only_once_the_platforms_changes_reached_it) {
  enginechild::engine_child c;
  const std::int64_t other = c.model().add_user("other", "pw", "tok-other", "Another Account");
  c.spawn();
  ASSERT_FALSE(c.sync_line().empty());
  ASSERT_TRUE(testenv::wait_until([&] { return c.settled(); }, 60000));
  // The next poll of the feed, the one that will carry the change, keeps its answer.
  fakeplatform::fault held;
  held.method = "GET";
  held.path = "/api/sync/event/" + std::to_string(c.model().last_event_id() + 1);
  held.stall = true;
  c.server.add_fault(held);
  ASSERT_TRUE(testenv::wait_until([&] { return c.server.held_answers() > 0; }, 60000));
  c.model().add_file(c.sync_root, "there.txt", "from there", other);
  EXPECT_TRUE(c.idle());
  EXPECT_FALSE(c.settled());
  c.server.release_stalls();
  EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(c.local + "/there.txt") == "from there"; }, 60000));
  EXPECT_TRUE(testenv::wait_until([&] { return c.settled(); }, 60000));
  EXPECT_TRUE(c.agrees());
}

// A task folder on another file system than the program's temporary folder (a tmpfs): copies a
// killed run left there are removed at the start; downloads land through the move across file
// systems and none of them is sent back; a file larger than the free space pauses the
// transfers, and SIGTERM still ends the program at once.
TEST(EngineRun, a_task_folder_on_another_file_system) {
  enginechild::engine_child c;
  // The copies of moves of processes no longer running, and one of a running process.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string left = ".qd-move-" + std::to_string(dead) + "-";
  const std::string running = ".qd-move-" + std::to_string(::getpid()) + "-busy.bin";
  const std::int64_t first = c.model().add_file(c.sync_root, "first.txt", "downloaded across", c.user);
  const std::int64_t second = c.model().add_file(c.sync_root, "second.txt", std::string(300000, 's'), c.user);
  // What a killed run left in the folder, there before the program starts.
  const std::string folder = c.local + "/";
  auto plant = [&] {
    auto write = [](const std::string& path, const std::string& bytes) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(77);
      ::close(fd);
    };
    write(folder + left + "big.bin", std::string(4096, 'p'));
    if (::mkdir((folder + left + "Dir").c_str(), 0755) != 0) ::_exit(77);
    write(folder + left + "Dir/part", "part");
    write(folder + running, "in use");
    for (const std::string& p : {folder + left + "big.bin", folder + left + "Dir", folder + running})
      if (!oscompat::crossmove::mark_as_copy(p)) ::_exit(77);
  };
  if (!c.spawn_on_tmpfs(plant)) GTEST_SKIP() << "no private mount table with a tmpfs here";
  const std::string line = c.sync_line();
  ASSERT_FALSE(line.empty());
  EXPECT_NE(::access(c.seen(left + "big.bin").c_str(), F_OK), 0);
  EXPECT_NE(::access(c.seen(left + "Dir").c_str(), F_OK), 0);
  EXPECT_EQ(::access(c.seen(running).c_str(), F_OK), 0);

  // Both files arrive; then a file written here is the only thing sent.
  ASSERT_TRUE(testenv::wait_until([&] {
    return testenv::read_file(c.seen("first.txt")) == "downloaded across" &&
           testenv::read_file(c.seen("second.txt")).size() == 300000;
  }, 60000));
  ASSERT_TRUE(testenv::write_file(c.seen("z-sentinel.txt"), "sent"));
  ASSERT_TRUE(testenv::wait_until([&] {
    for (const auto& f : c.model().files_in(c.sync_root))
      if (f.name == "z-sentinel.txt" && f.content() == "sent") return true;
    return false;
  }, 60000));
  // The local events before the sentinel's were handled before it: none was a downloaded file.
  ASSERT_TRUE(testenv::wait_until([&] {
    const std::string text = testenv::read_file(c.output);
    return text.find("Event local traite") != std::string::npos && text.find("z-sentinel.txt") != std::string::npos;
  }));
  {
    std::istringstream text(testenv::read_file(c.output));
    for (std::string l; std::getline(text, l);) {
      if (l.find("Event local traite") == std::string::npos) continue;
      EXPECT_TRUE(l.find("first.txt") == std::string::npos && l.find("second.txt") == std::string::npos) << l;
    }
  }
  int checks = 0;
  for (const auto& r : c.server.journal()) {
    checks += r.path == "/api/sync/check";
    for (const std::int64_t id : {first, second})
      EXPECT_FALSE(r.method == "PUT" && r.path == "/api/file/" + std::to_string(id)) << r.method << " " << r.path;
  }
  EXPECT_EQ(checks, 1);  // the sentinel's upload alone

  // Larger than the free space of the folder's file system: refused, the transfers paused.
  c.model().add_file(c.sync_root, "huge.bin", std::string(17 << 20, 'h'), c.user);
  ASSERT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(c.output).find("Espace disque local insuffisant") != std::string::npos; },
      60000));
  const auto [ms, code] = timed_stop(c);
  EXPECT_GE(ms, 0) << "still running 20 s after SIGTERM";
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(code, 0);
}

// --- the double as a program ------------------------------------------------------------------

namespace {

// QueltLocalPlatform run as a child process; its "name=value" lines read.
struct double_program {
  double_program() {
    output = testenv::make_temp_dir("double") + "/double.out";
    pid = enginechild::spawn_program({FAKEPLATFORM_SERVER_PATH, "--ca-dir", testenv::make_temp_dir("ca")}, {}, output);
    testenv::wait_until([&] { return values().count("other") > 0; }, 30000);
  }
  ~double_program() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The printed lines: "name=value", and "name=login token=... root=..." kept whole.
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> out;
    std::istringstream text(testenv::read_file(output));
    for (std::string line; std::getline(text, line);) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }
  // One field of an account line ("ada token=t root=5": field "token" gives "t").
  std::string field(const std::string& account, const std::string& name) const {
    std::istringstream words(values()[account]);
    for (std::string w; words >> w;)
      if (w.rfind(name + "=", 0) == 0) return w.substr(name.size() + 1);
    return {};
  }
  // A request to the control interface: status and body.
  std::pair<int, std::string> call(const std::string& method, const std::string& target, const std::string& body = "",
                                   bool with_token = true) {
    namespace http = boost::beast::http;
    const std::string control = values()["control"];
    const std::string port = control.substr(control.rfind(':') + 1);
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::resolver resolver(ioc);
    boost::asio::ip::tcp::socket socket(ioc);
    boost::asio::connect(socket, resolver.resolve("127.0.0.1", port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (with_token) req.set("X-Control-Token", values()["control_token"]);
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return {static_cast<int>(res.result_int()), res.body()};
  }

  std::string output;
  pid_t pid = 0;
};

}  // namespace

// Run alone, the double makes an account and the other account the control interface acts
// for, prints what a client needs, numbers its objects below 2^32 (so the engine's uploads
// reach it), and is seeded, changed, faulted and read from its control port.
TEST(DoubleProgram, is_driven_from_its_control_port_and_serves_the_engine) {
  double_program p;
  const auto v = p.values();
  ASSERT_TRUE(v.count("url") && v.count("ca") && v.count("control") && v.count("control_token") && v.count("user"))
      << testenv::read_file(p.output);
  const std::string root = p.field("user", "root");
  ASSERT_FALSE(root.empty());
  EXPECT_LT(std::stoll(root), std::int64_t(1) << 32);

  // Without the token nothing changes.
  EXPECT_EQ(p.call("POST", "/folder", "{\"parent\":" + root + ",\"name\":\"Sync\"}", false).first, 401);
  auto made = p.call("POST", "/folder", "{\"parent\":" + root + ",\"name\":\"Sync\"}");
  ASSERT_EQ(made.first, 201) << made.second;
  const std::string sync = made.second.substr(made.second.find(':') + 1, made.second.find('}') - made.second.find(':') - 1);
  ASSERT_EQ(p.call("POST", "/file", "{\"parent\":" + sync + ",\"name\":\"seeded.txt\",\"content\":\"from the shell\"}").first,
            201);

  // The engine on that folder: the seeded file comes down, a file written here goes up.
  const std::string local = testenv::make_temp_dir("Sync");
  const std::string url = v.at("url");
  const std::string engine_out = testenv::make_temp_dir("out") + "/engine.out";
  const pid_t engine = enginechild::spawn_engine(std::stoi(url.substr(url.rfind(':') + 1)), v.at("ca"), local,
                                                 std::stoll(sync), p.field("user", "token"), engine_out);
  ASSERT_GT(engine, 0);
  struct stop_engine {
    pid_t pid;
    ~stop_engine() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stopper{engine};
  ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(local + "/seeded.txt") == "from the shell"; }, 90000))
      << testenv::read_file(engine_out);
  ASSERT_TRUE(testenv::write_file(local + "/written.txt", "from the engine"));
  ASSERT_TRUE(testenv::wait_until([&] {
    return p.call("GET", "/model?folder=" + sync).second.find("\"written.txt\"") != std::string::npos;
  }, 90000)) << testenv::read_file(engine_out);

  // A change as the other account reaches the folder; so does a fault's refusal, then not.
  const std::string model = p.call("GET", "/model?folder=" + sync).second;
  const std::size_t at = model.find("\"seeded.txt\"");
  const std::size_t id_at = model.rfind("\"id\":", at);
  const std::string seeded = model.substr(id_at + 5, model.find(',', id_at) - id_at - 5);
  ASSERT_EQ(p.call("POST", "/faults", "{\"method\":\"GET\",\"path\":\"/api/file/{id}/download\",\"status\":503,\"refuse\":true}")
                .first,
            201);
  ASSERT_EQ(p.call("PUT", "/file/" + seeded, "{\"content\":\"changed by the other account\"}").first, 200);
  EXPECT_TRUE(testenv::wait_until(
      [&] { return testenv::read_file(local + "/seeded.txt") == "changed by the other account"; }, 90000))
      << testenv::read_file(engine_out);
  EXPECT_EQ(p.call("DELETE", "/faults").first, 200);
  // The journal shows the refused download and the one after it.
  const std::string journal = p.call("GET", "/journal").second;
  std::size_t downloads = 0;
  for (std::size_t i = journal.find("/api/file/" + seeded + "/download"); i != std::string::npos;
       i = journal.find("/api/file/" + seeded + "/download", i + 1))
    ++downloads;
  EXPECT_GE(downloads, 2u);
  // A rename onto a name the folder holds already is refused.
  EXPECT_EQ(p.call("PUT", "/file/" + seeded, "{\"name\":\"written.txt\"}").first, 409);
  const auto other = p.call("POST", "/folder", "{\"parent\":" + root + ",\"name\":\"Other\"}");
  ASSERT_EQ(other.first, 201) << other.second;
  const std::string other_id = other.second.substr(other.second.find(':') + 1, other.second.find('}') - other.second.find(':') - 1);
  EXPECT_EQ(p.call("PUT", "/folder/" + other_id, "{\"name\":\"Sync\"}").first, 409);
  // The MD5s of a few paths, below subfolders too; an absent one answers null.
  const auto inner = p.call("POST", "/folder", "{\"parent\":" + other_id + ",\"name\":\"In\"}");
  ASSERT_EQ(inner.first, 201) << inner.second;
  const std::string inner_id = inner.second.substr(inner.second.find(':') + 1, inner.second.find('}') - inner.second.find(':') - 1);
  ASSERT_EQ(p.call("POST", "/file", "{\"parent\":" + inner_id + ",\"name\":\"deep.txt\",\"content\":\"inside\"}").first, 201);
  ASSERT_EQ(p.call("POST", "/file", "{\"parent\":" + other_id + ",\"name\":\"top.txt\",\"content\":\"changed by the other account\"}").first, 201);
  EXPECT_EQ(p.call("POST", "/md5s", "{\"folder\":" + other_id + ",\"paths\":[\"In/deep.txt\",\"top.txt\",\"In/top.txt\",\"Out/deep.txt\",\"In\"]}"),
            std::make_pair(200, std::string("{\"In/deep.txt\":\"335cf4508dd597be4bfc9caa3e08b901\","
                                            "\"top.txt\":\"383b2b78d6c33d284c49b79aa49d816e\",\"In/top.txt\":null,"
                                            "\"Out/deep.txt\":null,\"In\":null}")));
  EXPECT_EQ(p.call("POST", "/sizes", "{\"folder\":" + other_id + ",\"paths\":[\"In/deep.txt\",\"top.txt\",\"In\"]}"),
            std::make_pair(200, std::string("{\"In/deep.txt\":6,\"top.txt\":28,\"In\":null}")));
  EXPECT_EQ(p.call("POST", "/md5s", "{\"folder\":" + other_id + "}").first, 400);
  EXPECT_EQ(p.call("GET", "/no-such-command").first, 404);
}
