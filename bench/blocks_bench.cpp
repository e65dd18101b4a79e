// Speed of the block delta core on large cached files, each figure beside the MD5 ceiling
// measured in the same run (single-core OpenSSL EVP MD5 on 1 MiB inputs).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "benchsupport.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"
#include "transfer/blockshandler.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kSub = 65536;

std::string path_of(const std::string& name) {
  // Only errors on the console, between the figures.
  static const bool quiet = [] {
    applogger::instance()->set_level(4);
    return true;
  }();
  (void)quiet;
  return bench::private_home() + "/" + name;
}

// Each file is written once per run.
const std::string& random_file() {
  static const std::string path = [] {
    std::string p = path_of("random.bin");
    bench::write_random_file(p, bench::large_size(), 1);
    return p;
  }();
  return path;
}

const std::string& shifted_file() {
  static const std::string path = [] {
    std::string p = path_of("shifted.bin");
    bench::write_random_file(p, bench::large_size(), 1, false, "x");
    return p;
  }();
  return path;
}

std::uint32_t signature(const unsigned char* p) {
  std::uint32_t sig = 0;
  for (int w = 0; w < 8; ++w)
    sig ^= (std::uint32_t(p[4 * w]) << 24) | (std::uint32_t(p[4 * w + 1]) << 16) |
           (std::uint32_t(p[4 * w + 2]) << 8) | std::uint32_t(p[4 * w + 3]);
  return sig;
}

// The platform's table of every sub-block of a file.
SignatureTable table_of_file(const std::string& path) {
  SignatureTable table;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> block(kMiB);
  for (std::uint32_t b = 0;; ++b) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    for (std::size_t j = 0; j * kSub < n; ++j) {
      const std::size_t len = std::min<std::size_t>(kSub, n - j * kSub);
      BlockSignature e;
      e.md5 = md5_hex(block.data() + j * kSub, len);
      e.index = static_cast<std::uint32_t>(b * 16 + j);
      const std::uint32_t sig = len >= 32 ? signature(block.data() + j * kSub) : 0;
      if (sig)
        table[sig].push_back(std::move(e));
      else
        table.unsigned_blocks.push_back(std::move(e));
    }
    if (n < block.size()) break;
  }
  return table;
}

void report(benchmark::State& state, std::uint64_t bytes, double seconds) {
  const double ceiling = bench::md5_ceiling();
  const double rate = bytes / seconds;
  state.counters["MB/s"] = rate / 1e6;
  state.counters["md5_ceiling_MB/s"] = ceiling / 1e6;
  state.counters["pct_of_ceiling"] = 100.0 * rate / ceiling;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The ceiling itself, as a reference line.
static void BM_md5_ceiling(benchmark::State& state) {
  std::vector<unsigned char> input(kMiB, 0x5a);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
  state.counters["md5_ceiling_MB/s"] = bench::md5_ceiling() / 1e6;
}
BENCHMARK(BM_md5_ceiling)->Unit(benchmark::kMicrosecond);

// Block MD5 list of a cached file. Target: at least 90 % of the ceiling.
static void BM_block_md5_pass(benchmark::State& state) {
  const std::string& path = random_file();
  double seconds = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto list = blockshandler::compute_md5_hashes(path);
    seconds += seconds_since(start);
    bytes += bench::large_size();
    if (!list || list->size() != bench::large_size() / kMiB) state.SkipWithError("wrong block list");
  }
  report(state, bytes, seconds);
  state.counters["target_pct"] = 90;
}
BENCHMARK(BM_block_md5_pass)->Unit(benchmark::kMillisecond)->Iterations(3);

