/*
 * Gives benchmark programs a temporary home, pseudo-random input, memory readings and a table of
 * comparisons printed after the runs. In run, setup first queues the comparisons as closures in
 * checks(); the benchmarks then go through a reporter that stores their best figures by name in
 * runs(); last, the closures are called and fetch those figures through lookup. This delay is what
 * lets comparisons be declared before there are results. A figure that was not stored travels as
 * NaN through the arithmetic and shows up as "n/a" and "[not run]".
 */
#include "benchsupport.h"

#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace bench {

const std::string& private_home() {
  // The lambda runs on the first call only. The environment changes at that moment, so code that
  // read HOME or TMPDIR earlier has the values from before; call this ahead of anything that looks
  // up its folders.
  static const std::string home = [] {
    char tmpl[] = "/tmp/quelt-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    std::string root = tmpl;
    for (const char* sub : {"/data", "/config", "/cache", "/runtime"}) mkdir((root + sub).c_str(), 0700);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    // The large files and trees go with it. (A copy of its own: the string returned here is
    // destroyed before this runs.)
    static const char* const removed_at_exit = strdup(root.c_str());
    // atexit takes a plain function pointer, so the lambda cannot capture; it reaches the path
    // through the static pointer. The error_code overload keeps a failed removal from throwing
    // during exit.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed_at_exit, ec);
    });
    return root;
  }();
  return home;
}

double md5_ceiling() {
  // Measured on the first call, which takes about a second and a half, then cached, so callers in
  // one process divide by the same figure.
  static const double ceiling = [] {
    std::vector<unsigned char> input(1048576, 0x5a);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    double best = 0;
    // Best of three half-second rounds, as a busy machine only ever lowers a figure.
    for (int round = 0; round < 3; ++round) {
      std::uint64_t bytes = 0;
      const auto start = std::chrono::steady_clock::now();
      auto elapsed = std::chrono::duration<double>(0);
      // The clock is read after each whole input, so a round runs slightly past half a second.
      // Dividing by the measured time instead of 0.5 keeps that overrun out of the rate.
      while (elapsed.count() < 0.5) {
        EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr);
        bytes += input.size();
        elapsed = std::chrono::steady_clock::now() - start;
      }
      best = std::max(best, bytes / elapsed.count());
    }
    return best;
  }();
  return ceiling;
}

std::uint64_t large_size() {
  const char* mib = std::getenv("QUELT_BENCH_MIB");
  // QUELT_BENCH_MIB=64 gives 67108864 bytes. Text without a leading number parses as 0 and gives
  // size 0.
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024) * 1048576ull;
}

void fill_random(char* buffer, std::size_t size, std::uint64_t seed, bool low_bytes) {
  std::mt19937_64 gen(seed);
  // Clearing the top bit of each of the eight bytes leaves values 0x00 to 0x7f. The generator
  // still advances by one draw per eight bytes, so both modes consume the same sequence.
  const std::uint64_t mask = low_bytes ? 0x7f7f7f7f7f7f7f7full : ~0ull;
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = gen() & mask;
    // Bytes are taken lowest first, whatever the machine's byte order. A size of 10 uses all of
    // the first draw and two bytes of the second.
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) buffer[i + k] = static_cast<char>(v >> (8 * k));
  }
}

void write_random_file(const std::string& path, std::uint64_t size, std::uint64_t seed, bool low_bytes,
                       const std::string& prefix) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
  std::mt19937_64 gen(seed);
  const std::uint64_t mask = low_bytes ? 0x7f7f7f7f7f7f7f7full : ~0ull;
  // The chunk length has to stay a multiple of 8: a chunk that ended inside a draw would drop its
  // remaining bytes, and the file would no longer match fill_random for the same seed. Only the
  // last chunk may be shorter.
  std::vector<char> chunk(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t v = gen() & mask;
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) chunk[i + k] = static_cast<char>(v >> (8 * k));
    }
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    done += n;
  }
  out.close();
  // Stream errors are sticky, so this one test after close covers the open, the writes and the
  // final flush.
  if (!out) throw std::runtime_error("cannot write " + path);
  std::ifstream in(path, std::ios::binary);
  // The last, partial read ends the loop but has still fetched its bytes, so the tail of the file
  // is read too.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
  }
}

std::uint64_t peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. The value is a high-water mark and does not fall when memory
  // is freed.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// --- our figures beside their references ---------------------------------------------------

