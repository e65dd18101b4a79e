#pragma once
// Read-only questions about local files and folders and the path arithmetic of the sync
// code. Paths are UTF-8 byte strings; a boost::filesystem::path overload exists where a
// caller already holds one. On Linux the generic and the native forms are both
// "/"-separated, and "\" is an ordinary character of a name.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace genericfilesystem {

using bpath = boost::filesystem::path;

// Each query first clears *error (when given) and sets it when it fails.
bool exists(const std::string& path, bool* error = nullptr);
bool exists(const bpath& path, bool* error = nullptr);
inline bool exists(const char* path, bool* error = nullptr) { return exists(std::string(path), error); }

// True when the entry exists and its parent lists a name equal to it byte for byte.
bool exists_exact_case(const std::string& path, bool* error = nullptr);
bool exists_exact_case(const bpath& path, bool* error = nullptr);
inline bool exists_exact_case(const char* path, bool* error = nullptr) {
  return exists_exact_case(std::string(path), error);
}

bool is_directory(const std::string& path, bool* error = nullptr);
bool is_directory(const bpath& path, bool* error = nullptr);
inline bool is_directory(const char* path, bool* error = nullptr) { return is_directory(std::string(path), error); }

// A missing path is simply not a regular file: no error.
bool is_regular_file(const std::string& path, bool* error = nullptr);
bool is_regular_file(const bpath& path, bool* error = nullptr);
inline bool is_regular_file(const char* path, bool* error = nullptr) {
  return is_regular_file(std::string(path), error);
}

// A folder without entries or a file of size 0.
bool is_empty(const std::string& path, bool* error = nullptr);
bool is_empty(const bpath& path, bool* error = nullptr);
inline bool is_empty(const char* path, bool* error = nullptr) { return is_empty(std::string(path), error); }

std::uint64_t file_size(const std::string& path, bool* error = nullptr);
std::uint64_t file_size(const bpath& path, bool* error = nullptr);
inline std::uint64_t file_size(const char* path, bool* error = nullptr) { return file_size(std::string(path), error); }

// Sum of the sizes of the regular files below the folder; 0 and *error on the first error.
std::uint64_t folder_size(const std::string& path, bool* error = nullptr);
std::uint64_t folder_size(const bpath& path, bool* error = nullptr);
inline std::uint64_t folder_size(const char* path, bool* error = nullptr) {
  return folder_size(std::string(path), error);
}

// Bytes available to the user on the path's file system; false (out unchanged) on failure.
bool free_space(const std::string& path, std::uint64_t& out);

// UTC points in time; not-a-date-time when missing or unreadable.
boost::posix_time::ptime creation_time(const std::string& path);
boost::posix_time::ptime creation_time(const bpath& path);
inline boost::posix_time::ptime creation_time(const char* path) { return creation_time(std::string(path)); }
boost::posix_time::ptime last_write_time(const std::string& path);
boost::posix_time::ptime last_write_time(const bpath& path);
inline boost::posix_time::ptime last_write_time(const char* path) { return last_write_time(std::string(path)); }

// A regular file's size and modification date (to the nanosecond), through links: two equal
// stamps taken apart say the file was not written in between. `file` is false when the path
// is missing or no regular file.
struct file_stamp {
  bool file = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const file_stamp& o) const { return file == o.file && size == o.size && mtime_ns == o.mtime_ns; }
  bool operator!=(const file_stamp& o) const { return !(*this == o); }
};
file_stamp stamp(const std::string& path);

// True when the path, or a folder between it and `top` (top excluded unless it is the
// path), has a name beginning with ".".
bool is_hidden(const std::string& path, const std::string& top);

// Appends the entries of the folder (the folder's content after the folder itself when
// recursive). A folder that can't be read gives what was found so far. Links to folders
// are listed but not entered.
void list_folder(const std::string& folder, std::vector<std::string>& out, bool recursive);

std::string parent_path(const std::string& path);
std::string parent_path(const bpath& path);
inline std::string parent_path(const char* path) { return parent_path(std::string(path)); }
std::string filename(const std::string& path);
std::string filename(const bpath& path);
inline std::string filename(const char* path) { return filename(std::string(path)); }
// The last element's extension with its dot; empty when there is none.
std::string extension(const std::string& path);
std::string extension(const bpath& path);
inline std::string extension(const char* path) { return extension(std::string(path)); }

std::string normalise(const std::string& path);
std::string to_native(const std::string& path);

// The path's elements after as many leading elements as the base has ("." elements not
// counted), joined with the native separator.
std::string relative_path(const std::string& base, const std::string& path);

namespace detail {
// A path whose elements are separated by single "/" and that does not end with one.
bool plain_shape(const std::string& path);
}  // namespace detail

// True for the file-system root.
bool is_dadaz_root(const std::string& path);

// Whether `path` lies below `folder`; `when_equal` is the answer for the folder itself. Compared
// as text, without copies: one trailing "/" on either names the same folder, and an empty
// folder is the root, as "/" is. The generic form of a path is the path itself here, so
// nothing is normalised first.
bool is_inside(std::string_view folder, std::string_view path, bool when_equal);

}  // namespace genericfilesystem

// QFileInfo's isFile; *error is only cleared.
bool is_file_qt(const std::string& path, bool* error = nullptr);

// The path's elements in order ("/" for the root).
std::vector<std::string> split_path(const boost::filesystem::path& path);

// Native form; Linux takes long paths as they are, so no prefix is added.
std::string long_path_prefix(const std::string& path);

// The program's private temporary folder (created when missing), followed by "/".
std::string temp_folder_path();
// The user's data folder under which the program keeps its own folder; empty on failure.
std::string local_appdata_path();
// The folder that holds the shortcuts to the sync folders (created when missing); empty
// on failure.
std::string known_links_folder();

// 100-ns intervals since 1601-01-01 UTC; 0 for not-a-date-time.
std::int64_t ptime_to_filetime(const boost::posix_time::ptime& t);
