#pragma once
// Block routes of the test double, answered from each file's current version: the block
// MD5 list and the sub-block signatures (GET and POST "/api/hash/{id}"), and the file's
// download address with byte ranges (GET, one range raw and several as
// multipart/byteranges) and as HEAD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakeplatform {

class server;

void add_block_routes(server& srv);

// The 32-bit signature of a sub-block as the platform gives it: the XOR of the eight
// big-endian words of its first 32 bytes (a shorter tail is read as if padded with zeros).
std::uint32_t sub_block_signature(const char* bytes, std::size_t count);

// Lower-case hexadecimal MD5 of the bytes.
std::string md5_text(const char* bytes, std::size_t count);

// The MD5 texts of the content's 1 MiB blocks, in order.
std::vector<std::string> block_md5s(const std::string& content);

// Boundary of the multipart answers of the download route.
constexpr const char* byteranges_boundary = "9c1e2b7f40a3d5e8";

}  // namespace fakeplatform
