// Prints the MD5 of a file as the program computes it: the whole process that bench_filehash
// times.
#include <cstdio>

#include "runtime/filehelpers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: md5file_tool <file>\n");
    return 2;
  }
  const std::string digest = md5_file_hex(argv[1]);
  std::printf("%s\n", digest.c_str());
  return digest.empty() ? 1 : 0;
}
