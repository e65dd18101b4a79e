#pragma once
// One byte range of a remote file as fetched by a ranged download.
#include <cstdint>
#include <string>

struct FilePart {
  std::string data;          // the bytes; a text so an answer body can be moved in whole
  std::uint64_t size = 0;    // bytes in data
  std::uint64_t offset = 0;  // position of the first byte in the file
};
