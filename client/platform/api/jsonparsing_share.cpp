/*
 * Reads the answers of the sharing calls into link and user records. The small helpers at the top
 * turn one JSON value into one field and give an empty text or 0 for a wrong type, so the readers
 * only have to decide what a missing member means. get_share_link also sorts the shared items into
 * files and folder groups, and get_found_users derives a key for each user from the id text.
 */
#include "api/jsonparsing_share.h"

#include <rapidjson/document.h>

#include <QHash>

#include <map>

namespace jsonparsing {

namespace {

QString text_of(const rapidjson::Value& v) {
  return v.IsString() ? QString::fromUtf8(v.GetString(), static_cast<int>(v.GetStringLength())) : QString();
}

// Null means that the member is missing or that object is no object; a member whose value is JSON
// null still gives a pointer.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// Ids are read whole: a value that is not a non-negative integer gives 0.
std::uint64_t id_of(const rapidjson::Value& v) { return v.IsUint64() ? v.GetUint64() : 0; }

// Sizes may come as fractions and are cut, so 1024.7 gives 1024; negative numbers give 0.
std::uint64_t size_of(const rapidjson::Value& v) {
  if (v.IsUint64()) return v.GetUint64();
  if (v.IsNumber() && v.GetDouble() > 0) return static_cast<std::uint64_t>(v.GetDouble());
  return 0;
}

int int_of(const rapidjson::Value& v) { return v.IsInt() ? v.GetInt() : 0; }

bool parse_object(const std::string& body, rapidjson::Document& doc) {
  doc.Parse(body.data(), body.size());
  return !doc.HasParseError() && doc.IsObject();
}

}  // namespace

QDateTime read_iso_date(const std::string& text) {
  return QDateTime::fromString(QString::fromUtf8(text.data(), static_cast<int>(text.size())), Qt::ISODate);
}

void get_share_link(const std::string& body, ShareLinkEmail& link) {
  rapidjson::Document doc;
  if (!parse_object(body, doc)) return;
  if (const auto* v = member(doc, "name")) link.name = text_of(*v);
  if (const auto* v = member(doc, "id")) link.id = static_cast<std::int64_t>(id_of(*v));
  if (const auto* v = member(doc, "key")) link.key = text_of(*v);
  if (const auto* v = member(doc, "flags")) {
    // A negative number keeps its bit pattern: -1 becomes 4294967295.
    link.flags = v->IsUint() ? v->GetUint() : v->IsInt() ? static_cast<std::uint32_t>(v->GetInt()) : 0;
  }
  if (const auto* v = member(doc, "expiration_date")) link.expirationDate = QDateTime::fromString(text_of(*v), Qt::ISODate);

  const rapidjson::Value* roots = member(doc, "roots");
  if (!roots || !roots->IsArray()) return;
  std::vector<ShareLinkEmail::Item> files;
  std::map<QString, ShareLinkEmail::FolderGroup> groups;  // QString orders by code unit
  for (const auto& element : roots->GetArray()) {
    if (!element.IsObject()) continue;
    ShareLinkEmail::Item item;
    if (const auto* v = member(element, "id")) item.id = id_of(*v);
    if (const auto* v = member(element, "size")) item.size = size_of(*v);
    if (const auto* v = member(element, "version")) item.version = int_of(*v);
    if (const auto* v = member(element, "name")) item.name = text_of(*v);
    const rapidjson::Value* type = member(element, "entity_type");
    // Only types 1 (file) and 0 (put into a folder group) are used; an item with another type or
    // none is dropped.
    if (!type || !type->IsInt()) continue;
    if (type->GetInt() == 1) {
      files.push_back(std::move(item));
    } else if (type->GetInt() == 0) {
      // The text before the first slash names the group: "docs/a" and "docs/b" both go to "docs",
      // and a name without a slash is its own group.
      const QString group_name = item.name.section(QLatin1Char('/'), 0, 0);
      auto found = groups.find(group_name);
      if (found == groups.end()) {
        // The group takes the id of its first item, and its size grows with each further one:
        // items of 10 and 5 give 15. Id and size are copied before the item is moved away.
        ShareLinkEmail::FolderGroup group;
        group.id = item.id;
        group.size = item.size;
        group.name = group_name;
        group.items.push_back(std::move(item));
        groups.emplace(group_name, std::move(group));
      } else {
        found->second.size += item.size;
        found->second.items.push_back(std::move(item));
      }
    }
  }
  if (files.empty() && groups.empty()) return;
  link.rootItems = std::move(files);
  // The groups are appended one by one, so those of an earlier answer have to go first.
  link.rootGroups.clear();
  for (auto& entry : groups) link.rootGroups.push_back(std::move(entry.second));
}

bool get_upload_link(const std::string& body, UploadLink& link) {
  rapidjson::Document doc;
  if (!parse_object(body, doc)) return false;
  const auto* id = member(doc, "id");
  if (!id) return false;
  link.id = static_cast<std::int64_t>(id_of(*id));
  const auto* key = member(doc, "key");
  if (!key) return false;
  link.key = text_of(*key);
  return true;
}

std::vector<found_user> get_found_users(const std::string& body) {
  std::vector<found_user> out;
  rapidjson::Document doc;
  if (!parse_object(body, doc)) return out;
  const auto* objects = member(doc, "objects");
  if (!objects || !objects->IsArray()) return out;
  for (const auto& element : objects->GetArray()) {
    if (!element.IsObject()) continue;
    found_user user;
    const rapidjson::Value* id = member(element, "id");
    const QString id_text = id ? text_of(*id) : QString();
    if (id_text.contains(QLatin1String("externe_"))) {
      // Such an id has no number to use, so a hash of the whole text serves as key. The explicit
      // seed 0 keeps it independent of the random seed Qt picks per process.
      user.key = static_cast<qint64>(qHash(id_text, 0));
    } else {
      bool numeric = false;
      const qint64 number = id_text.toLongLong(&numeric);
      // Text that is no number gives key 0, and numeric_id tells it apart from a real "0".
      user.key = numeric ? number : 0;
      user.numeric_id = numeric;
    }
    // All four names are inserted, with an empty text for a missing one, so a user's map has the
    // same keys whatever the answer left out.
    for (const char* name : {"firstname", "lastname", "phone", "email"}) {
      const rapidjson::Value* v = member(element, name);
      user.values.insert(QString::fromLatin1(name), v ? text_of(*v) : QString());
    }
    out.push_back(std::move(user));
  }
  return out;
}

}  // namespace jsonparsing
