// The program logger end to end (lines logged until they are all in the file), the cost of one
// call on the logging thread, and of a call below the level; against a minimal buffered
// asynchronous writer of the same line format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "runtime/applogger.h"

namespace {

// Every benchmark here logs this same text, so the lines per second of the logger and of the
// reference compare like with like.
const std::string kText =
    "[API] fina=\"Dossier partage/Rapport annuel 2024.docx\" Fichier envoye sur la plateforme";
// Divides evenly by 1 and by 4, the thread counts used; a remainder would never be logged and
// would show up as lost lines.
constexpr int kLines = 1000000;

const std::string& folder() {
  static const std::string f = bench::scratch_folder("logger");
  return f;
}

std::string log_path() { return folder() + "/log.txt"; }

// Archives that do not exist make std::remove fail, which is ignored. Callers destroy the logger
// first, because a file still open would go on receiving lines after its name is gone.
void remove_logs() {
  std::remove(log_path().c_str());
  for (int n = 1; n <= 4; ++n)
    std::remove((folder() + "/log_archive_" + std::to_string(n) + ".txt").c_str());
}

// Lines in the log file and its archives.
long count_lines() {
  long lines = 0;
  std::vector<std::string> files{log_path()};
  for (int n = 1; n <= 4; ++n) files.push_back(folder() + "/log_archive_" + std::to_string(n) + ".txt");
  std::vector<char> buf(1 << 20);
  for (const std::string& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    // An archive that was never made is skipped and adds nothing.
    if (fd < 0) continue;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
      for (ssize_t i = 0; i < n; ++i) lines += buf[static_cast<size_t>(i)] == '\n';
    ::close(fd);
  }
  return lines;
}

// Each iteration starts with a new logger and no files, so the lines counted afterwards can only
// come from that iteration. The timed part runs from creating the logger, through the logging
// threads, to its destruction.
void end_to_end(benchmark::State& state, int threads) {
  long lost = 0;
  for (auto _ : state) {
    state.PauseTiming();
    applogger::destroy_instance();
    remove_logs();
    state.ResumeTiming();
    applogger* logger = applogger::instance();
    logger->set_level(1);
    logger->set_file(log_path());
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([logger, threads] {
        // With 4 threads each one logs 250,000 lines, which makes 1,000,000 in all.
        for (int i = 0; i < kLines / threads; ++i) logger->log(kText, 2, 0);
      });
    }
    for (std::thread& t : pool) t.join();
    applogger::destroy_instance();  // returns once every queued line is in the file
    state.PauseTiming();
    // The files are counted after the logger is gone and before the next iteration removes them.
    // If 999,990 lines are found, 10 are added to the loss.
    lost += kLines - count_lines();
    state.ResumeTiming();
  }
  // The rate flag multiplies kLines by the iterations and divides by the time: 3 iterations taking
  // 1.5 s together give 2,000,000 lines per second.
  state.counters["lines_per_second"] =
      benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines_lost"] = static_cast<double>(lost);
  remove_logs();
}

void BM_EndToEndOneThread(benchmark::State& state) { end_to_end(state, 1); }
void BM_EndToEndFourThreads(benchmark::State& state) { end_to_end(state, 4); }

// Time spent by the logging thread per line, the writer running beside it.
void BM_CallCost(benchmark::State& state) {
  applogger::destroy_instance();
  remove_logs();
  applogger* logger = applogger::instance();
  logger->set_level(1);
  logger->set_file(log_path());
  // Only the calls are timed; the lines still queued when the loop ends are dealt with by
  // destroy_instance() outside it.
  for (auto _ : state) logger->log(kText, 2, 0);
  applogger::destroy_instance();
  remove_logs();
}

// A line below the level: nothing is written.
void BM_DroppedCall(benchmark::State& state) {
  applogger::destroy_instance();
  applogger* logger = applogger::instance();
  // The calls below log at level 1, one under this threshold.
  logger->set_level(2);
  logger->set_file(log_path());
  for (auto _ : state) logger->log(kText, 1, 0);
  applogger::destroy_instance();
  remove_logs();
}

