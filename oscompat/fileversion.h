#pragma once
// Stands in for a library's file version resource (GetFileVersionInfoSize, GetFileVersionInfo,
// VerQueryValue of the root block): the fixed version block, kept in an ELF section of its own
// that the build stamps, read from the file without loading it.
#include <cstdint>
#include <string>

namespace oscompat {

// The fixed version block, as the platform lays it out: thirteen little-endian 32-bit words.
struct fixed_file_info {
  std::uint32_t signature;
  std::uint32_t struc_version;
  std::uint32_t file_version_ms;
  std::uint32_t file_version_ls;
  std::uint32_t product_version_ms;
  std::uint32_t product_version_ls;
  std::uint32_t file_flags_mask;
  std::uint32_t file_flags;
  std::uint32_t file_os;
  std::uint32_t file_type;
  std::uint32_t file_subtype;
  std::uint32_t file_date_ms;
  std::uint32_t file_date_ls;
};
static_assert(sizeof(fixed_file_info) == 52, "thirteen words");

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
// The section's name in the library.
inline constexpr const char* kFileVersionSection = ".file_version";

enum class file_version_read {
  ok,
  no_version,  // no such file, not an ELF file of this machine's kind, or no version section
  unreadable,  // the section is there but cannot be read
  no_block,    // the section is shorter than the block
};

// The block of the file at `path`; the signature is left for the caller to check.
file_version_read read_file_version(const std::string& path, fixed_file_info* info);

// Where the section lies in the file (the build and tests stamp it there); false when none.
bool file_version_section(const std::string& path, std::uint64_t* offset, std::uint64_t* size);

}  // namespace oscompat
