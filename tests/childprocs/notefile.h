#pragma once
// How the child programs leave notes for the tests: a whole file, made under a temporary name
// and renamed, so a test never reads half a note.
#include <cstdio>
#include <string>

inline void write_note(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}
