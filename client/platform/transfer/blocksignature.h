#pragma once
// The platform's signatures of remote sub-blocks, as the rolling search looks them up: a
// hash map from the 32-bit XOR signature of a sub-block's first 32 bytes to the sub-blocks
// that have it, in answer order.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct BlockSignature {
  std::string md5;            // MD5 text of the whole sub-block
  std::uint64_t position = 0; // offset of the match in the local file, once found
  bool found = false;
  std::uint32_t index = 0;    // sub-block number: block number x 16 + place in the block
};

struct SignatureTable : std::unordered_map<std::uint32_t, std::vector<BlockSignature>> {
  SignatureTable() { max_load_factor(1.0f); }
  // The sub-blocks the platform gave signature 0, which the search can never find. They
  // stay out of the map; a download that reuses an older copy still has to fetch them.
  std::vector<BlockSignature> unsigned_blocks;
};
