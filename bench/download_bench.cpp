// Peak memory of a whole block download of a large file that is not yet local: the block and
// sub-block hash requests, the plan, the ranged requests into the temporary file, the MD5 check
// and the move into place. The platform runs in a child process serving from a file with pread,
// so only the client's memory is measured. The ceiling: one 10 MiB batch of ranges, the 1 MiB
// copy buffer, and the plan (an MD5 text, its record and its action per 64 KiB sub-block).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "api/apifunctions.h"
#include "api/httptransport.h"
#include "benchsupport.h"
#include "blockroutes.h"
#include "doublechild.h"
#include "fakeplatform.h"
#include "fs/appfolders.h"
#include "enginedoubles.h"
#include "runtime/filehelpers.h"
#include "transfer/blockshandler.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kSub = 65536;
constexpr std::int64_t kFileId = 4242;
// What the plan holds per sub-block: its MD5 text in the hash answer and the parsed list, the
// add action, and their allocations.
constexpr std::uint64_t kPlanBytesPerSubBlock = 256;

void add_routes(fakeplatform::server& srv, const std::string& path, std::uint64_t size) {
  srv.platform().add_user("bench", "pw", "tok-bench");
  srv.add_route("GET", "/api/hash/{id}", [path, size](const fakeplatform::recorded_request&,
                                                      fakeplatform::platform_model&) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::string out = "{\"hashes\":[";
    for (std::uint64_t pos = 0; pos < size; pos += kMiB) {
      const std::string block = bench::read_file_at(fd, pos, std::min(kMiB, size - pos));
      out += std::string(pos ? "," : "") + "\"" + fakeplatform::md5_text(block.data(), block.size()) + "\"";
    }
    ::close(fd);
    return fakeplatform::response::json(200, out + "]}");
  });
  srv.add_route("POST", "/api/hash/{id}", [path, size](const fakeplatform::recorded_request& req,
                                                       fakeplatform::platform_model&) {
    rapidjson::Document doc;
    doc.Parse(req.body.data(), req.body.size());
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::string out = "{\"hashes\":[";
    bool first_block = true;
    for (const auto& v : doc["offsets"].GetArray()) {
      const std::uint64_t start = v.GetUint64() * kMiB;
      const std::string block = bench::read_file_at(fd, start, std::min(kMiB, size - start));
      out += first_block ? "[" : ",[";
      first_block = false;
      for (std::size_t pos = 0; pos < block.size(); pos += kSub) {
        const std::size_t n = std::min<std::size_t>(kSub, block.size() - pos);
        out += std::string(pos ? "," : "") + "{\"xor\":" +
               std::to_string(fakeplatform::sub_block_signature(block.data() + pos, n)) + ",\"md5\":\"" +
               fakeplatform::md5_text(block.data() + pos, n) + "\"}";
      }
      out += "]";
    }
    ::close(fd);
    return fakeplatform::response::json(200, out + "]}");
  });
  srv.add_route("", "/api/file/{id}/download",
                [path](const fakeplatform::recorded_request& req, fakeplatform::platform_model&) {
                  return bench::serve_file_range(path, req);
                });
}

}  // namespace

static void BM_download_peak_memory(benchmark::State& state) {
  const std::uint64_t size = bench::large_size();
  const std::string remote = bench::private_home() + "/download_remote.bin";
  bench::write_random_file(remote, size, 6);
  bench::double_child platform([&](fakeplatform::server& srv) { add_routes(srv, remote, size); });
  if (!platform.port()) {
    state.SkipWithError("the double did not start");
    return;
  }
  const int port = platform.port();

  // The engine's path locks, as the download takes them.
  std::set<std::string> locks;
  commands_double engine;
  engine.take_lock = [&](const std::string& p, int) { return locks.insert(p).second; };
  engine.release_lock = [&](const std::string& p) { locks.erase(p); };
  locks_handed handed(engine);

  apifunctions api(true, "127.0.0.1", port);
  api.set_token("tok-bench");
  FileInfoCustom file;
  file.id = kFileId;
  file.name = "download_target.bin";
  file.size = size;
  file.hash = md5_file_hex(remote);
  const std::string target = bench::private_home() + "/" + file.name;
  // One request first, so that what the client sets up once (connection, TLS, logger,
  // configuration, folders) is not counted as the download's.
  api.fake_download(kFileId);
  downloads_temp_folder();

  std::uint64_t growth = 0;
  double seconds = 0;
  for (auto _ : state) {
    ::unlink(target.c_str());
    const std::uint64_t before = bench::current_rss();
    const auto start = std::chrono::steady_clock::now();
    const int result = api.download_file_by_blocks(target, file, 1, false, true);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    growth = std::max(growth, bench::peak_rss() - std::min(before, bench::peak_rss()));
    if (result != apifunctions::download_done) state.SkipWithError("download failed");
  }
  ::unlink(target.c_str());
  const std::uint64_t plan = (size + kSub - 1) / kSub * kPlanBytesPerSubBlock;
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / kMiB;
  state.counters["ceiling_MiB"] = static_cast<double>(blockshandler::max_batch_bytes + kMiB + plan) / kMiB;
  state.counters["MB/s"] = size * state.iterations() / seconds / 1e6;
}
BENCHMARK(BM_download_peak_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
