// Whole-file reads and the MD5 of a file. The MD5 is timed as a whole process (md5file_tool)
// on a 1 GiB file in the page cache, against the MD5 speed that "openssl speed" measures on
// this machine in the same run; both count CPU time (openssl's figure is user time, ours the
// child's user and system time, so its reads are counted).
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"

namespace {

const std::string& folder() {
  static const std::string f = bench::scratch_folder("filehash");
  return f;
}

std::string make_file(const std::string& name, size_t size) {
  const std::string path = folder() + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
  size_t done = 0;
  while (done < size) {
    const size_t n = std::min(chunk.size(), size - done);
    if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
      std::perror(path.c_str());
      std::exit(2);
    }
    done += n;
  }
  ::close(fd);
  return path;
}

// Reads the file once so that it is in the page cache.
void warm(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// --- whole-file reads -------------------------------------------------------------------------

constexpr size_t kWholeSize = 8 << 20;

const std::string& whole_file() {
  static const std::string p = make_file("whole.bin", kWholeSize);
  return p;
}

void BM_ReadWholeOurs(benchmark::State& state) {
  const std::string& path = whole_file();
  for (auto _ : state) {
    std::string data = read_whole_file(path);
    if (data.size() != kWholeSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWholeSize));
}

// A page-cache read: the size, then one read into a string of that size.
void BM_ReadWholePlain(benchmark::State& state) {
  const std::string& path = whole_file();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWholeSize));
}

// --- MD5 of a file as a whole process ---------------------------------------------------------

constexpr size_t kMd5Size = size_t(1) << 30;

const std::string& md5_file() {
  static const std::string p = make_file("one-gib.bin", kMd5Size);
  return p;
}

std::string tool_path() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string s(self, n > 0 ? static_cast<size_t>(n) : 0);
  return s.substr(0, s.rfind('/') + 1) + "md5file_tool";
}

void BM_Md5FileProcess(benchmark::State& state) {
  const std::string& path = md5_file();
  const std::string tool = tool_path();
  warm(path);
  double wall_total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(tool.c_str(), tool.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("md5file_tool failed");
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    state.SetIterationTime(cpu);
    wall_total += wall;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMd5Size));
  state.counters["wall_bytes_per_second"] =
      static_cast<double>(state.iterations() * kMd5Size) / wall_total;
}

// "openssl speed -evp md5" on 16 KiB blocks: its MD5 figure for this machine, now.
void BM_OpensslSpeed(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = ::popen("openssl speed -evp md5 -bytes 16384 -seconds 3 -mr 2>/dev/null", "r");
    if (!p) {
      state.SkipWithError("openssl not found");
      break;
    }
    char line[512];
    double rate = 0;
    while (std::fgets(line, sizeof line, p)) {
      // "+F:<n>:md5:<bytes per second>"
      const std::string s(line);
      if (s.rfind("+F:", 0) == 0) rate = std::atof(s.substr(s.rfind(':') + 1).c_str());
    }
    ::pclose(p);
    if (rate <= 0) {
      state.SkipWithError("no figure from openssl speed");
      break;
    }
    // One iteration stands for one pass over a 1 GiB buffer at that speed.
    state.SetIterationTime(static_cast<double>(kMd5Size) / rate);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMd5Size));
}

}  // namespace

BENCHMARK(BM_ReadWholeOurs)->Name("read_whole_file/ours")->MinTime(1);
BENCHMARK(BM_ReadWholePlain)->Name("read_whole_file/one_read")->MinTime(1);
BENCHMARK(BM_Md5FileProcess)->Name("file_md5/process")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslSpeed)->Name("file_md5/openssl_speed")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

QUELT_BENCHMARK_MAIN({
  applogger::instance()->set_level(6);
  using namespace bench;
  compare("read_whole_file of 8 MiB vs one sized read", "read_whole_file/ours",
          "read_whole_file/one_read", "bytes_per_second", 0.8, better::higher, "B/s");
  compare("File MD5 of 1 GiB, whole process vs openssl speed", "file_md5/process",
          "file_md5/openssl_speed", "bytes_per_second", 0.9, better::higher, "B/s");
})
