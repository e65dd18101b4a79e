/*
 * Reads a JSON array of locks into file records in which the id and the lock are filled in. An
 * element is checked completely before a record is made for it, so no half-filled record reaches
 * the list.
 */
#include "api/jsonparsing_locks.h"

#include <rapidjson/document.h>

namespace jsonparsing {

std::vector<std::unique_ptr<FileInfoCustom>> get_lock_files(const std::string& body) {
  std::vector<std::unique_ptr<FileInfoCustom>> out;
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsArray()) return out;
  for (const auto& e : doc.GetArray()) {
    if (!e.IsObject()) continue;
    auto file = e.FindMember("file");
    auto owner_id = e.FindMember("owner_id");
    auto owner = e.FindMember("owner");
    auto readable = e.FindMember("readable");
    auto writeable = e.FindMember("writeable");
    // An end iterator has no value to look at, so each member is compared with end before its type
    // is tested. IsInt64 also turns away ids beyond the signed range.
    const auto end = e.MemberEnd();
    // File ids are 64-bit like every other id.
    if (file == end || !file->value.IsInt64() || owner_id == end || !owner_id->value.IsString() ||
        readable == end || !readable->value.IsBool() || writeable == end || !writeable->value.IsBool() ||
        owner == end || !owner->value.IsString())
      continue;
    auto record = std::make_unique<FileInfoCustom>();
    record->id = file->value.GetInt64();
    record->lock = new lockinfo(std::string(owner_id->value.GetString(), owner_id->value.GetStringLength()),
                                readable->value.GetBool(), writeable->value.GetBool(),
                                std::string(owner->value.GetString(), owner->value.GetStringLength()));
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace jsonparsing
