#include "benchsupport.h"

#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace bench {

const std::string& private_home() {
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
    return root;
  }();
  return home;
}

double md5_ceiling() {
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
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024) * 1048576ull;
}

void fill_random(char* buffer, std::size_t size, std::uint64_t seed, bool low_bytes) {
  std::mt19937_64 gen(seed);
  const std::uint64_t mask = low_bytes ? 0x7f7f7f7f7f7f7f7full : ~0ull;
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = gen() & mask;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) buffer[i + k] = static_cast<char>(v >> (8 * k));
  }
}

void write_random_file(const std::string& path, std::uint64_t size, std::uint64_t seed, bool low_bytes,
                       const std::string& prefix) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
  std::mt19937_64 gen(seed);
  const std::uint64_t mask = low_bytes ? 0x7f7f7f7f7f7f7f7full : ~0ull;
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
  if (!out) throw std::runtime_error("cannot write " + path);
  std::ifstream in(path, std::ios::binary);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
  }
}

std::uint64_t peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace bench
