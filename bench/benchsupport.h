#pragma once
// What the benchmarks share: a private home for the program's files, the MD5 ceiling, and
// large files of pseudo-random bytes left in the page cache.
#include <cstdint>
#include <string>

namespace bench {

// Points HOME and the XDG folders at a fresh temporary folder (once per process) and
// returns it.
const std::string& private_home();

// Bytes per second of single-core OpenSSL EVP MD5 on 1 MiB inputs, measured once per run
// as `openssl speed -evp md5` measures it.
double md5_ceiling();

// Size of the large benchmark files: QUELT_BENCH_MIB mebibytes, 1024 by default.
std::uint64_t large_size();

// Writes size pseudo-random bytes to path (only bytes below 0x80 when low_bytes) after
// `prefix`, and reads the file once so that it sits in the page cache.
void write_random_file(const std::string& path, std::uint64_t size, std::uint64_t seed, bool low_bytes = false,
                       const std::string& prefix = std::string());
// Fills buffer with the same sequence write_random_file writes for that seed, from offset 0.
void fill_random(char* buffer, std::size_t size, std::uint64_t seed, bool low_bytes = false);

// Peak resident memory of this process so far, in bytes.
std::uint64_t peak_rss();

}  // namespace bench
