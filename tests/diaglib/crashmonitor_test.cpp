/*
 * Apart from the conversion of ids, the crash monitor program is run for real and judged by its
 * log, exit status and dumps. Some tests start it alone; the others start a program that launches
 * it through a shim. Each run gets its own folders and environment from world, and the children
 * report through files in the out folder. Tests built on program_run wait until the monitor
 * watches, make the program end, wait for that without reaping, read how the monitor ended, and
 * then reap. Reaping sooner would lose the exit code that the monitor reads.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "crashmonitor.h"
#include "diaglib/dumpreader.h"
#include "diagsupport.h"
#include "oscompat/crashhandover.h"
#include "oscompat/processes.h"
#include "oscompat/sharedmemory.h"

using namespace diagtest;
namespace fs = std::filesystem;
namespace df = diaglib::dumpfile;

namespace {

const std::string kMonitor = QUELT_CRASH_MONITOR;
const std::string kCrashChild = std::string(QUELT_CHILDPROCS_DIR) + "/quelt_crash_child";
const std::string kShim = std::string(QUELT_CHILDPROCS_DIR) + "/quelt_monitor_shim";
const std::string kMonitorName = "crashMonitor 2.1.12.0 x64";

// The text is a regex, so literal dots, brackets and question marks must come escaped, by hand or
// through quoted. The level words are padded to the five letters of ERROR.
std::string info(const std::string& text) { return line_pattern("INFO ", text); }
std::string warn(const std::string& text) { return line_pattern("WARN ", text); }
// Each ~ becomes kFffd, which stands in the log for an accented letter: R~cup~ration gets two.
std::string fffd(const char* text) { return std::regex_replace(text, std::regex("~"), kFffd); }

std::string trim(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A world of its own: run-time objects, the data folder (the base folder of the logs, since
// LOCALAPPDATA is unset) and the children's notes.
struct world {
  std::string root = testenv::make_temp_dir("world");
  std::string run = root + "/run", data = root + "/data", out = root + "/out";
  // Only the run-time folder is narrowed to 0700: the XDG rules require that directory to be open
  // to its owner alone.
  world() {
    fs::create_directories(run);
    fs::create_directories(data);
    fs::create_directories(out);
    ::chmod(run.c_str(), 0700);
  }
  // The name is asked for with this world's run folder; if nothing is left under it, the unlink
  // fails and the result is ignored.
  ~world() {
    // What a program that died without closing its handles leaves behind.
    shm_unlink(oscompat::shared_memory::posix_name_in(kCrashSharedMemoryName, run + "/QueltDadaz").c_str());
  }
  testenv::spawn_options options() const {
    testenv::spawn_options o;
    o.env["XDG_RUNTIME_DIR"] = run;
    o.env["XDG_DATA_HOME"] = data;
    o.env["LOCALAPPDATA"] = std::nullopt;
    o.env["QUELT_TEST_MONITOR_OUT"] = out;
    return o;
  }
  std::string monitor_log() const { return testenv::read_file(data + "/QueltDadaz/Logs/crashMonitor.log"); }
  std::string dumps() const { return data + "/QueltDadaz/Dumps"; }
  std::string dump_template() const { return dumps() + "/[2.2.1.0][x64][<TIME>].dmp"; }
  std::string note(const std::string& name) const { return trim(testenv::read_file(out + "/" + name)); }
  bool has(const std::string& name) const { return fs::exists(out + "/" + name); }
  int count_in_log(const std::string& text) const {
    const std::string log = monitor_log();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

// The program (the crash child with the real watcher) whose monitors are the real one, each
// behind the shim that tells how it ended.
struct program_run {
  world w;
  pid_t pid = -1;
  testenv::child_reaper guard;
  int status = 0;

  // The caller's entries are applied after the fixed ones and so win over them. With an empty
  // pacing the variable is not set here at all.
  bool start(std::map<std::string, std::optional<std::string>> env = {}, const std::string& pacing = "") {
    auto o = w.options();
    o.env["QUELT_TEST_MONITOR_PROGRAM"] = kShim;
    o.env["QUELT_TEST_REAL_MONITOR"] = kMonitor;
    if (!pacing.empty()) o.env["QUELT_TEST_RESTART_PACING"] = pacing;
    for (auto& [k, v] : env) o.env[k] = v;
    guard.pid = pid = testenv::spawn(kCrashChild, {"serve", w.out}, o);
    return pid > 0;
  }
  // The real monitor behind the k-th shim, once it waits on the mutex.
  std::string waiting_monitor(int k) {
    // Two steps lead to the pid: the note monitor-k, counted from 0, names the shim, and real-
    // followed by that name holds the monitor behind it.
    const std::string shim = "monitor-" + std::to_string(k);
    if (!testenv::wait_until([&] { return w.has(shim) && w.has("real-" + w.note(shim)); })) return {};
    // The monitors of one run write to the same log, so the line of a predecessor still counts:
    // for k = 1 two lines are needed. A timeout gives an empty text, which the callers must test.
    if (!testenv::wait_until([&] { return w.count_in_log("Attente de signaux...") > k; })) return {};
    return w.note("real-" + w.note(shim));
  }
  void order(const std::string& what) {
    // Written aside and renamed, because a rename within a folder is atomic: the program sees the
    // whole order or none.
    testenv::write_file(w.out + "/go.tmp", what + "\n");
    fs::rename(w.out + "/go.tmp", w.out + "/go");
  }
  // Waits for the program's end without reaping it, so that its exit code stays readable.
  bool ended(siginfo_t& si) {
    return testenv::wait_until([&] {
      // With WNOHANG, waitid also returns 0 while the child still runs, and then si_pid stays 0;
      // hence the reset in each round and the comparison with pid. WNOWAIT leaves the child as a
      // zombie for the later reap.
      si = siginfo_t{};
      return waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
    });
  }
  // How a monitor ended, once it has: "exited <code>" or "signal <number>".
  std::string monitor_end(const std::string& monitor) {
    testenv::wait_until([&] { return w.has("ended-" + monitor); });
    return w.note("ended-" + monitor);
  }
  void reap() {
    // Blocks until the child ends, so it comes after ended. Clearing guard's pid keeps it from
    // acting on a number that the system may have given to another process.
    waitpid(pid, &status, 0);
    guard.pid = -1;
  }
};

// The log from the banner to the wake-up, the same whether the program exits, is killed or
// crashes; callers append what follows. The pid is digits and goes in as it is, while the template
// needs quoting for its brackets and dots.
std::string monitor_head(const std::string& pid, const std::string& dump_template) {
  return banner_pattern(kMonitorName) + info(fffd("R~cup~ration processus par ID, id_processus=\"") + pid + "\"") +
         info("Chemin fichier dump : \"" + quoted(dump_template) + "\"") + info("Mutex ouvert") +
         info(fffd("M~moire partag~e ouverte")) + info("Attente de signaux\\.\\.\\.") +
         info("Arret du processus parent");
}

}  // namespace

TEST(CrashMonitor, IdsConvertAsThePlatformsUnsignedLong) {
  // The expected values follow a 32-bit unsigned long, although the type has 64 bits on Linux x64.
  // A minus sign negates modulo 4294967296, so -1 gives 4294967295 and -4294967295 gives 1.
  // Parsing is decimal and stops at the first other character: 0x10 gives 0. A magnitude of
  // 4294967296 is out of range with either sign.
  struct {
    const char* text;
    bool ok;
    std::uint32_t value;
    const char* error;
  } cases[] = {
      {"1234", true, 1234, ""},
      {"  \t+42abc", true, 42, ""},
      {"0x10", true, 0, ""},
      {"4294967295", true, 4294967295u, ""},
      {"-1", true, 4294967295u, ""},
      {"-4294967295", true, 1, ""},
      {"4294967296", false, 0, "stoul argument out of range"},
      {"-4294967296", false, 0, "stoul argument out of range"},
      {"99999999999999999999999", false, 0, "stoul argument out of range"},
      {"abc", false, 0, "invalid stoul argument"},
      {"", false, 0, "invalid stoul argument"},
      {"- 5", false, 0, "invalid stoul argument"},
  };
  for (const auto& c : cases) {
    const auto r = crashmonitor::convert_process_id(c.text);
    EXPECT_EQ(r.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.value, c.value) << c.text;
    } else {
      EXPECT_STREQ(r.error, c.error) << c.text;
    }
  }
}

TEST(CrashMonitor, WithoutArgumentsItLogsOneLineAndOpensNothing) {
  world w;
  auto r = testenv::run(kMonitor, {}, w.options());
  ASSERT_TRUE(r.finished);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  const std::string log = w.monitor_log();
  EXPECT_TRUE(std::regex_match(log, std::regex(banner_pattern(kMonitorName) +
                                               warn(fffd("Erreur pas de nom de fichier d~fini")))))
      << log;
  EXPECT_FALSE(fs::exists(w.run + "/QueltDadaz"));  // no kernel object was looked at
}

// Ids that give no process leave the monitor watching; without a running program it then ends
// with -1 after the mutex line.
TEST(CrashMonitor, IdThatOpensNoProcessAndNoRunningProgram) {
  // The texts stop at different stages: abc and 4294967296 fail to convert and go on as 0, +0
  // converts without an error but names no process, and -1 converts to 4294967295, which then
  // cannot be opened.
  struct {
    const char* id;
    std::string lines;
  } cases[] = {
      {"abc", warn("Erreur de conversion : invalid stoul argument") + warn("Erreur, processId=0")},
      {"4294967296", warn("Erreur de conversion : stoul argument out of range") + warn("Erreur, processId=0")},
      {" +0", warn("Erreur, processId=0")},
      {"-1", warn("Impossible d'ouvrir le processus, processId=4294967295")},
  };
  for (const auto& c : cases) {
    world w;
    auto r = testenv::run(kMonitor, {w.dump_template(), c.id}, w.options());
    ASSERT_TRUE(r.finished) << c.id;
    ASSERT_TRUE(WIFEXITED(r.status)) << c.id;
    // A wait status carries the low eight bits of the exit value, so -1 arrives as 255.
    EXPECT_EQ(WEXITSTATUS(r.status), 255) << c.id;
    const std::string log = w.monitor_log();
    // The id is quoted because the + in the third case would be a regex operator.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(banner_pattern(kMonitorName) +
                        info(fffd("R~cup~ration processus par ID, id_processus=\"") + quoted(c.id) + "\"") + c.lines +
                        info("Chemin fichier dump : \"" + quoted(w.dump_template()) + "\"") +
                        warn(fffd("Le mutex n'existe pas \\(ZU Zaror n'est surement pas lanc~\\), fin d'execution")))))
        << c.id << "\n" << log;
  }
}

// The program ending, normally or killed, wakes its monitor: the exit code line, no crash
// data, -1, and no dump.
TEST(CrashMonitor, ProgramEndWakesItsMonitorWithoutADump) {
  struct {
    const char* how;
    std::string exit_line;
  } cases[] = {
      {"exit", "exit_code=0 \\(OK\\)"},
      {"kill", "exit_code=0xC000013A \\(killed\\)"},
  };
  for (const auto& c : cases) {
    program_run p;
    ASSERT_TRUE(p.start());
    const std::string monitor = p.waiting_monitor(0);
    ASSERT_FALSE(monitor.empty()) << c.how;
    if (std::string(c.how) == "exit") {
      p.order("exit");
    } else {
      kill(p.pid, SIGKILL);
    }
    siginfo_t si;
    ASSERT_TRUE(p.ended(si)) << c.how;
    EXPECT_EQ(p.monitor_end(monitor), "exited 255") << c.how;
    p.reap();
    const std::string log = p.w.monitor_log();
    EXPECT_TRUE(std::regex_match(log, std::regex(monitor_head(std::to_string(p.pid), p.w.dump_template()) +
                                                 info(c.exit_line) + info(fffd("Aucune donn~e ~ lire")))))
        << c.how << "\n" << log;
    // is_empty throws for a path that does not exist, so this also needs the folder to have been
    // made.
    EXPECT_TRUE(fs::is_empty(p.w.dumps())) << c.how;
  }
}

// A fatal signal in the program, on its main thread or another: the monitor logs the
// hand-over, writes the dump of the crashed program named from the template with the local
// time (here in a zone far from UTC), and ends with 0; the program then dies of its signal.
TEST(CrashMonitor, CrashOfTheProgramIsDumpedFromOutside) {
  struct {
    const char* where;
    std::optional<std::string> tz;
    // Seconds east of UTC. In POSIX TZ strings the sign counts west, so QDZ-14 lies 14 hours
    // ahead: an offset of 50400.
    long utc_offset;
  } cases[] = {
      {"main", std::string("QDZ-14"), 14 * 3600},
      {"thread", std::string("UTC0"), 0},
  };
  for (const auto& c : cases) {
    program_run p;
    ASSERT_TRUE(p.start({{"TZ", c.tz}}));
    const std::string monitor = p.waiting_monitor(0);
    ASSERT_FALSE(monitor.empty()) << c.where;
    p.order(c.where);
    siginfo_t si;
    ASSERT_TRUE(p.ended(si)) << c.where;
    EXPECT_TRUE(si.si_code == CLD_KILLED || si.si_code == CLD_DUMPED) << c.where;
    EXPECT_EQ(si.si_status, SIGSEGV) << c.where;
    EXPECT_EQ(p.monitor_end(monitor), "exited 0") << c.where;
    p.reap();

    const auto names = [&] {
      std::vector<std::string> out;
      for (const auto& e : fs::directory_iterator(p.w.dumps())) out.push_back(e.path().filename().string());
      return out;
    }();
    ASSERT_EQ(names.size(), 1u) << c.where;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(names[0], m, std::regex(R"(\[2\.2\.1\.0\]\[x64\]\[(\d\d-\d\d-\d\d \d\d-\d\d-\d\d)\]\.dmp)")))
        << names[0];
    const std::string path = p.w.dumps() + "/" + names[0];
    const std::string log = p.w.monitor_log();
    EXPECT_TRUE(std::regex_match(
        log, std::regex(monitor_head(std::to_string(p.pid), p.w.dump_template()) + info("exit_code=0x103") +
                        info(fffd("Donn~es de crash lues")) +
                        info(fffd("Cr~ation dossier dump : ") + quoted(path)) + info(fffd("~criture minidump")) +
                        info(fffd("Minidump ~crit")))))
        << c.where << "\n" << log;

    diaglib::dump_contents dump;
    std::string error;
    ASSERT_TRUE(diaglib::read_dump(path, dump, error)) << error;
    // Named with the local time of the dump's writing.
    EXPECT_EQ(dump.header.utc_offset, c.utc_offset) << c.where;
    bool named_then = false;
    // The name may carry a slightly earlier time than the header: with a header time ending in
    // :07, names ending in :07, :06 and :05 pass and :04 fails.
    for (long late = 0; late <= 2 && !named_then; ++late) {
      // The offset is added by hand and the sum split with gmtime_r, which gives the child's local
      // time whatever zone the test itself runs in.
      std::time_t t = dump.header.time - late + c.utc_offset;
      std::tm local{};
      gmtime_r(&t, &local);
      char text[32];
      std::strftime(text, sizeof text, "%d-%m-%y %H-%M-%S", &local);
      named_then = m[1] == text;
    }
    EXPECT_TRUE(named_then) << names[0] << " written at " << dump.header.time;

    const std::string crasher = p.w.note("crasher");
    const std::string text = testenv::run(QUELT_DUMPINFO, {path}).output;
    const std::string pid = std::to_string(p.pid);
    EXPECT_NE(text.find("dumped pid " + pid + ", written by pid " + monitor + " (threads stopped)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("crash record: thread " + crasher + ", process " + pid), std::string::npos) << text;
    EXPECT_NE(text.find("signal 11 SIGSEGV, code "), std::string::npos) << text;
    const auto at = text.find("thread " + crasher + " ");
    ASSERT_NE(at, std::string::npos) << text;
    // For the last thread the search gives npos; npos - at is still no less than what remains, and
    // substr then cuts at the end of the text.
    const std::string section = text.substr(at, text.find("\nthread ", at + 1) - at);
    EXPECT_NE(section.find(" crashed\n  pc 0x"), std::string::npos) << section;
    EXPECT_NE(section.find(" quelt_crash_child+0x"), std::string::npos) << section;
    EXPECT_NE(section.find("  stack 0x"), std::string::npos) << section;
    EXPECT_NE(text.find("/quelt_crash_child build id "), std::string::npos) << text;
    EXPECT_NE(text.find("/libc.so.6"), std::string::npos) << text;
  }
}

// A monitor killed while it waits is followed by a new one with the same two arguments.
TEST(CrashMonitor, KilledMonitorIsReplacedWithTheSameArguments) {
  program_run p;
  ASSERT_TRUE(p.start({}, "10,20,60000"));
  const std::string first = p.waiting_monitor(0);
  ASSERT_FALSE(first.empty());
  const std::string arguments = testenv::read_file("/proc/" + first + "/cmdline");
  // The kernel shows each argument ended by a zero byte, so the exact comparison also rules out a
  // further argument.
  EXPECT_EQ(arguments, kMonitor + '\0' + p.w.dump_template() + '\0' + std::to_string(p.pid) + '\0');
  kill(static_cast<pid_t>(std::stol(first)), SIGKILL);
  EXPECT_EQ(p.monitor_end(first), "signal 9");
  const std::string second = p.waiting_monitor(1);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(testenv::read_file("/proc/" + second + "/cmdline"), arguments);
  p.order("exit");
  siginfo_t si;
  ASSERT_TRUE(p.ended(si));
  EXPECT_EQ(p.monitor_end(second), "exited 255");
  p.reap();
  // The program's own log, not the monitor's: the killed monitor is reported there with the same
  // code as a killed program above, in lower-case digits.
  EXPECT_NE(testenv::read_file(p.w.out + "/log.txt")
                .find("[EXCEP] Relance du monitor apres arret, exit_code=0xc000013a (killed)"),
            std::string::npos);
}

// Without an id the monitor looks the program up by its executable's name, whatever its case.
TEST(CrashMonitor, ProgramIsFoundByNameWithoutAnId) {
  world w;
  const std::string folder = w.root + "/bin";
  fs::create_directories(folder);
  const std::string program = folder + "/QUELTdadaz";
  fs::copy_file(kCrashChild, program);
  auto o = w.options();
  o.env["QUELT_TEST_MONITOR_PROGRAM"] = folder + "/none";  // the program starts no monitor itself
  const pid_t pid = testenv::spawn(program, {"serve", w.out}, o);
  ASSERT_GT(pid, 0);
  testenv::child_reaper reap {pid};
  // Its crash objects exist once it logged that it handles crashes itself.
  ASSERT_TRUE(testenv::wait_until([&] {
    return testenv::read_file(w.out + "/log.txt").find("Traitement des exceptions en interne") != std::string::npos;
  }));
  std::uint32_t first = 0;
  // The search covers the whole system, so a foreign program of this name may come first; the
  // monitor would then watch that one, and the test is skipped.
  ASSERT_TRUE(oscompat::find_process_by_name("QueltDadaz", first));
  if (first != static_cast<std::uint32_t>(pid)) GTEST_SKIP() << "another program of the name runs: " << first;

  const pid_t monitor = testenv::spawn(kMonitor, {w.dump_template()}, w.options());
  ASSERT_GT(monitor, 0);
  ASSERT_TRUE(testenv::wait_until([&] { return w.count_in_log("Attente de signaux...") == 1; }));
  testenv::write_file(w.out + "/go", "exit\n");
  int status = 0;
  // The program has not been reaped at this point, so its exit code of 0 is still there for the
  // monitor to read.
  ASSERT_TRUE(testenv::wait_exit(monitor, status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  const std::string log = w.monitor_log();
  EXPECT_TRUE(std::regex_match(
      log, std::regex(banner_pattern(kMonitorName) + warn("ID processus manquant") +
                      info(fffd("R~cup~ration processus par nom, nom_processus=\"QueltDadaz\"")) +
                      info("id_processus=" + std::to_string(pid)) +
                      info("Chemin fichier dump : \"" + quoted(w.dump_template()) + "\"") + info("Mutex ouvert") +
                      info(fffd("M~moire partag~e ouverte")) + info("Attente de signaux\\.\\.\\.") +
                      info("Arret du processus parent") + info("exit_code=0 \\(OK\\)") +
                      info(fffd("Aucune donn~e ~ lire")))))
      << log;
}

// A dump folder that cannot be made is logged, and the monitor still ends (with 0: the dump
// was asked for), so the crashed program is not kept waiting.
TEST(CrashMonitor, DumpFolderThatCannotBeMadeStillEndsTheMonitor) {
  program_run p;
  ASSERT_TRUE(p.start());
  const std::string monitor = p.waiting_monitor(0);
  ASSERT_FALSE(monitor.empty());
  // Swapped only once the monitor waits, so the start runs with nothing in the way and the failure
  // falls in the writing of the dump.
  fs::remove_all(p.w.dumps());
  ASSERT_TRUE(testenv::write_file(p.w.dumps(), "in the way"));
  p.order("main");
  siginfo_t si;
  ASSERT_TRUE(p.ended(si));
  EXPECT_EQ(si.si_status, SIGSEGV);
  EXPECT_EQ(p.monitor_end(monitor), "exited 0");
  p.reap();
  const std::string log = p.w.monitor_log();
  // A search, since the head of the log is covered by other tests. The $ requires the error to be
  // the last thing logged, so no line about writing a dump may follow. The path in the first dump
  // line holds the time, so it is left open.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(info(fffd("Donn~es de crash lues")) + info(fffd("Cr~ation dossier dump : ") + "[^\n]*") +
                      line_pattern("ERROR", fffd("Error cr~ation dossier dump : ") + quoted(p.w.dumps())) + "$")))
      << log;
}
