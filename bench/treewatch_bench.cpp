// Watching a task's tree: setting up the watches of 100,000 files in 10,000 folders beside
// `find` walking the same tree, and the memory the watcher keeps per watched folder.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "benchtree.h"
#include "oscompat/treewatch.h"

namespace {

constexpr int kFolders = 10000;
constexpr int kFiles = 100000;

const bench::tree& fixture() {
  static const bench::tree t = bench::make_tree(bench::scratch_folder("treewatch"), kFolders, kFiles);
  return t;
}

// Opening walks the whole tree and adds one watch per folder; closing releases them.
void BM_RegisterOurs(benchmark::State& state) {
  const std::string root = fixture().root;
  std::size_t folders = 0;
  for (auto _ : state) {
    oscompat::tree_watcher w;
    if (!w.open(root)) {
      state.SkipWithError("the tree cannot be watched (watch limit?)");
      return;
    }
    folders = w.watched_folders();
    if (w.limit_reached()) {
      state.SkipWithError("the system's watch limit is below the tree's folder count");
      return;
    }
  }
  state.counters["folders"] = static_cast<double>(folders);
}

void BM_RegisterFind(benchmark::State& state) {
  const std::string cmd = "find '" + fixture().root + "'";
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    std::size_t total = 0;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) total += n;
    ::pclose(p);
    benchmark::DoNotOptimize(total);
  }
}

// Heap bytes the watcher holds per watched folder once open (the kernel's own cost of a watch
// is not ours to count).
void BM_MemoryPerFolder(benchmark::State& state) {
  const std::string root = fixture().root;
  double per_folder = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    oscompat::tree_watcher w;
    if (!w.open(root) || w.limit_reached()) {
      state.SkipWithError("the tree cannot be watched whole (watch limit?)");
      return;
    }
    const std::size_t after = mallinfo2().uordblks;
    per_folder = static_cast<double>(after - before) / static_cast<double>(w.watched_folders());
  }
  state.counters["bytes_per_folder"] = per_folder;
}

}  // namespace

BENCHMARK(BM_RegisterOurs)->Name("register/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RegisterFind)->Name("register/find")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_MemoryPerFolder)->Name("memory/per_folder")->Iterations(3);

QUELT_BENCHMARK_MAIN({
  bench::compare("Watch registration of 100,000 files in 10,000 folders vs find over the tree", "register/ours",
                 "register/find", bench::time_per_iteration, 3.0);
  bench::require("Watcher heap per watched folder", "memory/per_folder", "bytes_per_folder", 1024,
                 bench::better::lower, "B");
})
