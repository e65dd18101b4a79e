#pragma once
// Readers of the platform's file object: the document reader (single-file answers and the
// files of folder listings) and the value reader (version lists and file-state answers), and
// the readers of the file calls' answers.
#include <rapidjson/document.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/fileinfo.h"
#include "runtime/genericcontainer.h"

// Kinds of the fields that the field calls can ask for (numbered as the JSON member checks).
enum class fieldkind { text = 0, boolean = 2, int32 = 3, uint32 = 5, id = 7, list = 9 };
using requested_fields = std::vector<std::pair<std::string, fieldkind>>;

namespace jsonparsing {

// Lock owners longer than this many bytes are cut (on a character boundary) and end with "...".
constexpr std::size_t lock_owner_limit = 28;
std::string shorten_lock_owner(const std::string& owner);

std::unique_ptr<FileInfoCustom> get_file_from_object(const rapidjson::Value& object,
                                                     FolderInfoCustom* parent);
std::unique_ptr<FileInfoCustom> get_file_from_value(const rapidjson::Value& value);

// The file of a single-file answer; null when the body is not a JSON object.
std::unique_ptr<FileInfoCustom> get_file_infos(const std::string& body);
// The answer's "parent_id"; 0 when missing or not a 64-bit integer.
std::int64_t get_parent_id(const std::string& body);
// The versions of a version-list answer; none when the body is not an array.
std::optional<std::vector<std::unique_ptr<FileInfoCustom>>> get_file_versions(const std::string& body);
// The answer's "object" text; empty when missing.
std::string get_object_path(const std::string& body);

// Reads the file fields asked for by name ("name", "id", "parent_id") into `out`; false when a
// name is unknown, the body is not a JSON object or a field is missing or of another type
// (what was stored before stays).
bool get_file_fields(const std::string& body, const std::list<std::string>& names,
                     genericcontainer<std::string>& out);
// Stores each field of the object under its name; ids as std::uint64_t, uint32 as
// std::uint32_t, int32 as std::int32_t, texts as std::string, bools as bool.
bool read_requested_file_fields(const rapidjson::Value& object, const requested_fields& fields,
                                genericcontainer<std::string>& out);

// Shared by the file and folder readers.
// The member of an object; null when absent or when the value is no object.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name);
// The text of a string value.
std::string text_of(const rapidjson::Value& value);
// A byte count: exact for integers, truncated for other numbers, 0 below zero or for no number.
std::uint64_t size_of(const rapidjson::Value& value);
// A date member: a number is seconds since 1970 in UTC, a text an ISO date.
QDateTime creation_from(const rapidjson::Value& value);
// A modification member: a number N gives the text "@N", a string its text.
bool modification_text(const rapidjson::Value& value, std::string& text);
// The value of a field of the given kind; false when it has another JSON type.
bool store_field(const rapidjson::Value& value, const std::string& name, fieldkind kind,
                 genericcontainer<std::string>& out);

}  // namespace jsonparsing
