#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/exceptionwatcher.h"
#include "processspawn.h"
#include "testenv.h"

namespace {

// A crash child with its own home, so that its named objects and folders are its own.
struct child_run {
  std::string root, out, data;
  pid_t pid = -1;
  int status = 0;

  ~child_run() {
    // What a child that died without its handles leaves behind.
    if (!root.empty()) {
      shm_unlink(oscompat::shared_memory::posix_name_in(kCrashSharedMemoryName, root + "/run/QueltDadaz").c_str());
    }
  }

  // `pacing`: the restart pacing "first,max,healthy" in ms, for tests that restart monitors.
  bool start(const std::vector<std::string>& args, const std::string& monitor_exits = "",
             const std::string& pacing = "") {
    root = testenv::make_temp_dir("crash");
    out = root + "/out";
    data = root + "/data";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(root + "/run");
    ::chmod((root + "/run").c_str(), 0700);
    testenv::spawn_options options;
    options.env["XDG_RUNTIME_DIR"] = root + "/run";
    options.env["XDG_DATA_HOME"] = data;
    options.env["QUELT_TEST_MONITOR_OUT"] = out;
    options.env["QUELT_TEST_MONITOR_EXITS"] = monitor_exits;
    if (!pacing.empty()) options.env["QUELT_TEST_RESTART_PACING"] = pacing;
    std::vector<std::string> all = args;
    all.insert(all.begin() + 1, out);
    pid = testenv::spawn(std::string(QUELT_CHILDPROCS_DIR) + "/quelt_crash_child", all, options);
    return pid > 0;
  }

  bool finish(int timeout_ms = 60000) { return testenv::wait_exit(pid, status, timeout_ms); }

  std::string file(const std::string& name) const { return testenv::read_file(out + "/" + name); }
  // Whether the child's crash shared memory is still there.
  bool shared_memory_left() const {
    std::string shm = oscompat::shared_memory::posix_name_in(kCrashSharedMemoryName, root + "/run/QueltDadaz");
    return std::filesystem::exists("/dev/shm" + shm);
  }
  bool has(const std::string& name) const { return std::filesystem::exists(out + "/" + name); }
};

std::map<std::string, std::string> parse_report(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

TEST(ExceptionWatcher, ExitReasons) {
  struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {0x0, " (arret normal)"},          {0x1, " (terminated)"},
      {0x3, " (abort)"},                 {0xFF, " (crash + user action)"},
      {0x40000015, " (shutdown)"},       {0x40010004, " (dbg terminated)"},
      {0xC0000005, " (access violation)"}, {0xC00000FD, " (stack overflow)"},
      {0xC000013A, " (killed)"},         {0xCFFFFFFF, " (hang + user action)"},
      {0x2, ""},                         {0xC0000006, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(ExceptionWatcher::exit_reason(c.code), c.text) << c.code;
}

TEST(ExceptionWatcher, ExitCodesOfWaitStatuses) {
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_EXITED, 0), 0u);
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_EXITED, 2), 2u);
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_EXITED, 254), 0xFEu);
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_EXITED, 255), 0xFFFFFFFFu);  // the monitor's -1
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_DUMPED, SIGSEGV), 0xC0000005u);
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_KILLED, SIGBUS), 0xC0000005u);
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_DUMPED, SIGABRT), 0x3u);
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_KILLED, SIGKILL), 0xC000013Au);
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_KILLED, SIGTERM), 0xC000013Au);
  EXPECT_EQ(ExceptionWatcher::exit_code_of(CLD_KILLED, SIGUSR1), 128u + SIGUSR1);
}