// The reference: lines of the same format appended to one buffer under a lock, the date text
// made once a second, and a writer thread that writes the whole buffer every 200 ms and hands
// its room back.
class plain_async_writer {
 public:
  explicit plain_async_writer(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)),
        thread_([this] { run(); }) {}
  // The order matters: the flag is set, the thread makes its last pass and is joined, and only
  // then is the descriptor it writes to closed.
  ~plain_async_writer() {
    {
      // Taking the mutex keeps the flag from changing between the writer's test of it and its
      // going to sleep, when the notification would be missed.
      std::lock_guard<std::mutex> g(wake_mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(fd_);
  }

  void log(const std::string& text, int level) {
    if (level < 1) return;
    // No current time equals -1, so a thread's first call formats the date. Each thread has its
    // own copy, so the date needs no lock.
    thread_local std::time_t cached = -1;
    thread_local char date[32];
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != cached) {
      cached = ts.tv_sec;
      std::tm local{};
      ::localtime_r(&cached, &local);
      std::strftime(date, sizeof date, "%d/%m/%Y %H:%M:%S", &local);
    }
    // Taken after the date is made, so the loggers hold each other up only for the appends.
    std::lock_guard<std::mutex> g(buffer_mutex_);
    buffer_ += '[';
    buffer_ += date;
    buffer_ += "] [INFO]  : ";
    buffer_ += text;
    buffer_ += '\n';
  }

 private:
  void run() {
    for (;;) {
      bool last;
      {
        std::unique_lock<std::mutex> g(wake_mutex_);
        wake_.wait_for(g, std::chrono::milliseconds(200), [this] { return stop_; });
        // Read before the buffers are swapped: once the stop is seen, every line logged before the
        // destructor began is already in buffer_, and the pass below writes it.
        last = stop_;
      }
      {
        // The written buffer's room goes back to the loggers.
        batch_.clear();
        // Held only for the swap, so loggers never wait for the disk. clear() has emptied batch_
        // but normally keeps its capacity, and the two strings trade places on each pass.
        std::lock_guard<std::mutex> g(buffer_mutex_);
        batch_.swap(buffer_);
      }
      const std::string& batch = batch_;
      size_t done = 0;
      // write() may take only part of the batch, so the loop goes on from where it stopped. An
      // error drops the rest of the batch, which count_lines() then shows as lost.
      while (done < batch.size()) {
        ssize_t n = ::write(fd_, batch.data() + done, batch.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (last) return;
    }
  }

  int fd_;
  std::mutex buffer_mutex_;
  std::string buffer_;
  std::string batch_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  // Declared last because members are built in this order: run() starts at once and uses the
  // mutexes, the condition variable and stop_.
  std::thread thread_;
};

void BM_EndToEndReference(benchmark::State& state) {
  long lost = 0;
  for (auto _ : state) {
    state.PauseTiming();
    remove_logs();
    state.ResumeTiming();
    {
      // The inner scope puts the destructor, with its last write and join, inside the timed part,
      // as destroy_instance() is for the logger.
      plain_async_writer w(log_path());
      for (int i = 0; i < kLines; ++i) w.log(kText, 2);
    }
    state.PauseTiming();
    lost += kLines - count_lines();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines_lost"] = static_cast<double>(lost);
  remove_logs();
}

}  // namespace

// Real time is used because much of the work happens on other threads, which the CPU time of the
// benchmark's own thread would leave out.
BENCHMARK(BM_EndToEndOneThread)->Name("logger/end_to_end_1_thread")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEndFourThreads)->Name("logger/end_to_end_4_threads")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEndReference)->Name("logger/end_to_end_plain_async")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallCost)->Name("logger/call")->MinTime(0.5);
BENCHMARK(BM_DroppedCall)->Name("logger/call_below_level")->MinTime(0.5);

QUELT_BENCHMARK_MAIN({
  using namespace bench;
  compare("Logger end to end, 1 thread vs plain async writer", "logger/end_to_end_1_thread",
          "logger/end_to_end_plain_async", "lines_per_second", no_target, better::higher, "lines/s");
  require("Logger end to end, 1 thread", "logger/end_to_end_1_thread", "lines_per_second", 2e6,
          better::higher, "lines/s");
  require("Logger end to end, 4 threads", "logger/end_to_end_4_threads", "lines_per_second", 2e6,
          better::higher, "lines/s");
  compare("Logger end to end, 4 threads vs 1 thread", "logger/end_to_end_4_threads",
          "logger/end_to_end_1_thread", "lines_per_second", no_target, better::higher, "lines/s");
  require("Logger producer time per line", "logger/call", time_per_iteration, 0.5e-6,
          better::lower, "s");
  require("Logger line below the level", "logger/call_below_level", time_per_iteration, 50e-9,
          better::lower, "s");
  require_computed(
      "Logger lines lost (1 and 4 threads)",
      [](const auto& fig) {
        // Each counter is already the sum over its run's iterations, so one line lost in any of
        // them makes this figure differ from 0.
        return fig("logger/end_to_end_1_thread", "lines_lost") +
               fig("logger/end_to_end_4_threads", "lines_lost");
      },
      0, better::lower, "");
})
