// The local listing into records and the per-file name checks, on a tree of 100,000 files in
// 5,000 folders (page cache warm after the first pass).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/conversion.hpp>
#include <cstdio>
#include <memory>

#include "benchsupport.h"
#include "benchtree.h"
#include "fs/appfolders.h"
#include "fs/fileinfo.h"
#include "fs/namefilters.h"
#include "fs/namevalidator.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"

namespace {

// Times the program's folder listing and its per-file path checks against bare system calls doing
// comparable work on the same files. The benchmarks share one generated tree, built on the first
// call of the function below and kept for the rest of the process. The listing runs start from its
// root, while the check runs step through path lists derived once from its file list. The closing
// block pairs the results by benchmark name.
const bench::tree& fixture() {
  static const bench::tree t = bench::make_tree(bench::scratch_folder("files"));
  return t;
}

// --- listing --------------------------------------------------------------------------------

void BM_ListingOurs(benchmark::State& state) {
  const std::string root = fixture().root;
  size_t files = 0;
  for (auto _ : state) {
    // Freed at the end of each iteration, so the time covers tearing the records down as well as
    // building them; the readdir run does the same.
    std::unique_ptr<FolderInfoCustom> tree(get_local_folder_info(root));
    if (!tree) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(tree.get());
  }
  files = fixture().files.size();
  // The library multiplies this value by the iteration count before dividing by the time: 100,000
  // files over 10 iterations in 2 s give 500,000 per second.
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}

// What the machine allows: one readdir pass and one fstatat per entry, into the same records.
FolderInfoCustom* walk(int fd, const std::string& path, FolderInfoCustom* parent) {
  // On success the stream owns fd and closedir closes it; on failure it is closed by hand. Either
  // way the caller must not use or close fd after the call.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return nullptr;
  }
  auto* folder = new FolderInfoCustom();
  // "/a/b" gives "b". Without a slash, npos + 1 wraps to 0 and the whole path becomes the name.
  const auto slash = path.rfind('/');
  folder->name = path.substr(slash + 1);
  folder->local_path = QString::fromStdString(path);
  folder->parent = parent;
  if (parent) folder->parent_id = parent->id;
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    // Skips exactly "." and "..", which would otherwise recurse without end or climb out of the
    // tree; names such as ".x" or "..." stay.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    struct stat st {};
    // A symbolic link is reported as itself, so it matches neither branch below and gets no
    // record. An entry that can't be examined is skipped.
    if (::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string entry = path + "/" + n;
    if (S_ISREG(st.st_mode)) {
      auto* f = new FileInfoCustom();
      f->name = n;
      f->local_path = QString::fromStdString(entry);
      f->parent = folder;
      f->modification.set_time(boost::posix_time::from_time_t(st.st_mtime));
      f->size = static_cast<std::uint64_t>(st.st_size);
      folder->files.push_back(f);
    } else if (S_ISDIR(st.st_mode)) {
      // Opened relative to the parent's descriptor, which stays open during the recursion, so one
      // descriptor is held per level of depth.
      int sub = ::openat(::dirfd(dir), n, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (sub < 0) continue;
      if (FolderInfoCustom* s = walk(sub, entry, folder)) folder->folders.push_back(s);
    }
  }
  ::closedir(dir);
  return folder;
}

void BM_ListingReaddirFstatat(benchmark::State& state) {
  const std::string root = fixture().root;
  for (auto _ : state) {
    // Opened anew each time because walk uses up the descriptor.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<FolderInfoCustom> tree(walk(fd, root, nullptr));
    benchmark::DoNotOptimize(tree.get());
  }
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(fixture().files.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ListingFindPrintf(benchmark::State& state) {
  const std::string root = fixture().root;
  for (auto _ : state) benchmark::DoNotOptimize(bench::find_printf_pass(root));
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(fixture().files.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// --- per-file checks --------------------------------------------------------------------------

struct check_inputs {
  // Both lists follow the order of the fixture's files, so one index names the same file in each.
  std::vector<std::string> relative;
  std::vector<std::string> absolute;
};

const check_inputs& inputs() {
  static const check_inputs in = [] {
    check_inputs c;
    for (const std::string& r : fixture().files) {
      c.relative.push_back(r);
      c.absolute.push_back(fixture().root + "/" + r);
    }
    return c;
  }();
  return in;
}

// One file per iteration: the name validation of its path below the task root, the path
// filter (with its hidden test up to the root) and the hidden test.
void BM_ChecksOurs(benchmark::State& state) {
  const check_inputs& in = inputs();
  const std::string root = fixture().root;
  namevalidator::walk walk(root);  // one pass over the task's tree
  size_t i = 0;
  std::string out;
  for (auto _ : state) {
    // Joined with &= and not &&, so all three checks run even after one has failed and each
    // iteration does the full work.
    bool ok = walk.join_relative(in.relative[i], out);
    ok &= !is_ignored_path_in(in.absolute[i], root, false);
    ok &= !genericfilesystem::is_hidden(in.absolute[i], root);
    benchmark::DoNotOptimize(ok);
    // Starts over after the last file, as the library may ask for more iterations than there are
    // files. The list must not be empty, since an entry is read before this test.
    if (++i == in.relative.size()) i = 0;
  }
}

void BM_ChecksLstat(benchmark::State& state) {
  const check_inputs& in = inputs();
  size_t i = 0;
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(::lstat(in.absolute[i].c_str(), &st));
    if (++i == in.absolute.size()) i = 0;
  }
}

}  // namespace

// Real time throughout: find works in a child process.
BENCHMARK(BM_ListingOurs)->Name("listing/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ListingReaddirFstatat)
    ->Name("listing/readdir_fstatat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(BM_ListingFindPrintf)
    ->Name("listing/find_printf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
// The two check runs stay in this process and keep the default CPU clock, which is the figure
// their comparison uses.
BENCHMARK(BM_ChecksOurs)->Name("checks/ours")->MinTime(1);
BENCHMARK(BM_ChecksLstat)->Name("checks/lstat")->MinTime(1);

// The names handed to compare repeat those set with Name above, so a renamed benchmark has to
// change in both places.
QUELT_BENCHMARK_MAIN({
  // The program's log is not part of what is measured.
  applogger::instance()->set_level(6);
  fixture();
  using bench::compare;
  compare("Listing of 100,000 files into records vs readdir+fstatat", "listing/ours",
          "listing/readdir_fstatat", bench::time_per_iteration, 1.3);
  compare("Listing of 100,000 files into records vs find -printf", "listing/ours",
          "listing/find_printf", bench::time_per_iteration, 1.5);
  compare("Name validation + ignore filter + hidden test vs one lstat", "checks/ours",
          "checks/lstat", bench::cpu_time_per_iteration, 1.5);
})
