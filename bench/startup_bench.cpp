// The start-up's look at a task folder that did not change while the program was stopped: the
// local listing into records and its comparison with the recorded tree (no event comes out),
// beside `find -printf` over the same tree. Two shapes of 100,000 files: 5,000 small folders,
// and 10 folders of 10,000 files each.
#include <memory>

#include "benchsupport.h"
#include "benchtree.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "runtime/applogger.h"
#include "startup/cachecomparison.h"

namespace {

const bench::tree& deep() {
  static const bench::tree t = bench::make_tree(bench::scratch_folder("startup-deep"));
  return t;
}

const bench::tree& wide() {
  static const bench::tree t = bench::make_tree(bench::scratch_folder("startup-wide"), 10, 100000);
  return t;
}

void BM_StartupOurs(benchmark::State& state, const bench::tree& (*shape)()) {
  const std::string root = shape().root;
  // What the store recorded at the last run: the same names, sizes and dates.
  std::unique_ptr<FolderInfoCustom> recorded(get_local_folder_info(root));
  for (auto _ : state) {
    std::unique_ptr<FolderInfoCustom> disk(get_local_folder_info(root));
    cachecomparer comparer(1, root, false);
    const auto events = comparer.compare_cache_with_disk(recorded.get(), disk.get(), "");
    if (!disk || !events.isEmpty()) state.SkipWithError("the unchanged tree gave events");
  }
}

void BM_StartupFindPrintf(benchmark::State& state, const bench::tree& (*shape)()) {
  const std::string root = shape().root;
  for (auto _ : state) benchmark::DoNotOptimize(bench::find_printf_pass(root));
}

}  // namespace

// Real time throughout: find works in a child process.
BENCHMARK_CAPTURE(BM_StartupOurs, deep, deep)->Name("startup/deep/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_CAPTURE(BM_StartupFindPrintf, deep, deep)
    ->Name("startup/deep/find_printf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(BM_StartupOurs, wide, wide)->Name("startup/wide/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_CAPTURE(BM_StartupFindPrintf, wide, wide)
    ->Name("startup/wide/find_printf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

QUELT_BENCHMARK_MAIN({
  // The program's log is not part of what is measured.
  applogger::instance()->set_level(6);
  deep();
  wide();
  using bench::compare;
  compare("Start-up listing + comparison of 100,000 unchanged files in 5,000 folders vs find -printf",
          "startup/deep/ours", "startup/deep/find_printf", bench::time_per_iteration, 3.0);
  compare("Start-up listing + comparison of 100,000 unchanged files in 10 folders vs find -printf",
          "startup/wide/ours", "startup/wide/find_printf", bench::time_per_iteration, 3.0);
})