TEST(ExceptionWatcher, DumpFileNames) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  char text[18];
  ExceptionWatcher::format_timestamp(t, text);
  EXPECT_STREQ(text, "05-03-24_14-07-09");
  EXPECT_EQ(ExceptionWatcher::dump_file_name(text), "[2.2.1.0][x64][05-03-24_14-07-09].dmp");
  EXPECT_EQ(ExceptionWatcher::dump_file_name("<TIME>"), "[2.2.1.0][x64][<TIME>].dmp");
  std::wstring now = dump_timestamp();
  std::string narrow(now.begin(), now.end());
  EXPECT_TRUE(std::regex_match(narrow, std::regex(R"(\d\d-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << narrow;
}

// A crash on a thread other than the one that owns the crash mutex still reaches the monitor,
// which finds the crashed process, the crashing thread and the dump path in the record.
TEST(ExceptionWatcher, CrashOnAnotherThreadReachesTheMonitor) {
  child_run child;
  ASSERT_TRUE(child.start({"thread"}));
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  ASSERT_TRUE(testenv::wait_until([&] { return child.has("report-0"); }));
  auto report = parse_report(child.file("report-0"));
  EXPECT_EQ(report["wait"], "0");  // released, not abandoned
  EXPECT_EQ(report["pid"], std::to_string(child.pid));
  EXPECT_EQ(report["argpid"], std::to_string(child.pid));
  EXPECT_EQ(report["tid"], trim(child.file("crasher")));
  EXPECT_NE(report["tid"], std::to_string(child.pid));
  EXPECT_NE(report["pointers"], "0");
  EXPECT_EQ(report["signo"], std::to_string(SIGSEGV));
  EXPECT_EQ(report["dump"], child.data + "/QueltDadaz/Dumps/[2.2.1.0][x64][<TIME>].dmp");
  EXPECT_TRUE(std::filesystem::is_directory(child.data + "/QueltDadaz/Dumps"));
  // The monitor that took the crash ended; no new one was started for the dying program, and
  // its shared memory went with it.
  EXPECT_FALSE(child.has("launch-1"));
  EXPECT_FALSE(child.shared_memory_left());
}

TEST(ExceptionWatcher, StackOverflowOnTheMainThreadReachesTheMonitor) {
  child_run child;
  ASSERT_TRUE(child.start({"overflow"}));
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  ASSERT_TRUE(testenv::wait_until([&] { return child.has("report-0"); }));
  auto report = parse_report(child.file("report-0"));
  EXPECT_EQ(report["pid"], std::to_string(child.pid));
  EXPECT_EQ(report["tid"], std::to_string(child.pid));
  EXPECT_EQ(report["signo"], std::to_string(SIGSEGV));
  EXPECT_FALSE(child.shared_memory_left());
}

// Without an alternate stack a thread's stack overflow can't run the handler: the process
// ends at once and the monitor finds the mutex abandoned, with no crash record.
TEST(ExceptionWatcher, StackOverflowOnAnotherThreadLeavesTheMutexAbandoned) {
  child_run child;
  ASSERT_TRUE(child.start({"threadoverflow"}));
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  ASSERT_TRUE(testenv::wait_until([&] { return child.has("report-0"); }));
  auto report = parse_report(child.file("report-0"));
  EXPECT_EQ(report["wait"], "128");
  EXPECT_EQ(report["pointers"], "0");
}

TEST(ExceptionWatcher, WithoutMonitorTheProgramWritesItsOwnDump) {
  child_run child;
  ASSERT_TRUE(child.start({"nomonitor"}));
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  std::vector<std::string> dumps;
  for (const auto& e : std::filesystem::directory_iterator(child.data + "/QueltDadaz/Dumps")) {
    dumps.push_back(e.path().filename().string());
  }
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(std::regex_match(dumps[0], std::regex(R"(\[2\.2\.1\.0\]\[x64\]\[\d\d-\d\d-\d\d_\d\d-\d\d-\d\d\]\.dmp)")))
      << dumps[0];
  std::string path = child.data + "/QueltDadaz/Dumps/" + dumps[0];
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = testenv::read_file(path);
  EXPECT_NE(text.find("pid=" + std::to_string(child.pid) + "\n"), std::string::npos);
  EXPECT_NE(text.find("tid=" + trim(child.file("crasher")) + "\n"), std::string::npos);
  EXPECT_NE(text.find("signal=11\n"), std::string::npos);
  EXPECT_NE(text.find("maps:\n"), std::string::npos);
  EXPECT_FALSE(child.has("launch-0"));
  EXPECT_FALSE(child.shared_memory_left());
}

// Every monitor that ends is started again, and its exit is logged with its reason.
TEST(ExceptionWatcher, MonitorThatEndsIsRestarted) {
  child_run child;
  ASSERT_TRUE(child.start({"restarts", "5"}, "3,segv,2,255,0", "10,20,60000"));
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  std::vector<std::string> pids;
  for (int k = 0; k <= 5; ++k) {
    std::string launch = child.file("launch-" + std::to_string(k));
    auto first = launch.find('\n');
    ASSERT_NE(first, std::string::npos) << k;
    pids.push_back(launch.substr(0, first));
    // Each launch gets exactly the dump path and the program's pid.
    EXPECT_EQ(launch.substr(first + 1),
              child.data + "/QueltDadaz/Dumps/[2.2.1.0][x64][<TIME>].dmp\n" + std::to_string(child.pid) + "\n");
  }
  std::string log = child.file("log.txt");
  // Each monitor's launch is logged before its exit; the first launch may end before the
  // start-up logs that it is connected.
  std::vector<std::string> expected = {
      "[EXCEP] Memoire partagee cree",
      "[EXCEP] Lancement monitor",
      "[EXCEP] Le monitor lance et surveille, processus=" + pids[0] + "\n",
      "[EXCEP] Relance du monitor apres arret, exit_code=0x3 (abort)\n",
      "[EXCEP] Lancement monitor",
      "[EXCEP] Le monitor lance et surveille, processus=" + pids[1] + "\n",
      "[EXCEP] Relance du monitor apres arret, exit_code=0xc0000005 (access violation)\n",
      "[EXCEP] Le monitor lance et surveille, processus=" + pids[2] + "\n",
      "[EXCEP] Relance du monitor apres arret, exit_code=0x2\n",
      "[EXCEP] Le monitor lance et surveille, processus=" + pids[3] + "\n",
      // A monitor's -1 is its status 255.
      "[EXCEP] Relance du monitor apres arret, exit_code=0xffffffff\n",
      "[EXCEP] Le monitor lance et surveille, processus=" + pids[4] + "\n",
      "[EXCEP] Relance du monitor apres arret, exit_code=0x0 (arret normal)\n",
      "[EXCEP] Le monitor lance et surveille, processus=" + pids[5] + "\n",
  };
  std::size_t at = 0;
  for (const auto& line : expected) {
    auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n--- log:\n" << log;
    at = found + line.size();
  }
  EXPECT_NE(log.find("[EXCEP] Connecte au monitor\n"), std::string::npos);
  EXPECT_EQ(log.find("[EXCEP] Impossible"), std::string::npos);
  // The last monitor sees the program end without a crash: abandoned, no crash record.
  ASSERT_TRUE(testenv::wait_until([&] { return child.has("report-5"); }));
  auto report = parse_report(child.file("report-5"));
  EXPECT_EQ(report["wait"], "128");
  EXPECT_EQ(report["pointers"], "0");
  // The shared memory's name goes with the last handle, the monitor's.
  EXPECT_TRUE(testenv::wait_until([&] { return !child.shared_memory_left(); }));
}

// A monitor that ends soon after its start is started again only after a delay, which doubles
// up to its cap; a monitor that ran long enough resets it. Each delayed restart says so in one
// log line.
TEST(ExceptionWatcher, RestartsOfMonitorsThatEndAtOnceArePaced) {
  child_run child;
  ASSERT_TRUE(child.start({"restarts", "6"}, "0,0,0,0,run2000,0", "50,200,1500"));
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  const std::string log = child.file("log.txt");
  std::vector<std::string> restarts;
  std::size_t pos = 0;
  while (pos < log.size()) {
    auto end = log.find('\n', pos);
    const std::string line = log.substr(pos, end - pos);
    for (const char* mark : {"[EXCEP] Relance du monitor", "[EXCEP] Monitor arrete trop tot"}) {
      if (line.find(mark) != std::string::npos) restarts.push_back(line.substr(line.find(mark)));
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  const std::string exit = "[EXCEP] Relance du monitor apres arret, exit_code=0x0 (arret normal)";
  const std::string paced = "[EXCEP] Monitor arrete trop tot, relance dans ";
  const std::vector<std::string> expected = {
      exit, paced + "50 ms",  exit, paced + "100 ms", exit, paced + "200 ms", exit, paced + "200 ms",
      exit,  // the monitor that ran 2 s: started again at once
      exit, paced + "50 ms",
  };
  EXPECT_EQ(restarts, expected) << log;
}

// The crash shared memory is the program's: once a program that installed the watcher ends
// normally, its name is gone from the system.
TEST(ExceptionWatcher, NormalExitLeavesNoSharedMemoryName) {
  child_run child;
  ASSERT_TRUE(child.start({"quiet"}));
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  EXPECT_NE(child.file("log.txt").find("[EXCEP] Memoire partagee cree"), std::string::npos);
  EXPECT_FALSE(child.shared_memory_left());
}

TEST(ExceptionWatcher, ExistingObjectsAreOpenedAndAMonitorStarted) {
  child_run child;
  ASSERT_TRUE(child.start({"existing"}));
  ASSERT_TRUE(child.finish());
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  std::string log = child.file("log.txt");
  EXPECT_NE(log.find("[EXCEP] Memoire partagee ouverte"), std::string::npos) << log;
  EXPECT_EQ(log.find("[EXCEP] Memoire partagee cree"), std::string::npos) << log;
  EXPECT_NE(log.find("[EXCEP] Le monitor lance et surveille"), std::string::npos) << log;
  EXPECT_NE(log.find("[EXCEP] Connecte au monitor"), std::string::npos) << log;
  // The watcher took the mutex that was already open: its monitor saw it abandoned when the
  // program ended, not free at once.
  ASSERT_TRUE(testenv::wait_until([&] { return child.has("report-0"); }));
  EXPECT_EQ(parse_report(child.file("report-0"))["wait"], "128");
  EXPECT_FALSE(child.has("launch-1"));
}
