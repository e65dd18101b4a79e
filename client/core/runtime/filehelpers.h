#pragma once
// Whole-file and data helpers: MD5 checksums, whole-file reading and writing, ".cvarch"
// compressed copies, Base64, protected secrets and JSON member checks.
// Failures are reported by the results (empty text, false); nothing raises.
#include <QString>

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

// Type codes of json_members_have_types.
enum json_member_type : int {
  json_string = 0,
  json_string_or_null = 1,
  json_bool = 2,
  json_int32 = 3,
  json_int32_or_null = 4,
  json_uint32 = 5,
  json_uint32_or_null = 6,
  json_uint64 = 7,
  json_uint64_or_null = 8,
  json_array = 9,
  json_object = 10,
  json_any = 11,  // any other code: only presence is checked
};

// Sources above this size are not compressed.
inline constexpr qint64 kMaxCompressedSource = 0x3FFFFFFF;

// The MD5 digest (RFC 1321) of the bytes as 32 lower-case hexadecimal digits.
std::string md5_hex(const void* bytes, std::size_t count);
// The MD5 of a file's contents, streamed in 512 KiB chunks; the empty text when the file is
// missing (nothing logged) or can't be read (logged): the empty text means no checksum.
std::string md5_file_hex(const std::string& path);
// The same with SHA-256.
std::string sha256_file_hex(const std::string& path);

// The whole contents of a file, opened without sharing; the empty text on failure (logged).
std::string read_whole_file(const std::string& path);
// Replaces the file with the bytes, opened without sharing; false on failure (logged).
bool write_whole_file(const std::string& path, const std::string& bytes);

// The whole contents of a file read through Qt (Qt resources too); empty when it can't be opened.
std::string read_text_file(const QString& path);

// Writes path + ".cvarch": a 4-byte big-endian length then the zlib stream of the source.
// An empty source gives an empty file. False for sources above kMaxCompressedSource, for a
// source or target that can't be opened, and when the copy could not be written whole.
bool compress_file(const QString& path);
// compress_file for every entry of the folder; the first failure (a sub-folder counts as one)
// ends the walk with false.
bool compress_folder_files(const QString& folder);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(const void* bytes, std::size_t count);
inline std::string base64_encode(const std::string& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}
// Decodes up to the end, the first "=" or the first character outside the alphabet; a trailing
// partial group gives its complete bytes.
std::string base64_decode(const std::string& text);

// Protects `plain` for the current user and returns it as Base64 text in `out`.
// On failure `out` is untouched and the result is false.
bool dpapi_protect_base64(const std::string& plain, std::string& out);
// The reverse of dpapi_protect_base64; on failure `out` is untouched.
bool dpapi_unprotect_base64(const std::string& text, std::string& out);

// Parses `json` with the default flags and checks the members of the parsed object.
bool parse_json_checked(const std::string& json, const char* const names[], const int codes[],
                        std::size_t count);
// True when `value` is an object holding every names[i] with a value matching codes[i].
bool json_members_have_types(const rapidjson::Value& value, const char* const names[],
                             const int codes[], std::size_t count);

// Appends `suffix` unless `text` already ends with it.
void append_suffix(std::string& text, const std::string& suffix);
