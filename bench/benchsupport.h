#pragma once
// What the benchmarks share: a private home for the program's files, the MD5 ceiling, large
// files of pseudo-random bytes left in the page cache, and the lines that print our figures
// beside their references after the runs.
//
//   static void BM_Ours(benchmark::State& s) { ... }
//   BENCHMARK(BM_Ours)->Name("listing/ours");
//   BENCHMARK(BM_Ref)->Name("listing/readdir_fstatat");
//   QUELT_BENCHMARK_MAIN({
//     bench::compare("Listing into records", "listing/ours", "listing/readdir_fstatat",
//                    bench::time_per_iteration, 1.3);
//   })
//
// A figure is the real time per iteration or a user counter of the run (a rate such as
// "items_per_second", or any counter the benchmark sets). When a benchmark ran several times
// (repetitions), the best run counts: the machine is shared, and noise only ever slows down.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace bench {

// Points HOME, TMPDIR and the XDG folders at a fresh temporary folder (once per process),
// removed with everything in it at exit, and returns it.
const std::string& private_home();

// Bytes per second of single-core OpenSSL EVP MD5 on 1 MiB inputs, measured once per run
// as `openssl speed -evp md5` measures it.
double md5_ceiling();

// Size of the large benchmark files: QUELT_BENCH_MIB mebibytes, 1024 by default.
std::uint64_t large_size();

// Writes size pseudo-random bytes to path (only bytes below 0x80 when low_bytes) after
// `prefix`, and reads the file once so that it sits in the page cache.
void write_random_file(const std::string& path, std::uint64_t size, std::uint64_t seed, bool low_bytes = false,
                       const std::string& prefix = std::string());
// Fills buffer with the same sequence write_random_file writes for that seed, from offset 0.
void fill_random(char* buffer, std::size_t size, std::uint64_t seed, bool low_bytes = false);

// Peak resident memory of this process so far, in bytes.
std::uint64_t peak_rss();
// Resident memory of this process now, in bytes.
std::uint64_t current_rss();

// --- our figures beside their references ---------------------------------------------------

// The figure "real time per iteration", in seconds.
inline const char* const time_per_iteration = "";
// The figure "CPU time per iteration" of the benchmark's own threads, in seconds: steadier than
// the real time on a busy machine for work that runs in the program itself.
inline const char* const cpu_time_per_iteration = "@cpu";

// A comparison printed for the reader, without a target.
inline constexpr double no_target = std::numeric_limits<double>::quiet_NaN();

// Which way a figure is better.
enum class better { lower, higher };

// ours / reference must stay at or under `max_ratio` (lower is better: times), or
// ours / reference at or above `min_ratio` (higher is better: rates). `unit` names the figure
// in the printed line ("s" for times; "/s", "B/s", "lines/s"... for rates).
void compare(const std::string& title, const std::string& ours, const std::string& reference,
             const std::string& figure, double bound, better way = better::lower,
             const std::string& unit = "s");

// The same for two figures of one run whose rounds measured ours and the reference in turn
// (counters of the run).
void compare_figures(const std::string& title, const std::string& run, const std::string& ours_figure,
                     const std::string& reference_figure, double bound, better way = better::lower,
                     const std::string& unit = "s");

// A target without a reference run: ours at or under (lower) / at or above (higher) `bound`.
void require(const std::string& title, const std::string& ours, const std::string& figure,
             double bound, better way, const std::string& unit);

// A target computed from several figures: `value` receives a lookup function and returns the
// value to check (NaN when a figure is missing).
void require_computed(const std::string& title,
                      std::function<double(const std::function<double(const std::string& run,
                                                                     const std::string& figure)>&)>
                          value,
                      double bound, better way, const std::string& unit);

// Runs the program's benchmarks with the console reporter, then prints the comparison lines.
// `setup` declares the comparisons; it runs after the command line was read.
int run(int argc, char** argv, const std::function<void()>& setup);

// A folder of our own in the private home, removed with everything in it at exit.
std::string scratch_folder(const std::string& tag);

// The plain walk the listings are measured against: `find <root> -printf '%y %s %T@ %p\n'`
// read to its end; the bytes it printed.
std::size_t find_printf_pass(const std::string& root);

// Text of a number with its unit, for the lines above (1.23 ms, 4.5 M/s...).
std::string human(double value, const std::string& unit);

}  // namespace bench

#define QUELT_BENCHMARK_MAIN(...)                                                   \
  int main(int argc, char** argv) {                                                 \
    return bench::run(argc, argv, [] { __VA_ARGS__; });                      \
  }

