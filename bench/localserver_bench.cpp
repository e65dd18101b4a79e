// The local server's status answer (what the file manager asks for every item it shows) while
// the server is under load, beside the same answer idle, measured in turns in one run: under a
// connection flood of another user (four connect loops, bounded in count and time, on
// loopback; needs root, to be that other user), and while move checks wait for a platform that
// holds its answers. And the cost of the rule that tells whether a path lies in a task (every
// link followed) beside a plain prefix test.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "accountroutes.h"
#include "api/apimanager.h"
#include "api/httptransport.h"
#include "benchsupport.h"
#include "connectflood.h"
#include "fakeplatform.h"
#include "tasktreesdouble.h"
#include "loopbackask.h"
#include "serverservicesdouble.h"
#include "statemanager.h"
#include "store/configurationmanager.h"
#include "tcpserver.h"
#include "treeroutes.h"

namespace {

constexpr int kTask = 7;
constexpr int kRounds = 6;
constexpr int kAsksPerTurn = 40;

struct fixture {
  std::string root;
  std::string file;
  TcpServer* server = nullptr;  // left to the process's end, as the program's is
};

fixture& shared() {
  static fixture f = [] {
    // The server's thread runs an event loop, which needs the application object.
    static int argc = 1;
    static char name[] = "bench_localserver";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    bench::private_home();
    fixture made;
    made.root = bench::scratch_folder("sync");
    for (const char* d : {"/a", "/a/b", "/a/b/c", "/a/b/c/d"}) ::mkdir((made.root + d).c_str(), 0755);
    made.file = made.root + "/a/b/c/d/report.txt";
    if (FILE* f = std::fopen(made.file.c_str(), "w")) std::fclose(f);
    state_manager::instance()->addTask(kTask, made.root);
    state_manager::instance()->setPathStates(kTask, made.file, 1, 1, false);
    TcpServer::Options options;
    options.firstPort = 20000 + static_cast<std::uint16_t>(::getpid() % 20000);
    options.publishPort = false;
    // The server never opens a dialog here: a status request opens none.
    made.server = new TcpServer(options, ServerServices{new servertest::TestUpdates(), new servertest::TestDialogs()});
    taskconfig task;
    task.id = kTask;
    task.local_folder = made.root;
    made.server->setTasks({task});
    made.server->waitStarted(10000);
    return made;
  }();
  return f;
}

// Seconds until the status answer came back whole; NaN when it did not.
double status_once(const fixture& f) {
  const auto start = std::chrono::steady_clock::now();
  const loopback::exchange e = loopback::ask(f.server->port(), "get_status|" + f.file + "\n", 30000);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return e.answer == "1 1\r\n" ? s : std::nan("");
}

void ask_turn(const fixture& f, std::vector<double>& into) {
  for (int i = 0; i < kAsksPerTurn; ++i) into.push_back(status_once(f));
}

double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double slowest(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::isnan(x) || std::isnan(m) ? std::nan("") : std::max(m, x);
  return m;
}

void report(benchmark::State& state, const std::vector<double>& idle, const std::vector<double>& loaded) {
  state.counters["idle_median"] = median(idle);
  state.counters["idle_slowest"] = slowest(idle);
  state.counters["loaded_median"] = median(loaded);
  state.counters["loaded_slowest"] = slowest(loaded);
}

void BM_StatusUnderFlood(benchmark::State& state) {
  if (!loopback::connect_flood::from_another_user()) {
    state.SkipWithError("the flood must come from another user: run as root");
    return;
  }
  fixture& f = shared();
  std::vector<double> idle, loaded;
  long connections = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      ask_turn(f, idle);
      loopback::connect_flood flood(f.server->port(), 4, 5000, 20);
      flood.wait_started(20000);
      ask_turn(f, loaded);
      connections += flood.stop();
    }
  }
  report(state, idle, loaded);
  state.counters["flood_connections"] = static_cast<double>(connections);
}

