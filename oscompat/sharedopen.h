#pragma once
// Stands in for CreateFileW's share modes: a process-wide table keyed by device and inode
// applies the Windows sharing rules to the program's own opens, and flock carries them to
// the program's other processes (an open that shares nothing holds LOCK_EX, any other open
// LOCK_SH).
#include <cerrno>
#include <cstdint>
#include <string>

namespace oscompat {

// Access and share bits, as the Windows GENERIC_READ/GENERIC_WRITE/DELETE and FILE_SHARE_*.
enum : unsigned { kAccessRead = 1, kAccessWrite = 2, kAccessDelete = 4 };
enum : unsigned { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

enum class disposition { open_existing, open_always, create_new, create_always };

// errno value reported for a sharing violation (mapped to Windows error 32 where a caller
// switches on it).
inline constexpr int kSharingViolation = EBUSY;

// Opens `path` (no O_TRUNC before the sharing check, so a refused create-always open never
// empties a file that is in use). Files created get mode 0600. Folders are refused unless
// allow_directory is set. Returns a descriptor, or -1 with errno set (kSharingViolation on
// a sharing conflict).
int open_shared(const std::string& path, unsigned access, unsigned share, disposition disp,
                bool allow_directory = false);

// Closes a descriptor from open_shared and drops its entry; returns 0 or -1 with errno.
int close_shared(int fd);

// Whether a new open of `path` asking `access` and sharing everything would be granted by the
// program's current opens (for instance kAccessDelete before a rename or a deletion). A
// missing file is never in use.
bool share_allows(const std::string& path, unsigned access);

}  // namespace oscompat
