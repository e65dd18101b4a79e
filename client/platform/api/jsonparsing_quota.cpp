#include "api/jsonparsing_quota.h"

#include <rapidjson/document.h>

#include "runtime/filehelpers.h"

namespace jsonparsing {

namespace {

std::optional<std::uint64_t> quota_of(const rapidjson::Value& part) {
  const auto& q = part["quota"];
  return q.IsNull() ? std::nullopt : std::optional<std::uint64_t>(q.GetUint64());
}

}  // namespace

std::optional<quotainfo> get_quota(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  static const char* const top_names[] = {"platform", "user"};
  static const int top_codes[] = {json_object, json_object};
  static const char* const part_names[] = {"quota", "used"};
  static const int part_codes[] = {json_uint64_or_null, json_uint64};
  if (!json_members_have_types(doc, top_names, top_codes, 2) ||
      !json_members_have_types(doc["platform"], part_names, part_codes, 2) ||
      !json_members_have_types(doc["user"], part_names, part_codes, 2))
    return std::nullopt;

  quotainfo out;
  out.platform_used = doc["platform"]["used"].GetUint64();
  out.platform_quota = quota_of(doc["platform"]);
  out.user_used = doc["user"]["used"].GetUint64();
  out.user_quota = quota_of(doc["user"]);

  auto folder = doc.FindMember("folder");
  if (folder == doc.MemberEnd()) return out;
  // Folder ids are 64-bit like every other id.
  static const char* const folder_names[] = {"quota", "used", "folder"};
  static const int folder_codes[] = {json_uint64_or_null, json_uint64, json_uint64_or_null};
  if (!json_members_have_types(folder->value, folder_names, folder_codes, 3)) return std::nullopt;
  out.folder_used = folder->value["used"].GetUint64();
  out.folder_quota = quota_of(folder->value);
  const auto& id = folder->value["folder"];
  if (!id.IsNull()) out.folder_id = id.GetUint64();
  return out;
}

}  // namespace jsonparsing