// A cached file's MD5 and block MD5 list from one read, in turns with the two reads it replaced
// (the whole-file MD5, then the block list), each going first in every other turn.
static void BM_file_digest_one_read(benchmark::State& state) {
  const std::string& path = random_file();
  double one = 0, two = 0;
  int turn = 0;
  for (auto _ : state) {
    std::optional<blockshandler::file_digest> digest;
    std::string md5;
    std::optional<blockshandler::md5_list> blocks;
    const auto one_read = [&] {
      const auto start = std::chrono::steady_clock::now();
      digest = blockshandler::compute_file_digest(path);
      one += seconds_since(start);
    };
    const auto two_reads = [&] {
      const auto start = std::chrono::steady_clock::now();
      md5 = md5_file_hex(path);
      blocks = blockshandler::compute_md5_hashes(path);
      two += seconds_since(start);
    };
    if (turn++ % 2) {
      two_reads();
      one_read();
    } else {
      one_read();
      two_reads();
    }
    if (!digest || !blocks || digest->md5 != md5 || digest->blocks != *blocks) state.SkipWithError("values differ");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_read_ms"] = 1000 * one / n;
  state.counters["two_reads_ms"] = 1000 * two / n;
  state.counters["one/two"] = one / two;
}
BENCHMARK(BM_file_digest_one_read)->Unit(benchmark::kMillisecond)->Iterations(4);

// Rolling scan of a file none of whose windows has a signature of the table, so no window
// is confirmed. Target: at least 300 MB/s.
static void BM_rolling_scan(benchmark::State& state) {
  static const std::string path = [] {
    std::string p = path_of("lowbytes.bin");
    bench::write_random_file(p, bench::large_size(), 2, true);
    return p;
  }();
  // Signatures with a high bit in every byte never come out of bytes below 0x80.
  SignatureTable table;
  std::mt19937 gen(5);
  for (std::uint64_t i = 0; i < bench::large_size() / kSub; ++i) {
    BlockSignature e;
    e.md5 = std::string(32, 'f');
    e.index = static_cast<std::uint32_t>(i);
    table[gen() | 0x80808080u].push_back(e);
  }
  double seconds = 0;
  std::uint64_t bytes = 0;
  blockshandler::search_stats stats;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    blockshandler::search_blocks(path, table, 0, bench::large_size() - 1, &stats);
    seconds += seconds_since(start);
    bytes += bench::large_size();
  }
  report(state, bytes, seconds);
  state.counters["target_MB/s"] = 300;
  state.counters["confirmations"] = static_cast<double>(stats.confirmations);
}
BENCHMARK(BM_rolling_scan)->Unit(benchmark::kMillisecond)->Iterations(3);

// A file shifted by one byte, searched against its own table: every sub-block is found
// once. Target: at most 1.5 times one MD5 pass of the file at the ceiling.
static void BM_shifted_by_one_byte(benchmark::State& state) {
  const SignatureTable table = table_of_file(random_file());
  const std::string& path = shifted_file();
  const std::uint64_t size = bench::large_size() + 1;
  double seconds = 0;
  blockshandler::search_stats stats;
  std::uint64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SignatureTable fresh = table;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    blockshandler::search_blocks(path, fresh, 0, size - 1, &stats);
    seconds += seconds_since(start);
    found = stats.marks;
  }
  const double md5_pass = bench::large_size() / bench::md5_ceiling();
  state.counters["x_md5_pass"] = seconds / state.iterations() / md5_pass;
  state.counters["target_x"] = 1.5;
  state.counters["md5_ceiling_MB/s"] = bench::md5_ceiling() / 1e6;
  state.counters["confirmations"] = static_cast<double>(stats.confirmations / state.iterations());
  state.counters["found"] = static_cast<double>(found / state.iterations());
}
BENCHMARK(BM_shifted_by_one_byte)->Unit(benchmark::kMillisecond)->Iterations(2);

// Periodic data: one 64 KiB pattern repeated, shifted by one byte against a remote copy
// that repeats it too. With the memo, one MD5 per distinct window; without it, one per
// confirmation.
static void BM_periodic_windows(benchmark::State& state) {
  const std::uint64_t size = bench::large_size() / 16;
  std::string pattern(kSub, '\0');
  bench::fill_random(pattern.data(), pattern.size(), 3);
  static const std::string remote = path_of("periodic_remote.bin");
  static const std::string local = path_of("periodic_local.bin");
  {
    std::ofstream r(remote, std::ios::binary | std::ios::trunc), l(local, std::ios::binary | std::ios::trunc);
    l << "x";
    for (std::uint64_t done = 0; done < size; done += kSub) {
      r << pattern;
      l << pattern;
    }
  }
  const SignatureTable table = table_of_file(remote);
  blockshandler::search_stats stats;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SignatureTable fresh = table;
    stats = blockshandler::search_stats();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    blockshandler::search_blocks(local, fresh, 0, size, &stats);
    seconds += seconds_since(start);
  }
  report(state, size, seconds / state.iterations());
  state.counters["md5_with_memo"] = static_cast<double>(stats.md5_computed);
  state.counters["md5_without_memo"] = static_cast<double>(stats.confirmations);
  state.counters["found"] = static_cast<double>(stats.marks);
}
BENCHMARK(BM_periodic_windows)->Unit(benchmark::kMillisecond)->Iterations(3);
