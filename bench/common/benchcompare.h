#pragma once
// What every benchmark program shares: after the runs, one line per figure with our value
// beside the reference measured in the same run, the ratio and the target.
//
//   static void BM_Ours(benchmark::State& s) { ... }
//   BENCHMARK(BM_Ours)->Name("listing/ours");
//   BENCHMARK(BM_Ref)->Name("listing/readdir_fstatat");
//   QUELT_BENCHMARK_MAIN({
//     benchsupport::compare("Listing into records", "listing/ours", "listing/readdir_fstatat",
//                           benchsupport::time_per_iteration, 1.3);
//   })
//
// A figure is the real time per iteration or a user counter of the run (a rate such as
// "items_per_second", or any counter the benchmark sets). When a benchmark ran several times
// (repetitions), the best run counts: the machine is shared, and noise only ever slows down.
#include <benchmark/benchmark.h>

#include <functional>
#include <limits>
#include <string>

namespace benchsupport {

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

// A folder of our own below $TMPDIR (or /tmp), removed with everything in it at exit.
std::string scratch_folder(const std::string& tag);

// Text of a number with its unit, for the lines above (1.23 ms, 4.5 M/s...).
std::string human(double value, const std::string& unit);

}  // namespace benchsupport

#define QUELT_BENCHMARK_MAIN(...)                                                   \
  int main(int argc, char** argv) {                                                 \
    return benchsupport::run(argc, argv, [] { __VA_ARGS__; });                      \
  }
