/*
 * Turns the JSON of folder answers into FolderInfoCustom trees or into named fields. A single
 * object is read recursively with its nested folders and files, while an array of top-level
 * folders is spread over a made-up root and two spaces according to each folder's flag bits.
 * Parents hold raw pointers to their children, so every child is released from its unique_ptr at
 * the moment it is put into a parent's list. The field readers work separately: names are first
 * matched to kinds, then the same list of fields is read at each level.
 */
#include "api/folderparsing.h"

#include <vector>

#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"

namespace jsonparsing {

namespace {

// Marks the two spaces: virtual, folders, synced.
constexpr std::int32_t space_sync_type = 0x13;

// Unsigned values above 2147483647 keep their bits, so 4294967295 becomes -1 and flag tests still
// work. Other numbers are truncated (3.7 gives 3) and give 0 when out of range; the range is
// tested before the cast because casting a double that does not fit is undefined.
std::int32_t int32_of(const rapidjson::Value& v) {
  if (v.IsInt()) return v.GetInt();
  if (v.IsUint()) return static_cast<std::int32_t>(v.GetUint());
  if (v.IsNumber()) {
    const double d = v.GetDouble();
    if (d > -2147483649.0 && d < 2147483648.0) return static_cast<std::int32_t>(d);
  }
  return 0;
}

// Sets both directions of the link, and replaces whatever parent_id the folder had from the
// answer. The holder's list takes over the raw pointer.
void place_under(FolderInfoCustom* folder, FolderInfoCustom* holder) {
  folder->parent = holder;
  folder->parent_id = holder->id;
  holder->folders.push_back(folder);
}

// The space points to the root, but the root does not list it yet; virtual_tree adds it there only
// when the whole tree is returned.
std::unique_ptr<FolderInfoCustom> make_space(std::int64_t id, const std::string& name,
                                             FolderInfoCustom* root) {
  auto space = std::make_unique<FolderInfoCustom>();
  space->id = id;
  space->name = name;
  space->parent = root;
  space->parent_id = root->id;
  space->flags = 2;
  space->sync_type = space_sync_type;
  space->can_read = true;
  space->can_write = true;
  return space;
}

std::unique_ptr<FolderInfoCustom> virtual_tree(const rapidjson::Value& array, std::int64_t requested_id) {
  // The platform's language: the one whose catalogue names the first shared top-level folder.
  std::string language;
  for (const auto& item : array.GetArray()) {
    const auto* flags = member(item, "flags");
    // Items without the shared bit are passed over. The first one that has it decides, even when
    // it has no usable name, and the client's own language is then the fallback.
    if (!flags || !(int32_of(*flags) & folder_flag_shared)) continue;
    if (const auto* name = member(item, "name"); name && name->IsString())
      language = translations::find_language_of_text(text_of(*name));
    break;
  }
  if (language.empty()) language = translations::instance()->language();

  auto root = std::make_unique<FolderInfoCustom>();
  root->id = -1;
  root->parent_id = 0;
  auto company = make_space(-3, translations::text_in_language("CV_GUI_CORPORATE_SPACE", language), root.get());
  auto shared = make_space(-2, translations::text_in_language("CV_GUI_SHARED_SPACE", language), root.get());

  const QString account = cachemanager::getInstance()->getAccountId();
  for (const auto& item : array.GetArray()) {
    if (!item.IsObject()) continue;
    // Read without a parent, since the holder depends on the flags and the owner, which are known
    // only after reading.
    FolderInfoCustom* folder = get_folder_from_object(item, nullptr).release();
    const bool company_bit = folder->flags & folder_flag_company;
    const bool shared_bit = folder->flags & folder_flag_shared;
    FolderInfoCustom* holder;
    // With flags 6 (both bits) a folder goes to the root when the account owns it and to the
    // shared space otherwise. Flags 4 mean the shared space; flags 2 or 0 mean the corporate
    // space.
    if (company_bit && shared_bit)
      holder = folder->owner_id == account ? root.get() : shared.get();
    else if (shared_bit)
      holder = shared.get();
    else
      holder = company.get();
    place_under(folder, holder);
  }

  if (requested_id == -2 || requested_id == -3) {
    std::unique_ptr<FolderInfoCustom> kept = std::move(requested_id == -2 ? shared : company);
    // The root is destroyed on return, so the pointer to it must go; parent_id still says -1.
    kept->parent = nullptr;
    return kept;  // the root and the other space go with their folders
  }
  // The spaces come last in the root's list, after the folders placed there directly.
  root->folders.push_back(company.release());
  root->folders.push_back(shared.release());
  return root;
}

}  // namespace

// The result is not null even for a value that is no object: that gives a folder with no rights.
// Children get this folder as their parent, and its address stays the same when the unique_ptr is
// returned.
std::unique_ptr<FolderInfoCustom> get_folder_from_object(const rapidjson::Value& object,
                                                         FolderInfoCustom* parent) {
  auto f = std::make_unique<FolderInfoCustom>();
  f->parent = parent;
  // Rights the answer does not give are not assumed.
  f->can_read = f->can_download = f->can_write = f->can_edit = f->can_delete = f->can_share = false;
  if (!object.IsObject()) return f;
  if (const auto* v = member(object, "id"); v && v->IsInt64()) f->id = v->GetInt64();
  if (const auto* v = member(object, "parent_id")) {
    // A parent_id of 0, or one that is not a 64-bit integer, becomes -1, the id of the virtual
    // root.
    f->parent_id = v->IsInt64() ? v->GetInt64() : 0;
    if (f->parent_id == 0) f->parent_id = -1;
  }
  if (const auto* v = member(object, "name"); v && v->IsString()) f->name = text_of(*v);
  struct right {
    const char* name;
    bool BaseFileInfo::*field;
  } rights[] = {{"can_read", &BaseFileInfo::can_read},       {"can_download", &BaseFileInfo::can_download},
                {"can_write", &BaseFileInfo::can_write},     {"can_edit", &BaseFileInfo::can_edit},
                {"can_delete", &BaseFileInfo::can_delete},   {"can_share", &BaseFileInfo::can_share}};
  for (const auto& r : rights)
    if (const auto* v = member(object, r.name)) (*f).*(r.field) = v->IsBool() && v->GetBool();
  // The pointer is kept because missing flags and flags of 0 lead to different results further
  // down.
  const rapidjson::Value* flags = member(object, "flags");
  if (flags) f->flags = int32_of(*flags);
  if (const auto* v = member(object, "nb_d_folders"); v && v->IsNumber()) f->nb_d_folders = int32_of(*v);
  if (const auto* v = member(object, "size")) f->size = size_of(*v);
  if (const auto* v = member(object, "creation")) f->creation = creation_from(*v);
  if (const auto* v = member(object, "modification")) {
    std::string text;
    if (modification_text(*v, text)) f->modification.set_text(text);
  }
  if (const auto* v = member(object, "owner_id"))
    f->owner_id = v->IsString() ? QString::fromStdString(text_of(*v)) : QString();
  if (const auto* v = member(object, "path"); v && v->IsString()) f->path = QString::fromStdString(text_of(*v));

  // A folder directly under "/" gets the id of its space as parent_id: flags 2 or 0 give -3, and
  // flags 4 give -2 unless the owner is the configured user. With flags 6, or when no user name is
  // configured for a shared folder, the id from the answer stays. Only the id changes here, not
  // the parent pointer.
  if (flags && f->path == QLatin1String("/")) {
    const bool company_bit = f->flags & folder_flag_company;
    const bool shared_bit = f->flags & folder_flag_shared;
    if (company_bit && !shared_bit) {
      f->parent_id = -3;
    } else if (shared_bit && !company_bit) {
      const std::string user = configurationmanager::getInstance()->getConfiguration().username;
      const auto* owner = member(object, "owner");
      const std::string owner_text = owner && owner->IsString() ? text_of(*owner) : std::string();
      if (!user.empty() && owner_text != user) f->parent_id = -2;
    } else if (!company_bit && !shared_bit && f->flags == 0) {
      f->parent_id = -3;
    }
  }

  if (const auto* content = member(object, "content"); content && content->IsObject()) {
    if (const auto* folders = member(*content, "folders"); folders && folders->IsArray())
      for (const auto& item : folders->GetArray()) f->folders.push_back(get_folder_from_object(item, f.get()).release());
    if (const auto* files = member(*content, "files"); files && files->IsArray())
      for (const auto& item : files->GetArray()) f->files.push_back(get_file_from_object(item, f.get()).release());
  }
  return f;
}

// The requested id matters only for an array; a single object is returned as read. An empty array
// still gives the root with its two spaces.
std::unique_ptr<FolderInfoCustom> get_folder_infos(const std::string& body, std::int64_t requested_id) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (!doc.HasParseError()) {
    if (doc.IsObject()) return get_folder_from_object(doc, nullptr);
    if (doc.IsArray()) return virtual_tree(doc, requested_id);
  }
  log_error("[API] JSON get_folder_infos Parse error");
  return nullptr;
}

