/*
 * Builds file records and single values from JSON answers. Two object readers share the small
 * converters: get_file_from_object() sets the parent and accepts negative parent ids and partial
 * locks, while get_file_from_value() refuses both. The functions that take a body parse it, then
 * use one of these readers or pick one member. get_file_fields() goes another way: it maps names
 * to kinds, and store_field() checks each value until the first mismatch ends the reading.
 */
#include "api/fileparsing.h"

#include <cmath>
#include <limits>

#include "runtime/conversions.h"

namespace jsonparsing {

// Null for a non-object too, so lookups can be chained. The pointer leads into the document and
// must not outlive it.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// The value must be a string; callers check first. The explicit length keeps embedded zero bytes.
std::string text_of(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// Never fails: 1.9 gives 1, -5 gives 0, 1e30 gives the 64-bit maximum, and a quoted "12" gives 0.
std::uint64_t size_of(const rapidjson::Value& v) {
  if (v.IsUint64()) return v.GetUint64();
  if (!v.IsNumber()) return 0;
  const double d = v.GetDouble();
  // Negated so that NaN, for which d > 0 is false, also gives 0.
  if (!(d > 0)) return 0;
  // As a double the literal rounds to 2^64, the first value the cast below could not hold; such a
  // cast would be undefined.
  if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

namespace {

// The five rights of a file object.
struct file_right {
  const char* name;
  // A member pointer, so a right added to the table is picked up by both object readers.
  bool FileInfoCustom::*field;
};
const file_right kFileRights[] = {{"can_download", &FileInfoCustom::can_download},
                                  {"can_write", &FileInfoCustom::can_write},
                                  {"can_edit", &FileInfoCustom::can_edit},
                                  {"can_delete", &FileInfoCustom::can_delete},
                                  {"can_share", &FileInfoCustom::can_share}};

// Strict wants all four members with the right types. Otherwise only an empty object means no
// lock, and missing or mistyped members read as empty text or false: {"owner_id": "7"} gives a
// lock when lenient, null when strict.
std::unique_ptr<lockinfo> lock_of(const rapidjson::Value& v, bool strict) {
  if (!v.IsObject()) return nullptr;
  const rapidjson::Value* owner_id = member(v, "owner_id");
  const rapidjson::Value* owner = member(v, "owner");
  const rapidjson::Value* readable = member(v, "readable");
  const rapidjson::Value* writeable = member(v, "writeable");
  if (strict) {
    if (!owner_id || !owner_id->IsString() || !owner || !owner->IsString() || !readable ||
        !readable->IsBool() || !writeable || !writeable->IsBool())
      return nullptr;
  } else if (v.MemberCount() == 0) {
    return nullptr;
  }
  auto text = [](const rapidjson::Value* m) { return m && m->IsString() ? text_of(*m) : std::string(); };
  auto flag = [](const rapidjson::Value* m) { return m && m->IsBool() && m->GetBool(); };
  return std::make_unique<lockinfo>(text(owner_id), flag(readable), flag(writeable),
                                    shorten_lock_owner(text(owner)));
}

}  // namespace

std::string shorten_lock_owner(const std::string& owner) {
  if (owner.size() <= lock_owner_limit) return owner;
  // owner[cut] is the first byte left out. If an é (C3 A9) has its A9 there, cut steps back to the
  // C3 and both bytes go. The limit counts bytes without the dots, so the result may be three
  // bytes longer.
  std::size_t cut = lock_owner_limit;
  // Never split a character: step back over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(owner[cut]) & 0xC0) == 0x80) --cut;
  return owner.substr(0, cut) + "...";
}

QDateTime creation_from(const rapidjson::Value& v) {
  if (v.IsNumber()) {
    const double d = v.IsInt64() ? static_cast<double>(v.GetInt64()) : v.GetDouble();
    // Checked before the cast, which is undefined out of range. Within it the fraction is dropped:
    // 12.9 becomes 12 seconds.
    if (!std::isfinite(d) || std::fabs(d) > 1e14) return QDateTime();
    return ptime_to_qdatetime(epoch_seconds_to_ptime(static_cast<std::int64_t>(d)));
  }
  if (!v.IsString()) return QDateTime();
  const std::string text = text_of(v);
  QDateTime dt = ptime_to_qdatetime(parse_iso_datetime(text));
  // Second try for text the first parser does not take; if this fails too, the caller gets an
  // invalid date.
  if (!dt.isValid()) dt = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
  return dt;
}

// Numbers become "@" and their whole part, so 1700000000 and 1700000000.7 both give "@1700000000";
// strings pass unchanged. On false `text` is left alone and callers keep the record's default.
bool modification_text(const rapidjson::Value& v, std::string& text) {
  if (v.IsInt64()) {
    text = "@" + std::to_string(v.GetInt64());
    return true;
  }
  if (v.IsNumber()) {
    const double d = v.GetDouble();
    // Integers above the signed 64-bit range arrive here as well; the bound keeps the cast below
    // the limit of about 9.22e18.
    if (!std::isfinite(d) || std::fabs(d) > 1e18) return false;
    text = "@" + std::to_string(static_cast<std::int64_t>(d));
    return true;
  }
  if (v.IsString()) {
    text = text_of(v);
    return true;
  }
  return false;
}

// Never null: a value that is not an object gives a record with only its parent set.
std::unique_ptr<FileInfoCustom> get_file_from_object(const rapidjson::Value& object,
                                                     FolderInfoCustom* parent) {
  auto f = std::make_unique<FileInfoCustom>();
  f->parent = parent;
  if (!object.IsObject()) return f;
  if (const auto* v = member(object, "id"); v && v->IsInt64()) f->id = v->GetInt64();
  // A guid of another type sets a null string here, while get_file_from_value() leaves the field
  // untouched.
  if (const auto* v = member(object, "guid")) f->guid = v->IsString() ? QString::fromStdString(text_of(*v)) : QString();
  if (const auto* v = member(object, "parent_id"); v && v->IsInt64()) f->parent_id = v->GetInt64();
  if (const auto* v = member(object, "name"); v && v->IsString()) f->name = text_of(*v);
  if (const auto* v = member(object, "hash"); v && v->IsString()) f->hash = text_of(*v);
  if (const auto* v = member(object, "size")) f->size = size_of(*v);
  for (const auto& r : kFileRights)
    if (const auto* v = member(object, r.name)) (*f).*(r.field) = v->IsBool() && v->GetBool();
  if (const auto* v = member(object, "modification")) {
    std::string text;
    if (modification_text(*v, text)) f->modification.set_text(text);
  }
  if (const auto* v = member(object, "creation")) f->creation = creation_from(*v);
  // release() ends the unique_ptr's ownership, so the record's field is the only pointer left to
  // the lock.
  if (const auto* v = member(object, "lock")) f->lock = lock_of(*v, false).release();
  return f;
}

std::unique_ptr<FileInfoCustom> get_file_from_value(const rapidjson::Value& value) {
  auto f = std::make_unique<FileInfoCustom>();
  if (!value.IsObject()) return f;
  if (const auto* v = member(value, "id"); v && v->IsInt64()) f->id = v->GetInt64();
  if (const auto* v = member(value, "guid"); v && v->IsString()) f->guid = QString::fromStdString(text_of(*v));
  // A negative id such as -1 is ignored and the default stays.
  if (const auto* v = member(value, "parent_id"); v && v->IsInt64() && v->GetInt64() >= 0)
    f->parent_id = v->GetInt64();
  if (const auto* v = member(value, "name"); v && v->IsString()) f->name = text_of(*v);
  if (const auto* v = member(value, "hash"); v && v->IsString()) f->hash = text_of(*v);
  if (const auto* v = member(value, "size")) f->size = size_of(*v);
  for (const auto& r : kFileRights)
    if (const auto* v = member(value, r.name)) (*f).*(r.field) = v->IsTrue();
  if (const auto* v = member(value, "modification")) {
    std::string text;
    if (modification_text(*v, text)) f->modification.set_text(text);
  }
  // Without the type check, a null or an object would overwrite the default with an invalid date.
  if (const auto* v = member(value, "creation"); v && (v->IsNumber() || v->IsString()))
    f->creation = creation_from(*v);
  if (const auto* v = member(value, "lock")) f->lock = lock_of(*v, true).release();
  return f;
}

// Null only when the body is not a JSON object; {} gives a record of defaults.
std::unique_ptr<FileInfoCustom> get_file_infos(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return nullptr;
  return get_file_from_object(doc, nullptr);
}

// 0 stands for an unreadable body and a missing member as well as for a parent_id of 0.
std::int64_t get_parent_id(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return 0;
  const auto* v = member(doc, "parent_id");
  return v && v->IsInt64() ? v->GetInt64() : 0;
}

// nullopt means the body was no array, while [] gives an empty list. Items that are not objects
// are skipped, so positions may differ from the array's.
std::optional<std::vector<std::unique_ptr<FileInfoCustom>>> get_file_versions(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsArray()) return std::nullopt;
  std::vector<std::unique_ptr<FileInfoCustom>> out;
  for (const auto& item : doc.GetArray())
    if (item.IsObject()) out.push_back(get_file_from_value(item));
  return out;
}

std::string get_object_path(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return {};
  const auto* v = member(doc, "object");
  return v && v->IsString() ? text_of(*v) : std::string();
}

// Writes to `out` only after the type check, so false leaves it unchanged. The kinds differ in
// range: 3000000000 fails as int32 but fits uint32, and -1 fails as id.
bool store_field(const rapidjson::Value& v, const std::string& name, fieldkind kind,
                 genericcontainer<std::string>& out) {
  switch (kind) {
    case fieldkind::text:
      if (!v.IsString()) return false;
      out.set(name, text_of(v));
      return true;
    case fieldkind::boolean:
      if (!v.IsBool()) return false;
      out.set(name, v.GetBool());
      return true;
    case fieldkind::int32:
      if (!v.IsInt()) return false;
      out.set(name, static_cast<std::int32_t>(v.GetInt()));
      return true;
    case fieldkind::uint32:
      if (!v.IsUint()) return false;
      out.set(name, static_cast<std::uint32_t>(v.GetUint()));
      return true;
    case fieldkind::id:
      if (!v.IsUint64()) return false;
      out.set(name, static_cast<std::uint64_t>(v.GetUint64()));
      return true;
    case fieldkind::list:
      return false;
  }
  return false;
}

bool read_requested_file_fields(const rapidjson::Value& object, const requested_fields& fields,
                                genericcontainer<std::string>& out) {
  if (!object.IsObject()) return false;
  for (const auto& [name, kind] : fields) {
    const auto* v = member(object, name.c_str());
    // Fields stored before the failing one remain in `out`, so after false its content is partial.
    if (!v || !store_field(*v, name, kind, out)) return false;
  }
  return true;
}

bool get_file_fields(const std::string& body, const std::list<std::string>& names,
                     genericcontainer<std::string>& out) {
  // Names are settled before the body is parsed: one outside these three, such as "size", gives
  // false with `out` untouched.
  requested_fields fields;
  for (const auto& n : names) {
    if (n == "name")
      fields.emplace_back(n, fieldkind::text);
    else if (n == "id" || n == "parent_id")
      fields.emplace_back(n, fieldkind::id);
    else
      return false;
  }
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) return false;
  return read_requested_file_fields(doc, fields, out);
}

}  // namespace jsonparsing
