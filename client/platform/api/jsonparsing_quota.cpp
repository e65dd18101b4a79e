/*
 * Reads the quota answer and the list of root folders. get_quota checks the types of all members
 * it needs before it reads the values, so its accessors cannot meet a missing member or a wrong
 * type. get_roots checks as it goes: it fills in each root after adding it to the caller's list
 * and empties that list when a required member is missing.
 */
#include "api/jsonparsing_quota.h"

#include <rapidjson/document.h>

#include "api/folderparsing.h"
#include "runtime/applogger.h"
#include "runtime/filehelpers.h"

namespace jsonparsing {

namespace {

// Needs a part whose members were checked before, since operator[] and GetUint64 assert on a
// missing member or another type. A null quota gives none, which stays distinct from a quota of 0.
std::optional<std::uint64_t> quota_of(const rapidjson::Value& part) {
  const auto& q = part["quota"];
  return q.IsNull() ? std::nullopt : std::optional<std::uint64_t>(q.GetUint64());
}

// Takes a number or digit text: 42, 42.9 and "42" all give 42. Negative numbers and other kinds of
// value give 0.
std::uint64_t unsigned_of(const rapidjson::Value& v) {
  if (v.IsUint64()) return v.GetUint64();
  if (v.IsNumber() && v.GetDouble() > 0) return static_cast<std::uint64_t>(v.GetDouble());
  if (v.IsString()) {
    const std::string text(v.GetString(), v.GetStringLength());
    // The digit test comes first because stoull would also accept a sign, leading blanks or
    // trailing text. The largest 64-bit value has 20 digits; a greater 20-digit number makes
    // stoull throw, which gives 0.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 20) {
      try {
        return std::stoull(text);
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  return 0;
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
  // The order counts: doc["platform"] and doc["user"] are reached only once the first call has
  // accepted both members.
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
  // Without "folder" the folder fields stay as quotainfo made them; one that is present but
  // malformed voids the other figures too.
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

bool get_roots(const std::string& body, std::list<std::shared_ptr<FolderInfoCustom>>& roots) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsArray()) return true;
  static const rapidjson::Value none(rapidjson::kObjectType);
  for (const auto& element : doc.GetArray()) {
    // An element that is no object is read as an empty one, so it fails below for want of a
    // "type".
    const rapidjson::Value& object = element.IsObject() ? element : none;
    auto root = std::make_shared<FolderInfoCustom>();
    roots.push_back(root);
    auto type = object.FindMember("type");
    if (type == object.MemberEnd()) {
      roots.clear();
      return false;
    }
    // A type that is not text, or is an unlisted word, keeps the root with the id it was made
    // with.
    const std::string kind = type->value.IsString() ? type->value.GetString() : std::string();
    if (kind == "private") {
      auto id = object.FindMember("id");
      if (id == object.MemberEnd()) {
        roots.clear();
        return false;
      }
      root->id = static_cast<std::int64_t>(unsigned_of(id->value));
    } else if (kind == "company") {
      root->id = -3;
    } else if (kind == "shared") {
      root->id = -2;
    }
    auto name = object.FindMember("name");
    if (name != object.MemberEnd() && name->value.IsString())
      root->name.assign(name->value.GetString(), name->value.GetStringLength());

    auto content = object.FindMember("content");
    if (content == object.MemberEnd() || !content->value.IsObject()) continue;
    auto folders = content->value.FindMember("folders");
    if (folders == content->value.MemberEnd() || !folders->value.IsArray()) continue;
    for (const auto& item : folders->value.GetArray()) {
      if (!item.IsObject()) {
        log_warning("[JSON] Impossible de parser un dossier enfant, ignor\xC3\xA9");
        continue;
      }
      std::unique_ptr<FolderInfoCustom> folder = get_folder_from_object(item, nullptr);
      // Has to follow the choice of the root's id above, so that children of the shared space, for
      // example, get -2.
      folder->parent_id = root->id;
      root->folders.push_back(folder.release());
    }
  }
  return true;
}

}  // namespace jsonparsing
