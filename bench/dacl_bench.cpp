// Writing the emulated access list of a folder (the mirrored rights), against a plain pair of
// extended-attribute calls on the same folder.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "benchsupport.h"
#include "fs/ntfsrights.h"
#include "runtime/applogger.h"

namespace {

std::string folder() {
  static const std::string f = [] {
    std::string p = bench::scratch_folder("dacl") + "/Shared folder";
    ::mkdir(p.c_str(), 0700);
    return p;
  }();
  return f;
}

// One write of the folder's rights per iteration, between "delete only" and "all rights".
void BM_SetRightsOurs(benchmark::State& state) {
  const std::string path = folder();
  bool all = false;
  for (auto _ : state) {
    fenwa::ntfs::set_rights(path, all, all, true);
    all = !all;
  }
  fenwa::ntfs::set_rights(path, true, true, true);
}

// The same amount of attribute traffic done plainly: one setxattr and one removexattr.
void BM_SetRightsXattrPair(benchmark::State& state) {
  const std::string path = folder();
  const std::string value =
      "qdacl1\nD 05 00000016 CURRENT_USER\nA 05 001f00e9 CURRENT_USER\n";  // a typical list
  for (auto _ : state) {
    if (::setxattr(path.c_str(), "user.bench.pair", value.data(), value.size(), 0) != 0)
      state.SkipWithError("setxattr refused");
    ::removexattr(path.c_str(), "user.bench.pair");
  }
}

}  // namespace

BENCHMARK(BM_SetRightsOurs)->Name("acl_write/ours")->MinTime(1);
BENCHMARK(BM_SetRightsXattrPair)->Name("acl_write/setxattr_removexattr")->MinTime(1);

QUELT_BENCHMARK_MAIN({
  applogger::instance()->set_level(6);
  bench::compare("Access-list write vs setxattr+removexattr", "acl_write/ours",
                        "acl_write/setxattr_removexattr", bench::cpu_time_per_iteration, 2.0);
})
