#pragma once
// Readers of the platform's hash answers: the block MD5 list of a file and, per requested
// block, the MD5 texts or the signatures of its sub-blocks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/blocksignature.h"

namespace jsonparsing {

// {"hashes": ["<md5>", ...]}; entries that are not texts are skipped. None when the body
// is not such an object.
std::optional<std::vector<std::string>> get_md5_hashes(const std::string& body);

// {"hashes": [[{"xor": u32, "md5": text}, ...], ...]} with `blocks` elements: the MD5 texts
// of each block's sub-blocks.
std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(const std::string& body,
                                                                            std::size_t blocks);

// The same answer for the block numbers `blocks`, as a signature table.
std::optional<SignatureTable> get_xor_and_md5_sigs(const std::string& body,
                                                   const std::vector<std::uint32_t>& blocks);

}  // namespace jsonparsing
