#pragma once
// One byte range of a remote file as fetched by a ranged download.
#include <cstdint>
#include <vector>

struct FilePart {
  std::vector<char> data;
  std::uint64_t size = 0;    // bytes in data
  std::uint64_t offset = 0;  // position of the first byte in the file
};
