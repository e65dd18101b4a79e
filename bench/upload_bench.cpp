// Peak memory of a block upload of a large new file against the platform test double, which
// runs in a child process and only counts the stream it receives. The ceiling: one chunk of
// 10 MiB (the longest add range) with its head, plus 1 MiB for the transport's buffers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "api/apifunctions.h"
#include "api/httptransport.h"
#include "benchsupport.h"
#include "doublechild.h"
#include "runtime/filehelpers.h"
#include "transfer/blockshandler.h"
#include "transfer/uploadstream.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;

// The child's route: reads every stream to its end, keeping only its length, and describes a
// file.
void count_streams(fakeplatform::server& srv) {
  srv.add_stream_route("PUT", "/api/sync/upload/{task}",
                       [](const fakeplatform::recorded_request&, fakeplatform::platform_model&,
                          fakeplatform::body_reader& body) {
                         std::string buffer(65536, '\0');
                         std::uint64_t total = 0;
                         while (const std::size_t n = body.read(&buffer[0], buffer.size())) total += n;
                         return fakeplatform::response::json(
                             200, "{\"id\": 5, \"name\": \"upload.bin\", \"size\": " + std::to_string(total) + "}");
                       });
}

}  // namespace

static void BM_upload_peak_memory(benchmark::State& state) {
  const std::uint64_t size = bench::large_size();
  const std::string local = bench::private_home() + "/upload_local.bin";
  bench::write_random_file(local, size, 9);
  bench::double_child platform(count_streams);
  if (!platform.port()) {
    state.SkipWithError("the double did not start");
    return;
  }
  apifunctions api(true, "127.0.0.1", platform.port());
  api.set_token("tok-bench");
  auto header = blockshandler::build_new_file_header(0, "upload.bin", md5_file_hex(local), size);
  // One add over the whole file: the stream cuts it into the longest chunks there are.
  block_action_list actions;
  actions.push_back(std::make_unique<baaddblock>(0, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFF00000u)), ""));
  const std::uint64_t stream = header->size + blockshandler::chunks_length(blockshandler::split_add_ranges(actions));
  // One small stream first, so that what the client sets up once (connection, TLS, logger,
  // configuration) is not counted as the upload's.
  block_action_list small;
  small.push_back(std::make_unique<baaddblock>(0, 16, ""));
  api.transfer_client().upload_file_by_blocks(1, local, "/api/sync/upload/warm", *header, nullptr, small);

  std::uint64_t growth = 0;
  double seconds = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::current_rss();
    const auto start = std::chrono::steady_clock::now();
    auto file = api.transfer_client().upload_file_by_blocks(1, local, "/api/sync/upload/bench", *header, nullptr,
                                                            actions);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    growth = std::max(growth, bench::peak_rss() - std::min(before, bench::peak_rss()));
    if (!file || file->size != stream) state.SkipWithError("upload failed");
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / kMiB;
  state.counters["ceiling_MiB"] = static_cast<double>(blockshandler::max_batch_bytes + 13 + kMiB) / kMiB;
  state.counters["MB/s"] = static_cast<double>(stream) * state.iterations() / seconds / 1e6;
}
BENCHMARK(BM_upload_peak_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
