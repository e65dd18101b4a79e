#pragma once
// Stands in for the creation time of GetFileTime/SetFileTime: the birth time through statx,
// or the creation time the program set, kept in the extended attribute below.
#include <cstdint>
#include <string>

namespace oscompat {

// Extended attribute holding a creation time set by the program: decimal FILETIME ticks
// (100 ns since 1601-01-01 UTC).
inline constexpr const char* kCreationTimeAttr = "user.queltdadaz.crtime";

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kFiletimeEpochOffset = 116444736000000000LL;

// The creation time of the entry as FILETIME ticks: the
// attribute when it is set, else the file system's birth time. False when the entry can't
// be read or the file system keeps no birth time; errno tells why.
bool get_creation_filetime(const std::string& path, std::int64_t& ticks);

// Records a creation time in the attribute. False (errno set) when the file system refuses.
bool set_creation_filetime(const std::string& path, std::int64_t ticks);

}  // namespace oscompat
