// Peak memory of a rebuild of a large file from nothing against the platform test double,
// which runs in a child process so that only the client's memory is measured. The ceiling:
// one 10 MiB batch of ranges plus the 1 MiB copy buffer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api/apifunctions.h"
#include "api/httptransport.h"
#include "benchsupport.h"
#include "doublechild.h"
#include "fakeplatform.h"
#include "runtime/filehelpers.h"
#include "transfer/blockshandler.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kSub = 65536;

}  // namespace

static void BM_rebuild_peak_memory(benchmark::State& state) {
  const std::uint64_t size = bench::large_size();
  const std::string remote = bench::private_home() + "/rebuild_remote.bin";
  bench::write_random_file(remote, size, 4);
  bench::double_child platform([&remote](fakeplatform::server& srv) {
    srv.platform().add_user("bench", "pw", "tok-bench");
    srv.add_route("", "/api/file/{id}/download",
                  [remote](const fakeplatform::recorded_request& req, fakeplatform::platform_model&) {
                    return bench::serve_file_range(remote, req);
                  });
  });
  if (!platform.port()) {
    state.SkipWithError("the double did not start");
    return;
  }
  apifunctions api(true, "127.0.0.1", platform.port());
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
    const std::uint64_t before = bench::current_rss();
    const auto start = std::chrono::steady_clock::now();
    const int result = blockshandler::build_file(temp, temp, md5, &actions, 1, &api, nullptr, false);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    growth = std::max(growth, bench::peak_rss() - std::min(before, bench::peak_rss()));
    if (result != blockshandler::build_ok) state.SkipWithError("rebuild failed");
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / kMiB;
  state.counters["ceiling_MiB"] = static_cast<double>(blockshandler::max_batch_bytes + kMiB) / kMiB;
  state.counters["MB/s"] = size * state.iterations() / seconds / 1e6;
}
BENCHMARK(BM_rebuild_peak_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