namespace {

// The figures of one benchmark name. The times start as NaN so that an unset one cannot pass for a
// very fast run.
struct figures {
  double seconds = std::numeric_limits<double>::quiet_NaN();  // real time per iteration
  double cpu_seconds = std::numeric_limits<double>::quiet_NaN();
  std::map<std::string, double> counters;
};

// Best run of each benchmark, by name.
std::map<std::string, figures>& runs() {
  static std::map<std::string, figures> m;
  return m;
}

// How the name of a counter says which way it is better: rates are higher-better, the rest
// (times, ratios, counts of lost lines) lower-better.
bool higher_is_better(const std::string& counter) {
  return counter.find("per_second") != std::string::npos || counter.find("/s") != std::string::npos;
}

// Undoes the scaling to the benchmark's display unit, so that runs registered with different units
// can be compared: 2.5 in milliseconds becomes 0.0025. Seconds take the default branch.
double to_seconds(double v, benchmark::TimeUnit u) {
  switch (u) {
    case benchmark::kNanosecond: return v * 1e-9;
    case benchmark::kMicrosecond: return v * 1e-6;
    case benchmark::kMillisecond: return v * 1e-3;
    default: return v;
  }
}

// Merges one run into the stored best, figure by figure rather than run by run: the real time, the
// CPU time and the counters kept under a name may come from different repetitions.
void keep(const std::string& name, const benchmark::BenchmarkReporter::Run& r) {
  figures f;
  f.seconds = to_seconds(r.GetAdjustedRealTime(), r.time_unit);
  f.cpu_seconds = to_seconds(r.GetAdjustedCPUTime(), r.time_unit);
  for (const auto& c : r.counters) f.counters[c.first] = c.second.value;
  auto found = runs().find(name);
  if (found == runs().end()) {
    runs()[name] = f;
    return;
  }
  figures& old = found->second;
  // Written as a negated >= because comparisons with NaN are false: a stored NaN is replaced,
  // where a plain < would keep it forever.
  if (!(f.seconds >= old.seconds)) old.seconds = f.seconds;
  if (!(f.cpu_seconds >= old.cpu_seconds)) old.cpu_seconds = f.cpu_seconds;
  // The counter's name decides the direction: for "MB/s" the larger value stays, for "one_read_ms"
  // the smaller. A new rate counter needs "/s" or "per_second" in its name, or its worst run is
  // kept.
  for (const auto& c : f.counters) {
    auto o = old.counters.find(c.first);
    if (o == old.counters.end()) {
      old.counters.insert(c);
    } else if (higher_is_better(c.first) ? c.second > o->second : c.second < o->second) {
      o->second = c.second;
    }
  }
}

class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& r : reports) {
      // Aggregates such as the mean or median of the repetitions are not runs of their own and
      // must not compete for the best; failed runs have no valid times.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      keep(r.benchmark_name(), r);
      // Also under the name as registered, without the suffixes the library adds.
      std::string base = r.run_name.function_name;
      if (!r.run_name.args.empty()) base += "/" + r.run_name.args;
      // A benchmark registered as "listing/ours" with fixed iterations reports as
      // "listing/ours/iterations:3" and is stored under both names, so comparisons can use the
      // short one.
      if (base != r.benchmark_name()) keep(base, r);
    }
    benchmark::ConsoleReporter::ReportRuns(reports);
  }
};

// Maps the figure's name to a value: empty means real time, the "@cpu" marker means CPU time,
// anything else is a counter. An unknown run or counter gives NaN. It uses find, so asking does
// not add empty entries.
double lookup(const std::string& name, const std::string& figure) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto found = runs().find(name);
  if (found == runs().end()) return nan;
  if (figure.empty()) return found->second.seconds;
  if (figure == cpu_time_per_iteration) return found->second.cpu_seconds;
  auto c = found->second.counters.find(figure);
  return c == found->second.counters.end() ? nan : c->second;
}

struct check {
  std::function<void()> print;
};

std::vector<check>& checks() {
  static std::vector<check> v;
  return v;
}

// The bound itself passes in both directions.
bool within(double value, double bound, better way) {
  return way == better::lower ? value <= bound : value >= bound;
}

std::string verdict(double value, double bound, better way) {
  // Tested before the bound, so a missing figure is reported even on a line without a target.
  if (std::isnan(value)) return "[not run]";
  if (std::isnan(bound)) return "";
  return within(value, bound, way) ? "[ok]" : "[MISSED]";
}

}  // namespace

std::string human(double v, const std::string& unit) {
  if (std::isnan(v)) return "n/a";
  char buf[64];
  // Times scale downwards, to three significant digits: 0.00123 becomes "1.23 ms". The magnitude
  // picks the prefix, so negative values scale alike.
  if (unit == "s") {
    const double a = std::fabs(v);
    if (a >= 1) std::snprintf(buf, sizeof buf, "%.3g s", v);
    else if (a >= 1e-3) std::snprintf(buf, sizeof buf, "%.3g ms", v * 1e3);
    else if (a >= 1e-6) std::snprintf(buf, sizeof buf, "%.3g us", v * 1e6);
    else std::snprintf(buf, sizeof buf, "%.3g ns", v * 1e9);
    return buf;
  }
  // Plain numbers and factors get no prefix and no space: 1.5 with "x" gives "1.5x".
  if (unit.empty() || unit == "x") {
    std::snprintf(buf, sizeof buf, "%.3g%s", v, unit.c_str());
    return buf;
  }
  // Rates and counts scale upwards in powers of 1000: 4500000 with "/s" gives "4.5 M/s".
  const double a = std::fabs(v);
  if (a >= 1e9) std::snprintf(buf, sizeof buf, "%.3g G%s", v / 1e9, unit.c_str());
  else if (a >= 1e6) std::snprintf(buf, sizeof buf, "%.3g M%s", v / 1e6, unit.c_str());
  else if (a >= 1e3) std::snprintf(buf, sizeof buf, "%.3g k%s", v / 1e3, unit.c_str());
  else std::snprintf(buf, sizeof buf, "%.3g %s", v, unit.c_str());
  return buf;
}

