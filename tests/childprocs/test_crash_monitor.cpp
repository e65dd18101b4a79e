// A stand-in for the crash monitor, following the monitor's side of the hand-over: it opens
// the crash mutex and the shared memory, waits on the mutex, and reads the crash record.
// Instead of a dump it writes what it saw into $QUELT_TEST_MONITOR_OUT.
//
// Launch k (0, 1, ...) ends at once when $QUELT_TEST_MONITOR_EXITS (a comma-separated list of
// exit codes, "segv" to die of SIGSEGV, or "run<ms>" to end with 0 after running that long) has
// an entry k; later launches do the hand-over.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "oscompat/namedmutex.h"
#include "oscompat/sharedmemory.h"
#include "notefile.h"

namespace {

std::string out_dir() {
  const char* d = std::getenv("QUELT_TEST_MONITOR_OUT");
  return d ? d : ".";
}

// This launch's number: the first free "launch-k" name.
int claim_launch_number(const std::string& text) {
  for (int k = 0; k < 1000; ++k) {
    std::string path = out_dir() + "/launch-" + std::to_string(k);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ssize_t n = ::write(fd, text.data(), text.size());
      (void)n;
      ::close(fd);
      return k;
    }
  }
  return -1;
}

std::vector<std::string> planned_exits() {
  std::vector<std::string> out;
  const char* e = std::getenv("QUELT_TEST_MONITOR_EXITS");
  std::string s = e ? e : "";
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool read_remote(pid_t pid, std::uint64_t address, void* out, std::size_t size) {
  struct iovec local {out, size};
  struct iovec remote {reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
  return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  std::string dump_path = argv[1];
  std::string program_pid = argv[2];
  int k = claim_launch_number(std::to_string(::getpid()) + "\n" + dump_path + "\n" + program_pid + "\n");
  std::vector<std::string> exits = planned_exits();
  if (k >= 0 && static_cast<std::size_t>(k) < exits.size()) {
    if (exits[k] == "segv") {
      std::signal(SIGSEGV, SIG_DFL);
      std::raise(SIGSEGV);
    }
    if (exits[k].rfind("run", 0) == 0) {
      const long ms = std::atol(exits[k].c_str() + 3);
      struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
      while (::nanosleep(&ts, &ts) != 0) {
      }
      return 0;
    }
    return std::atoi(exits[k].c_str());
  }

  oscompat::named_mutex mutex;
  if (mutex.open("FW_DADAZ_CRASH_MUTEX") != 0) return 70;
  oscompat::shared_memory memory;
  if (memory.open("FW_DADAZ_CRASH_SHARED_MEMORY") != 0) return 71;
  write_note(out_dir() + "/waiting-" + std::to_string(k), "1\n");
  std::uint32_t wait = mutex.wait();

  unsigned char raw[16] = {};
  if (!memory.read(raw, 16)) return 72;
  auto u32 = [&](int at) {
    return static_cast<std::uint32_t>(raw[at]) | (static_cast<std::uint32_t>(raw[at + 1]) << 8) |
           (static_cast<std::uint32_t>(raw[at + 2]) << 16) | (static_cast<std::uint32_t>(raw[at + 3]) << 24);
  };
  std::uint32_t tid = u32(0), pid = u32(4);
  std::uint64_t pointers = static_cast<std::uint64_t>(u32(8)) | (static_cast<std::uint64_t>(u32(12)) << 32);

  // The record points at {siginfo_t*, ucontext_t*} inside the crashed process.
  int signo = -1;
  if (pointers) {
    std::uint64_t info_address = 0;
    siginfo_t info {};
    if (read_remote(static_cast<pid_t>(pid), pointers, &info_address, sizeof info_address) &&
        read_remote(static_cast<pid_t>(pid), info_address, &info, sizeof info)) {
      signo = info.si_signo;
    }
  }
  std::string report = "wait=" + std::to_string(wait) + "\npid=" + std::to_string(pid) +
                       "\ntid=" + std::to_string(tid) + "\npointers=" + std::to_string(pointers) +
                       "\nsigno=" + std::to_string(signo) + "\nargpid=" + program_pid +
                       "\ndump=" + dump_path + "\n";
  write_note(out_dir() + "/report-" + std::to_string(k), report);
  if (wait == oscompat::named_mutex::WAIT_OBJECT_0 || wait == oscompat::named_mutex::WAIT_ABANDONED) {
    mutex.release();
  }
  return 0;
}
