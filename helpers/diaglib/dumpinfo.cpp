// Prints a crash dump as text: dumpinfo <file.dmp>. Exit code 0, or 1 when the file is not a
// whole dump.
#include <cstdio>
#include <string>

#include "diaglib/dumpreader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dumpinfo <dump file>\n");
    return 2;
  }
  diaglib::dump_contents dump;
  std::string error;
  if (!diaglib::read_dump(argv[1], dump, error)) {
    std::fprintf(stderr, "dumpinfo: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::string text = diaglib::describe_dump(dump);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
