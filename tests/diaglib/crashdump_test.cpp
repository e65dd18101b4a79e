/*
 * Crash dumps are written in two ways and then read back. The first tests start a helper program
 * that crashes, then judge its wait status, its Dumps folder, its log and the text printed by the
 * dumpinfo tool. The later ones call writeMiniDump directly, on a held child or on the test
 * process itself, and open the result with read_dump or check the file on disk. Children report
 * thread ids and addresses through note files, which are read only after the child has ended or
 * the file is seen to exist.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diaglib/crashdump.h"
#include "diaglib/dumpreader.h"
#include "diagsupport.h"

using namespace diagtest;
namespace fs = std::filesystem;
namespace df = diaglib::dumpfile;

namespace {

// Bare names, in no fixed order. The error_code overload yields an empty list for a folder that
// cannot be opened, so a Dumps folder that was never made counts as zero files instead of
// throwing.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  return out;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// nine permission bits, and -1 on failure equals no real mode, so a missing file fails the
// comparison.
int mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

std::string dumpinfo(const std::string& path) {
  auto r = testenv::run(QUELT_DUMPINFO, {path});
  EXPECT_TRUE(r.finished && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << path;
  return r.output;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The section of dumpinfo's text about one thread.
std::string thread_section(const std::string& info, const std::string& tid) {
  // The trailing space keeps thread 12 from matching thread 123. The crash record line does not
  // match either, because there a comma follows the id.
  auto at = info.find("thread " + tid + " ");
  if (at == std::string::npos) return {};
  // The section runs to the next line that starts with thread, or for the last thread to the
  // memory list, or to the end of the text if neither follows.
  auto end = info.find("\nthread ", at + 1);
  if (end == std::string::npos) end = info.find("\nmemory ", at);
  return info.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

const std::string kDumpName = R"(\[diagChild\]\[1\.0\.0\.0\]\[x64\]\[\d\d-\d\d-\d\d \d\d-\d\d-\d\d\]\.dmp)";

}  // namespace

// A helper program that crashes leaves its own dump in Dumps, named after it with the build's
// processor word and the local time, with the writer's log lines; then it dies of its signal.
TEST(CrashDump, CrashingProgramLeavesItsOwnDump) {
  struct {
    const char* how;
    int signo;
    // An abort or an uncaught exception raises its signal inside the C library, so the crashed
    // thread's section need not place an address in the program for those two.
    bool fault_in_program;
  } cases[] = {
      {"main", SIGSEGV, true},
      {"thread", SIGSEGV, true},
      {"abort", SIGABRT, false},
      {"throw", SIGABRT, false},
  };
  for (const auto& c : cases) {
    // Made anew for each case: the count of one dump and the match of the entire log need a base
    // without files from an earlier round.
    diag_base d;
    const std::string note = testenv::make_temp_dir("note") + "/crasher";
    auto r = d.run({"--filter", "crash", c.how, note});
    ASSERT_TRUE(r.finished) << c.how;
    ASSERT_TRUE(WIFSIGNALED(r.status)) << c.how << " " << r.status;
    EXPECT_EQ(WTERMSIG(r.status), c.signo) << c.how;
    const std::string dumps = d.base + "/QueltDadaz/Dumps";
    const auto names = files_in(dumps);
    ASSERT_EQ(names.size(), 1u) << c.how;
    EXPECT_TRUE(std::regex_match(names[0], std::regex(kDumpName))) << names[0];
    const std::string path = dumps + "/" + names[0];
    EXPECT_EQ(mode_of(path), 0600);
    EXPECT_EQ(mode_of(dumps), 0700);

    const std::string log = d.log();
    // regex_match covers the whole log, so an extra line, a missing one or another order fails.
    // The path is quoted because its brackets and dots would otherwise act as regex operators.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(banner_pattern() + line_pattern("WARN ", "Exception re" + kFffd + "u") +
                        line_pattern("INFO ", "Cr" + kFffd + "ation dossier dump : " + quoted(path)) +
                        line_pattern("INFO ", kFffd + "criture minidump") +
                        line_pattern("INFO ", "Minidump " + kFffd + "crit"))))
        << c.how << "\n" << log;

    const std::string info = dumpinfo(path);
    // The thread id comes from the child's note because in the thread case it differs from the
    // process id.
    const std::string pid = std::to_string(r.pid), tid = trim(testenv::read_file(note));
    EXPECT_NE(info.find("dumped pid " + pid + ", written by pid " + pid + " (the dumped process)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("crash record: thread " + tid + ", process " + pid + ", exception pointers 0x"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("signal " + std::to_string(c.signo) + " SIG"), std::string::npos) << info;
    const std::string crashed = thread_section(info, tid);
    EXPECT_NE(crashed.find(" crashed\n"), std::string::npos) << info;
    EXPECT_NE(crashed.find("  registers: r15="), std::string::npos) << crashed;
    EXPECT_NE(crashed.find("  stack 0x"), std::string::npos) << crashed;
    if (c.fault_in_program) {
      EXPECT_NE(crashed.find(" quelt_diag_child+0x"), std::string::npos) << crashed;
    }
    // The stack's return addresses lead back into the program.
    EXPECT_NE(crashed.find(": 0x"), std::string::npos) << crashed;
    EXPECT_NE(info.find("/quelt_diag_child build id "), std::string::npos) << info;
  }
}

// The handler in place before the filter still gets the signal after the dump; once the filter
// is removed, it gets it alone.
TEST(CrashDump, HandlerInstalledBeforeGetsTheSignal) {
  for (bool uninstall : {false, true}) {
    diag_base d;
    const std::string folder = testenv::make_temp_dir("marks");
    std::vector<std::string> args = {"--previous-handler", folder + "/previous", "--filter"};
    // Placed between --filter and crash, so the filter is removed before the fault is raised.
    if (uninstall) args.push_back("uninstall");
    args.insert(args.end(), {"crash", "main", folder + "/crasher"});
    auto r = d.run(args);
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 42);
    EXPECT_TRUE(fs::exists(folder + "/previous"));
    EXPECT_EQ(files_in(d.base + "/QueltDadaz/Dumps").size(), uninstall ? 0u : 1u) << uninstall;
    EXPECT_EQ(fs::exists(d.log_path()), !uninstall);
  }
}

// The dump of another process: every thread stopped with its registers and stack, the memory
// a stack points into, and only the mapped files that kept words point into; the process runs
// on afterwards.
TEST(CrashDump, DumpOfAnotherProcessHoldsItsThreadsAndWhatTheyPointTo) {
  const std::string dir = testenv::make_temp_dir("other");
  const std::string a = dir + "/referenced.bin", b = dir + "/unreferenced.bin";
  ASSERT_TRUE(testenv::write_file(a, std::string(4096, 'a')));
  ASSERT_TRUE(testenv::write_file(b, std::string(4096, 'b')));
  const pid_t pid = testenv::spawn(kChild, {"hold", dir + "/held", a, b});
  ASSERT_GT(pid, 0);
  testenv::child_reaper reap {pid};
  ASSERT_TRUE(testenv::wait_until([&] { return fs::exists(dir + "/held"); }));
  const auto held = split_lines(testenv::read_file(dir + "/held"));
  // The first line is the heap block's address in decimal and the fourth the thread ids separated
  // by spaces; the two between are not used here.
  ASSERT_EQ(held.size(), 4u);
  const std::uint64_t heap = std::stoull(held[0]);
  std::vector<std::uint32_t> made;  // the holder and its two sleepers
  {
    std::istringstream ids(held[3]);
    for (std::uint32_t tid = 0; ids >> tid;) made.push_back(tid);
  }
  ASSERT_EQ(made.size(), 3u) << held[3];
  // The holding thread is blocked with both pointers in its frame.
  ASSERT_TRUE(testenv::wait_until([&] {
    // The state letter follows the name in parentheses, and the name may itself hold a
    // parenthesis, so the last one is searched for: in 812 (a) b) S 1 the four characters from
    // there are ") S ", an interruptible sleep.
    const std::string stat = testenv::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren, 4, ") S ") == 0;
  }));

  // Every thread of the process, whoever made it (a race checker adds one of its own).
  std::vector<std::uint32_t> running;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    running.push_back(static_cast<std::uint32_t>(std::stoul(task.path().filename().string())));
  std::sort(running.begin(), running.end());

  oscompat::process_handle process;
  ASSERT_TRUE(process.open(static_cast<std::uint32_t>(pid)));
  CrashRecord record;
  // Only the process id is set. The zero exception pointers and the absent signal checked further
  // down go with that.
  record.process_id = static_cast<std::uint32_t>(pid);
  // The dumps folder does not exist yet, so the writer has to make it. A return of 1 alone proves
  // little: the last test gets 1 as well where no file can be made.
  EXPECT_EQ(writeMiniDump(record, process, dir + "/dumps/[other][<TIME>][<TIME>].dmp", true), 1);
  const auto names = files_in(dir + "/dumps");
  ASSERT_EQ(names.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(names[0], m, std::regex(R"(\[other\]\[(.+)\]\[(.+)\]\.dmp)"))) << names[0];
  EXPECT_EQ(m[1], m[2]);  // one time text for both tokens

  diaglib::dump_contents dump;
  std::string error;
  ASSERT_TRUE(diaglib::read_dump(dir + "/dumps/" + names[0], dump, error)) << error;
  EXPECT_EQ(dump.header.dumped_pid, static_cast<std::uint32_t>(pid));
  EXPECT_EQ(dump.header.flags, df::kThreadsStopped);
  EXPECT_FALSE(dump.has_signal);
  ASSERT_TRUE(dump.has_record);
  const std::uint64_t pointers = dump.record.exception_pointers;  // a packed field: copied, not bound
  EXPECT_EQ(pointers, 0u);
  std::vector<std::uint32_t> dumped;
  for (const auto& t : dump.threads) dumped.push_back(t.tid);
  std::sort(dumped.begin(), dumped.end());
  EXPECT_EQ(dumped, running);
  for (std::uint32_t tid : made) EXPECT_NE(std::find(dumped.begin(), dumped.end(), tid), dumped.end()) << tid;
  for (const auto& t : dump.threads) {
    EXPECT_EQ(t.flags, df::kThreadRegisters) << t.tid;
    EXPECT_GT(t.stack_end, t.stack_start) << t.tid;
    std::uint64_t top = 0;
    // Reading one word at the stack pointer shows that the saved stack really covers it, not just
    // that the bounds look right.
    EXPECT_TRUE(dump.read(t.sp(), &top, sizeof top)) << t.tid;
  }
  unsigned char bytes[512];
  ASSERT_TRUE(dump.read(heap, bytes, sizeof bytes));
  // The child's fill pattern, cut to a byte: index 36 gives 255, and index 37 gives 262, which
  // wraps to 6.
  for (int k = 0; k < 512; ++k) ASSERT_EQ(bytes[k], static_cast<unsigned char>(k * 7 + 3)) << k;
  std::vector<std::string> modules;
  for (const auto& mod : dump.modules) modules.push_back(mod.path);
  EXPECT_NE(std::find(modules.begin(), modules.end(), a), modules.end());
  EXPECT_EQ(std::find(modules.begin(), modules.end(), b), modules.end());
  EXPECT_NE(std::find(modules.begin(), modules.end(), kChild), modules.end());
  EXPECT_EQ(dump.executable, kChild);

  // Let go: no tracer left, and it still answers a signal.
  const std::string status = testenv::read_file("/proc/" + std::to_string(pid) + "/status");
  EXPECT_NE(status.find("TracerPid:\t0\n"), std::string::npos) << status;
  EXPECT_EQ(kill(pid, 0), 0);
}

// A process dumped by itself without a crash: no signal, its own threads, the caller's stack.
TEST(CrashDump, OwnProcessDumpWithoutException) {
  const std::string dir = testenv::make_temp_dir("self");
  CrashRecord record;
  record.thread_id = static_cast<std::uint32_t>(gettid());
  record.process_id = static_cast<std::uint32_t>(getpid());
  EXPECT_EQ(writeMiniDump(record, oscompat::process_handle::current(), dir + "/self.dmp", false), 1);
  diaglib::dump_contents dump;
  std::string error;
  ASSERT_TRUE(diaglib::read_dump(dir + "/self.dmp", dump, error)) << error;
  EXPECT_EQ(dump.header.flags, df::kWrittenBySelf);
  EXPECT_FALSE(dump.has_signal);
  const diaglib::dump_thread* me = nullptr;
  for (const auto& t : dump.threads)
    if (t.tid == record.thread_id) me = &t;
  ASSERT_NE(me, nullptr);
  // Unlike the stopped threads of another process, the caller carries this flag instead of
  // kThreadRegisters, yet it must still have a stack range.
  EXPECT_EQ(me->flags, df::kThreadSpPcOnly);
  EXPECT_GT(me->stack_end, me->stack_start);
}

// The file is made anew, private, never through a link; a folder that cannot be made leaves
// nothing.
TEST(CrashDump, DumpFileIsCreatedAnew) {
  const std::string dir = testenv::make_temp_dir("anew");
  const std::string path = dir + "/fixed.dmp", target = dir + "/target";
  ASSERT_TRUE(testenv::write_file(target, "keep"));
  struct {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"existing file", [&] { testenv::write_file(path, "old"), ::chmod(path.c_str(), 0644); }},
      {"symbolic link", [&] { ::symlink(target.c_str(), path.c_str()); }},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    c.prepare();
    writeMiniDump(CrashRecord{}, oscompat::process_handle::current(), path, false);
    // symlink_status does not follow links, so this fails if the link is still there and was
    // written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
    EXPECT_EQ(mode_of(path), 0600) << c.name;
    EXPECT_EQ(testenv::read_file(path).compare(0, 7, "QLTDUMP"), 0) << c.name;
    EXPECT_EQ(testenv::read_file(target), "keep") << c.name;
  }
  // A regular file as a parent makes creating the folder below it fail, whoever runs the test.
  ASSERT_TRUE(testenv::write_file(dir + "/file", ""));
  // The return is 1 here too, so it does not tell whether a dump was written.
  EXPECT_EQ(writeMiniDump(CrashRecord{}, oscompat::process_handle::current(), dir + "/file/sub/x.dmp", false), 1);
  EXPECT_EQ(files_in(dir).size(), 3u);  // target, fixed.dmp, file
}