// Stops at the first field that cannot be read, and what was stored before stays in `out`.
bool read_requested_fields(const rapidjson::Value& object, const requested_fields& fields,
                           genericcontainer<std::string>& out) {
  if (!object.IsObject()) return false;
  for (const auto& [name, kind] : fields) {
    if (kind == fieldkind::list) {
      std::vector<genericcontainer<std::string>> list;
      const auto* content = member(object, "content");
      const auto* folders = content ? member(*content, "folders") : nullptr;
      if (folders && folders->IsArray()) {
        for (const auto& item : folders->GetArray()) {
          genericcontainer<std::string> sub;
          // Sub-folders are read with the same fields, "folders" included, so one incomplete
          // sub-folder fails the whole call. Asking for "name" and "folders" gives for each
          // sub-folder its name and its own list; the recursion ends where "content" has no
          // folders.
          if (!read_requested_fields(item, fields, sub)) return false;
          list.push_back(sub);
        }
      }
      out.set(name, list);
      continue;
    }
    const auto* v = member(object, name.c_str());
    if (!v || !store_field(*v, name, kind, out)) return false;
  }
  return true;
}

bool get_folder_fields(const std::string& body, const std::list<std::string>& names,
                       genericcontainer<std::string>& out) {
  static const std::pair<const char*, fieldkind> table[] = {
      {"name", fieldkind::text},          {"owner_id", fieldkind::text},   {"id", fieldkind::id},
      {"flags", fieldkind::uint32},       {"nb_folders", fieldkind::int32}, {"can_write", fieldkind::boolean},
      {"can_delete", fieldkind::boolean}, {"can_download", fieldkind::boolean}, {"folders", fieldkind::list},
  };
  requested_fields fields;
  // Names are checked before the body is parsed, so an unknown name fails without touching `out`.
  for (const auto& n : names) {
    bool known = false;
    for (const auto& [name, kind] : table)
      if (n == name) {
        fields.emplace_back(n, kind);
        known = true;
        break;
      }
    if (!known) return false;
  }
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  return read_requested_fields(doc, fields, out);
}

}  // namespace jsonparsing
