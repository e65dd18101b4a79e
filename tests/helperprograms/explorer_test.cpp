// Stopping the file manager and starting it again.
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "helperfixture.h"
#include "processspawn.h"

using namespace helpertest;
namespace hi = helperinstaller;

namespace {

// Starts `program` as a child of the test, as `uid` when given (root only), with SIGTERM
// ignored when asked.
pid_t start_host(const std::string& program, const char* argument = nullptr, bool ignore_term = false, int uid = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (ignore_term) ::signal(SIGTERM, SIG_IGN);
  if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) {
    ::_exit(126);
  }
  ::execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
  ::_exit(127);
}

bool listed(std::uint32_t pid) {
  for (auto p : explorers()) {
    if (p == pid) return true;
  }
  return false;
}

}  // namespace

class ExplorerRestart : public HelperTest {};

TEST_F(ExplorerRestart, WithNoHostOneIsStartedFromTheWindowsFolderAndWaitedFor) {
  REQUIRE_PRIVATE_PROCESSES();
  ASSERT_TRUE(explorers().empty());
  hi::restart_explorer_if_absent();
  // Listed when the call returns, not some time later.
  const auto running = explorers();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(executable_of(running[0]), windows_ + "/explorer.exe");
  auto runs = oscompat::recorded_execs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].file, windows_ + "/explorer.exe");
  EXPECT_TRUE(runs[0].args.empty());
  EXPECT_EQ(runs[0].verb, "open");

  // One is running now: nothing more is started.
  hi::restart_explorer_if_absent();
  EXPECT_EQ(explorers(), running);
  EXPECT_EQ(oscompat::recorded_execs().size(), 1u);
}

TEST_F(ExplorerRestart, StoppingAndRestartingGivesTheUsersHostANewProcess) {
  REQUIRE_PRIVATE_PROCESSES();
  // One started by the installer's call, one of another letter case from elsewhere: both are
  // the user's file managers.
  hi::restart_explorer_if_absent();
  const std::string other = testenv::make_temp_dir("elsewhere") + "/EXPLORER.EXE";
  copy_build_file(QUELT_EXPLORER_HOST, other);
  testenv::child_reaper elsewhere{start_host(other)};
  ASSERT_TRUE(testenv::wait_until([] { return explorers().size() == 2; }));
  const auto before = explorers();

  hi::stop_and_restart_explorer();
  const auto after = explorers();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(listed(before[0]) || listed(before[1]));
  EXPECT_NE(after[0], before[0]);
  EXPECT_NE(after[0], before[1]);
  EXPECT_EQ(executable_of(after[0]), windows_ + "/explorer.exe");
  int status = 0;
  ASSERT_EQ(::waitpid(elsewhere.pid, &status, 0), elsewhere.pid);
  // Asked to end, not killed (it ends of the signal itself when it comes before the host
  // waits for it).
  EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
      << status;
  elsewhere.pid = -1;
}

TEST_F(ExplorerRestart, AHostThatStaysIsKilledAfterTheBoundedWait) {
  REQUIRE_PRIVATE_PROCESSES();
  // A program that lets SIGTERM pass it by, under the file manager's name.
  copy_build_file("/bin/sleep", windows_ + "/explorer.exe");
  testenv::child_reaper stubborn{start_host(windows_ + "/explorer.exe", "60", true)};
  ASSERT_TRUE(testenv::wait_until([] { return explorers().size() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  hi::terminate_explorers();
  const auto took = std::chrono::steady_clock::now() - started;
  int status = 0;
  ASSERT_EQ(::waitpid(stubborn.pid, &status, WNOHANG), stubborn.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_GE(took, std::chrono::milliseconds(hi::kStopTimeoutMs));
  const auto records = log();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "WARN ");
  EXPECT_EQ(records[0].text, "explorer.exe " + std::to_string(stubborn.pid) + " encore present apres 5 s, arrete de force");
  stubborn.pid = -1;
}

TEST_F(ExplorerRestart, AHostOfAnotherUserKeepsRunning) {
  REQUIRE_PRIVATE_PROCESSES();
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  // Where that user can run it from.
  std::string dir = "/tmp/quelt-other-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ::chmod(dir.c_str(), 0755);
  copy_build_file(QUELT_EXPLORER_HOST, dir + "/explorer.exe");
  testenv::child_reaper foreign{start_host(dir + "/explorer.exe", nullptr, false, static_cast<int>(testenv::kUnprivilegedId))};
  ASSERT_TRUE(testenv::wait_until([&] {
    return testenv::read_file("/proc/" + std::to_string(foreign.pid) + "/comm") == "explorer.exe\n";
  }));
  EXPECT_TRUE(explorers().empty());  // not the user's

  hi::stop_and_restart_explorer();
  int status = 0;
  EXPECT_EQ(::waitpid(foreign.pid, &status, WNOHANG), 0) << "the other user's host was stopped";
  EXPECT_EQ(explorers().size(), 1u);  // the user's own, started since none ran
  fs::remove_all(dir);
}

TEST_F(ExplorerRestart, WithoutAUsableWindowsFolderNothingStartsAndTheCallReturns) {
  REQUIRE_PRIVATE_PROCESSES();
  const std::string file = testenv::make_temp_dir("plain") + "/file";
  ASSERT_TRUE(testenv::write_file(file, "x"));
  const std::string empty_folder = testenv::make_temp_dir("no-explorer");
  struct row {
    const char* name;
    const char* windir;  // null: unset
    bool warns;          // a folder without a program to start
  };
  const row rows[] = {
      {"unset", nullptr, false},
      {"empty", "", false},
      {"a file", file.c_str(), false},
      {"missing", "/nonexistent/windows", false},
      {"no explorer.exe in it", empty_folder.c_str(), true},
  };
  for (const row& r : rows) {
    if (r.windir) {
      ::setenv("WINDIR", r.windir, 1);
    } else {
      ::unsetenv("WINDIR");
    }
    const std::size_t seen = log().size();
    hi::stop_and_restart_explorer();
    EXPECT_TRUE(explorers().empty()) << r.name;
    EXPECT_TRUE(oscompat::recorded_execs().empty()) << r.name;
    EXPECT_EQ(log().size(), seen + (r.warns ? 1 : 0)) << r.name;
  }
}
