// Peak memory of a rebuild of a large file from nothing against the platform test double,
// which runs in a child process so that only the client's memory is measured. The ceiling:
// one 10 MiB batch of ranges plus the 1 MiB copy buffer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/apifunctions.h"
#include "api/httptransport.h"
#include "benchsupport.h"
#include "fakeplatform.h"
#include "runtime/filehelpers.h"
#include "transfer/blockshandler.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kSub = 65536;

std::uint64_t current_rss() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The child: serves single byte ranges of the file with pread, so the served content
// never sits in memory whole.
[[noreturn]] void serve(const std::string& path, int report_fd, int stop_fd) {
  fakeplatform::server srv;
  srv.start();
  srv.platform().add_user("bench", "pw", "tok-bench");
  auto handler = [path](const fakeplatform::recorded_request& req, fakeplatform::platform_model&) {
    int fd = ::open(path.c_str(), O_RDONLY);
    const std::string range = req.header("Range");
    unsigned long long first = 0, last = 0;
    fakeplatform::response r;
    if (req.method == "HEAD" || std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2) {
      r = fakeplatform::response::text(200, "application/octet-stream", "");
    } else {
      std::string body(last - first + 1, '\0');
      std::size_t done = 0;
      while (done < body.size()) {
        ssize_t n = ::pread(fd, body.data() + done, body.size() - done, static_cast<off_t>(first + done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      body.resize(done);
      r = fakeplatform::response::text(206, "application/octet-stream", body);
    }
    ::close(fd);
    return r;
  };
  srv.add_route("", "/api/file/{id}/download", handler);
  const std::string line = std::to_string(srv.port()) + " " + srv.write_ca_file(bench::private_home()) + "\n";
  if (::write(report_fd, line.data(), line.size()) < 0) _exit(1);
  char c;
  while (::read(stop_fd, &c, 1) > 0) {
  }
  srv.stop();
  _exit(0);
}

}  // namespace

static void BM_rebuild_peak_memory(benchmark::State& state) {
  const std::uint64_t size = bench::large_size();
  const std::string remote = bench::private_home() + "/rebuild_remote.bin";
  bench::write_random_file(remote, size, 4);
  int report[2], stop[2];
  if (pipe(report) != 0 || pipe(stop) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(stop[1]);
    serve(remote, report[1], stop[0]);
  }
  ::close(report[1]);
  ::close(stop[0]);
  std::string line;
  char c;
  while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
  const std::size_t space = line.find(' ');
  const int port = std::stoi(line.substr(0, space));
  set_ca_bundle_path(line.substr(space + 1));

  apifunctions api(true, "127.0.0.1", port);
  api.set_token("tok-bench");
  const std::string md5 = md5_file_hex(remote);
  block_action_list actions;
  for (std::uint64_t pos = 0; pos < size; pos += kSub)
    actions.push_back(std::make_unique<baaddblock>(pos, static_cast<std::uint32_t>(std::min(kSub, size - pos)), ""));
  const std::string temp = bench::private_home() + "/rebuild_temp.bin";
  // One request first, so that what the client sets up once (connection, TLS, logger,
  // configuration) is not counted as the rebuild's.
  api.fake_download(1);

  std::uint64_t growth = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::ofstream(temp, std::ios::trunc).close();
    const std::uint64_t before = current_rss();
    const auto start = std::chrono::steady_clock::now();
    const int result = blockshandler::build_file(temp, temp, md5, &actions, 1, &api, nullptr, false);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    growth = std::max(growth, bench::peak_rss() - std::min(before, bench::peak_rss()));
    if (result != blockshandler::build_ok) state.SkipWithError("rebuild failed");
  }
  ::close(stop[1]);
  waitpid(child, nullptr, 0);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / kMiB;
  state.counters["ceiling_MiB"] = static_cast<double>(blockshandler::max_batch_bytes + kMiB) / kMiB;
  state.counters["MB/s"] = size * state.iterations() / seconds / 1e6;
}
BENCHMARK(BM_rebuild_peak_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
