/*
 * Locates one named section in a 64-bit little-endian ELF file and decodes the 52 bytes at its
 * start into the version block. Both public functions open the file, pass the descriptor to
 * find_section for the section's offset and size, and leave the closing to fd_holder. The block is
 * then fetched with read_at, which takes explicit positions, so no step depends on where an
 * earlier one left the file offset.
 */
#include "oscompat/fileversion.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace oscompat {
namespace {

class fd_holder {
 public:
  explicit fd_holder(int fd) : fd_(fd) {}
  ~fd_holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  fd_holder(const fd_holder&) = delete;
  fd_holder& operator=(const fd_holder&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Delivers exactly `size` bytes or fails. pread may return less than asked, so the loop continues
// from where it stopped; end of file (0) before the last byte is a failure.
bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<char*>(out);
  while (size) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The section's place, found through the section headers and their name table.
bool find_section(int fd, std::uint64_t* offset, std::uint64_t* size) {
  Elf64_Ehdr eh;
  if (!read_at(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff == 0) {
    return false;
  }
  Elf64_Shdr first;
  if (!read_at(fd, &first, sizeof first, eh.e_shoff)) return false;
  // Large counts live in the first header.
  const std::uint64_t count = eh.e_shnum ? eh.e_shnum : first.sh_size;
  // The 16-bit index field has the same escape as the count: SHN_XINDEX means that the real index
  // is in sh_link of header 0.
  const std::uint64_t names_index = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
  // Bounds the allocation below whatever the file claims: 65536 headers of 64 bytes are 4 MiB.
  if (count == 0 || count > 65536 || names_index >= count) return false;
  std::vector<Elf64_Shdr> headers(count);
  if (!read_at(fd, headers.data(), count * sizeof(Elf64_Shdr), eh.e_shoff)) return false;
  const Elf64_Shdr& names = headers[names_index];
  if (names.sh_size == 0 || names.sh_size > (16u << 20)) return false;
  // The extra zero byte ends a last name that lacks its terminator, so strlen below stops inside
  // the table.
  std::vector<char> table(names.sh_size + 1, 0);
  if (!read_at(fd, table.data(), names.sh_size, names.sh_offset)) return false;
  const std::size_t wanted = std::strlen(kFileVersionSection);
  for (const Elf64_Shdr& h : headers) {
    // A SHT_NOBITS section occupies no bytes in the file, so its offset leads to nothing readable.
    if (h.sh_name >= names.sh_size || h.sh_type == SHT_NOBITS) continue;
    const char* name = table.data() + h.sh_name;
    if (std::strlen(name) == wanted && std::memcmp(name, kFileVersionSection, wanted) == 0) {
      *offset = h.sh_offset;
      *size = h.sh_size;
      return true;
    }
  }
  return false;
}

}  // namespace

bool file_version_section(const std::string& path, std::uint64_t* offset, std::uint64_t* size) {
  fd_holder fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && find_section(fd.get(), offset, size);
}

file_version_read read_file_version(const std::string& path, fixed_file_info* info) {
  fd_holder fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::uint64_t offset = 0, size = 0;
  if (fd.get() < 0 || !find_section(fd.get(), &offset, &size)) return file_version_read::no_version;
  if (size < sizeof(fixed_file_info)) return file_version_read::no_block;
  unsigned char bytes[sizeof(fixed_file_info)];
  if (!read_at(fd.get(), bytes, sizeof bytes, offset)) return file_version_read::unreadable;
  std::uint32_t words[13];
  for (int i = 0; i < 13; ++i) {
    const unsigned char* b = bytes + 4 * i;
    // Assembled from bytes, so the host's byte order doesn't matter: BD 04 EF FE gives 0xFEEF04BD.
    // The top byte is widened to unsigned first because shifting a value of 0x80 or more by 24
    // would overflow an int.
    words[i] = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::memcpy(info, words, sizeof words);
  return file_version_read::ok;
}

}  // namespace oscompat
