// A crash inside an extension library, in a host process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "extfixture.h"

namespace fs = std::filesystem;

namespace {

// What one run of the host left: `status` is the raw value from waitpid, to be read with the WIF
// macros, or -1 when the host could not be started or waited for; in that case `err` stays empty.
struct crash_run {
  int status = 0;
  std::string err;
};

// explorer-host crash ... with LOCALAPPDATA at `base`, its standard error kept.
crash_run run_crash_host(const std::string& base, const std::vector<std::string>& crash_args) {
  crash_run out;
  const std::string err = base + "/stderr.txt";
  ::setenv("LOCALAPPDATA", base.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is redirected in the child only; the test's own standard error is untouched.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {QUELT_EXPLORER_HOST, "crash"};
  args.insert(args.end(), crash_args.begin(), crash_args.end());
  // The pointers are taken once `args` is complete, because a later insert could move the strings
  // and leave them dangling. posix_spawn needs the closing null to find the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // The child receives a copy of the environment here, LOCALAPPDATA included, which is why the
  // variable can be removed from the test process right after, before the child has ended.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::unsetenv("LOCALAPPDATA");
  if (rc != 0 || ::waitpid(pid, &out.status, 0) != pid) {
    out.status = -1;
    return out;
  }
  // Read only after waitpid has returned, when the child can write nothing more.
  out.err = testenv::read_file(err);
  return out;
}

// Lists the file names of the dumps under `base`. With the error_code form a missing folder gives
// an empty list instead of an exception, so a crash that wrote nothing shows up as a count of zero
// in the callers' assertions.
std::vector<std::string> dumps_in(const std::string& base) {
  std::vector<std::string> dumps;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base + "/QueltDadaz/Dumps", ec)) {
    dumps.push_back(e.path().filename().string());
  }
  return dumps;
}

}  // namespace

TEST(ExtensionCrash, WritesTheLibrarysDumpAndTheHostsOwnHandlerStillRuns) {
  struct row {
    std::string dll;
    std::string clsid;
    std::string name;  // the dump's and the log's
    std::string version;
  };
  const row rows[] = {
      {extfixture::overlays_dll(), "{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}", "overlay", "2.1.11.0"},
      {extfixture::context_menu_dll(), "{8EC64DA3-7EA4-4DF4-8733-0293A947C251}", "contextMenu", "2.1.12.0"},
  };
  for (const row& r : rows) {
    // Each row has a folder of its own, so the single dump expected below can only come from this
    // row's crash.
    const std::string base = testenv::make_temp_dir("localappdata");
    const crash_run run = run_crash_host(base, {r.dll, r.clsid});
    ASSERT_NE(run.status, -1);

    // The process still ends of its signal, through the host's handler.
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << r.name << " status " << run.status;
    EXPECT_NE(run.err.find("host handler"), std::string::npos) << run.err;
    const std::vector<std::string> dumps = dumps_in(base);
    for (const auto& d : dumps) EXPECT_GT(fs::file_size(base + "/QueltDadaz/Dumps/" + d), 0u);
    ASSERT_EQ(dumps.size(), 1u) << r.name;
    const std::regex name("\\[" + r.name + "\\]\\[" + std::regex_replace(r.version, std::regex("\\."), "\\.") +
                          "\\]\\[(x64|arm64)\\]\\[\\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\]\\.dmp");
    EXPECT_TRUE(std::regex_match(dumps[0], name)) << dumps[0];
    const std::string log = testenv::read_file(base + "/QueltDadaz/Logs/" + r.name + ".log");
    EXPECT_NE(log.find("Exception re\uFFFDu"), std::string::npos) << log;
  }
}

TEST(ExtensionCrash, TheFiltersOfTwoLibrariesReachTheHostWhicheverIsUnloadedFirst) {
  // Both filters go in, one handing on to the other, which hands on to the host's handler; one
  // library is unloaded and the other crashes. The earlier one unloaded first is the case where
  // the later filter would hand on into unmapped code.
  struct row {
    std::string order;
    std::vector<std::string> args;
    std::string unloaded;
    // Only the start of the dump's name, which tells which library's filter wrote it.
    std::string dump;
  };
  const std::string menu_class = "{8EC64DA3-7EA4-4DF4-8733-0293A947C251}";
  const std::vector<row> rows = {
      {"earlier unloaded", {"--unloaded", extfixture::overlays_dll(), extfixture::context_menu_dll(), menu_class},
       extfixture::overlays_dll(), "[contextMenu]"},
      {"later unloaded", {"--unloaded-after", extfixture::context_menu_dll(), extfixture::overlays_dll()},
       extfixture::context_menu_dll(), "[overlay]"},
  };
  for (const row& r : rows) {
    const std::string base = testenv::make_temp_dir("localappdata");
    const crash_run run = run_crash_host(base, r.args);
    // Checked first, since without the unloading the run would be an ordinary crash with both
    // filters in place and the checks below would prove nothing about the order.
    ASSERT_NE(run.err.find("unloaded " + r.unloaded), std::string::npos) << r.order << ": " << run.err;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV) << r.order << ": status " << run.status;
    EXPECT_NE(run.err.find("host handler"), std::string::npos) << r.order << ": " << run.err;
    const std::vector<std::string> dumps = dumps_in(base);
    ASSERT_EQ(dumps.size(), 1u) << r.order;
    // rfind with position 0 can match only at the very start, so this is a prefix test: a dump
    // named after the unloaded library fails it.
    EXPECT_EQ(dumps[0].rfind(r.dump, 0), 0u) << r.order << ": " << dumps[0];
  }
}