namespace {
void print_comparison(const std::string& title, double a, double b, double bound, better way, const std::string& unit) {
  // NaN on either side makes the ratio NaN, which verdict turns into "[not run]". The bound
  // applies to this ratio, not to the figure itself.
  const double ratio = a / b;
  char target[32] = "(no target)";
  if (!std::isnan(bound))
    std::snprintf(target, sizeof target, "target %s %.3g", way == better::lower ? "<=" : ">=", bound);
  std::printf("%-58s ours %-12s reference %-12s ratio %-6.3g %-16s %s\n", title.c_str(), human(a, unit).c_str(),
              human(b, unit).c_str(), ratio, target, verdict(ratio, bound, way).c_str());
}
}  // namespace

void compare_figures(const std::string& title, const std::string& run, const std::string& ours_figure,
                     const std::string& reference_figure, double bound, better way, const std::string& unit) {
  // The closure copies its arguments, as it runs long after the caller's temporary strings are
  // gone.
  checks().push_back(
      {[=] { print_comparison(title, lookup(run, ours_figure), lookup(run, reference_figure), bound, way, unit); }});
}

void compare(const std::string& title, const std::string& ours, const std::string& reference,
             const std::string& figure, double bound, better way, const std::string& unit) {
  checks().push_back({[=] {
    const double a = lookup(ours, figure), b = lookup(reference, figure);
    const double ratio = a / b;
    char target[32] = "(no target)";
    if (!std::isnan(bound))
      std::snprintf(target, sizeof target, "target %s %.3g", way == better::lower ? "<=" : ">=", bound);
    std::printf("%-58s ours %-12s reference %-12s ratio %-6.3g %-16s %s\n", title.c_str(),
                human(a, unit).c_str(), human(b, unit).c_str(), ratio, target,
                verdict(ratio, bound, way).c_str());
  }});
}

void require(const std::string& title, const std::string& ours, const std::string& figure,
             double bound, better way, const std::string& unit) {
  checks().push_back({[=] {
    const double a = lookup(ours, figure);
    // The empty 35-character field stands in for the reference and ratio columns, so the target
    // lines up with that of compare.
    std::printf("%-58s ours %-12s %-35s target %s %-5s %s\n", title.c_str(),
                human(a, unit).c_str(), "", way == better::lower ? "<=" : ">=",
                human(bound, unit).c_str(), verdict(a, bound, way).c_str());
  }});
}

void require_computed(const std::string& title,
                      std::function<double(const std::function<double(const std::string&,
                                                                     const std::string&)>&)>
                          value,
                      double bound, better way, const std::string& unit) {
  checks().push_back({[=] {
    // Called only at print time, when the figures exist. The callback gets lookup itself and so
    // uses the same run and figure names as compare.
    const double a = value(lookup);
    std::printf("%-58s value %-46s target %s %-5s %s\n", title.c_str(), human(a, unit).c_str(),
                way == better::lower ? "<=" : ">=", human(bound, unit).c_str(),
                verdict(a, bound, way).c_str());
  }});
}

std::string scratch_folder(const std::string& tag) {
  std::string tmpl = private_home() + "/" + tag + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return buf.data();
}

int run(int argc, char** argv, const std::function<void()>& setup) {
  // Initialize removes the library's own flags from argv; whatever is left is unknown and ends the
  // program before setup runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setup();
  collecting_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Benchmarks left out by a filter still have their lines here, marked "[not run]". A missed
  // target shows only in its line; the return value stays 0.
  if (!checks().empty()) {
    std::printf("\n-- %s: our figures beside their references (best run of each) --\n",
                std::filesystem::path(argv[0]).filename().c_str());
    for (const check& c : checks()) c.print();
  }
  std::fflush(stdout);
  return 0;
}

std::uint64_t current_rss() {
  long pages = 0, resident = 0;
  // The second field of statm is the resident size in pages; the first is read only to get past
  // it. If the read fails, the result is 0.
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::size_t find_printf_pass(const std::string& root) {
  // The doubled backslash leaves \n for find itself to expand.
  const std::string cmd = "find '" + root + "' -printf '%y %s %T@ %p\\n'";
  std::vector<char> buf(1 << 16);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  std::size_t total = 0;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) total += n;
  ::pclose(p);
  return total;
}

}  // namespace bench