// The double holds every answer until released: each move check asks it about its folder.
void BM_StatusBesideSlowMoveChecks(benchmark::State& state) {
  fixture& f = shared();
  static fakeplatform::server platform;
  static fakeplatform::account_service accounts;
  platform.start();
  set_ca_bundle_path(platform.write_ca_file(bench::scratch_folder("ca")));
  accounts.install(platform);
  fakeplatform::install_tree_routes(platform);
  const std::int64_t user = platform.platform().add_user("ada", "pw", "tok-ada", "Ada");
  const std::int64_t own = platform.platform().find_user(user)->root_id;
  std::vector<std::string> sources;
  std::map<std::string, qint64> ids;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(f.root + "/Moved" + std::to_string(i));
    ::mkdir(sources.back().c_str(), 0755);
    ids[sources.back()] = platform.platform().add_folder(own, "Moved" + std::to_string(i), user);
  }
  trees_test::Answers h;
  h.get_id_by_path = [ids](int, const std::string& path, bool, bool, int) -> qint64 {
    const auto found = ids.find(path);
    return found == ids.end() ? 0 : found->second;
  };
  h.get_id_by_path_unlocked = h.get_id_by_path;
  trees_test::hand(h);
  configuration record;
  record.apiHost = "127.0.0.1";
  record.port = platform.port();
  record.access_token = "tok-ada";
  record.accountid = std::to_string(user);
  record.username = "ada";
  if (apimanager::instance()->connect_with(record, false) != connect_result::connected) {
    state.SkipWithError("no connection to the double");
    return;
  }
  std::vector<double> idle, loaded;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      ask_turn(f, idle);
      fakeplatform::fault hold;
      hold.stall = true;
      hold.times = -1;
      platform.add_fault(hold);
      std::vector<std::thread> moves;
      for (const std::string& source : sources)
        moves.emplace_back([&f, source] { loopback::ask(f.server->port(), "m|" + source + "|" + source + "2\n", 60000); });
      // Every check waits at the platform before the status requests go.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (platform.held_answers() < static_cast<int>(sources.size()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ask_turn(f, loaded);
      platform.clear_faults();
      platform.release_stalls();
      for (std::thread& t : moves) t.join();
    }
  }
  report(state, idle, loaded);
  trees_test::hand();
}

// The rule of every request, over a path six folders deep, beside a plain prefix test; in
// turns, a thousand calls each.
void BM_PathRule(benchmark::State& state) {
  fixture& f = shared();
  std::vector<taskconfig> tasks(2);
  tasks[0].id = 3;
  tasks[0].local_folder = bench::scratch_folder("other");
  tasks[1].id = kTask;
  tasks[1].local_folder = f.root;
  const QString path = QString::fromStdString(f.file);
  double canonical = 0, prefix = 0;
  long calls = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
      QString resolved;
      int task = 0;
      benchmark::DoNotOptimize(TcpServer::resolvePathIn(tasks, path, resolved, task));
    }
    canonical += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
      int task = 0;
      for (const taskconfig& t : tasks) {
        QString root = QString::fromStdString(t.local_folder);
        if (!root.endsWith('/')) root += '/';
        if (path.startsWith(root)) {
          task = t.id;
          break;
        }
      }
      benchmark::DoNotOptimize(task);
    }
    prefix += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    calls += 1000;
  }
  state.counters["canonical_per_call"] = canonical / static_cast<double>(calls);
  state.counters["prefix_per_call"] = prefix / static_cast<double>(calls);
}

BENCHMARK(BM_StatusUnderFlood)->Name("status/flood")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusBesideSlowMoveChecks)->Name("status/slow_moves")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathRule)->Name("path_rule")->Unit(benchmark::kMillisecond);

double ratio(const std::function<double(const std::string&, const std::string&)>& figure, const std::string& run,
             const std::string& ours, const std::string& reference) {
  return figure(run, ours) / figure(run, reference);
}

}  // namespace

QUELT_BENCHMARK_MAIN({
  for (const char* run : {"status/flood", "status/slow_moves"}) {
    const std::string what = std::string(run) == "status/flood" ? "another user's connection flood"
                                                                 : "four move checks held by the platform";
    bench::require("Status answer beside " + what + ", slowest", run, "loaded_slowest", 0.1,
                   bench::better::lower, "s");
    bench::require("Status answer idle (same run, in turns), slowest", run, "idle_slowest", bench::no_target,
                   bench::better::lower, "s");
    bench::require_computed(
        "Status answer beside " + what + ", median / idle median",
        [run](const auto& figure) { return ratio(figure, run, "loaded_median", "idle_median"); }, bench::no_target,
        bench::better::lower, "x");
  }
  bench::require("Path rule (links followed), per call", "path_rule", "canonical_per_call", bench::no_target,
                 bench::better::lower, "s");
  bench::require_computed(
      "Path rule (links followed) / plain prefix test, per call",
      [](const auto& figure) { return ratio(figure, "path_rule", "canonical_per_call", "prefix_per_call"); },
      bench::no_target, bench::better::lower, "x");
})
