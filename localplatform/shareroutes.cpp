/*
 * Answers the HTTP routes for share links, upload links, user search and pictures. The handlers
 * resolve the bearer user first, answering unauthorized without one, then check the request and
 * the caller's rights, and only then touch model.sharing(). Bodies are parsed into a local link
 * that reaches the model after all checks have passed, so a refused request changes nothing.
 * Successful answers about links are built as JSON from the link's own data, with share roots
 * looked up afresh in the platform model.
 */
#include "shareroutes.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>

#include "accessroutes.h"
#include "fakeplatform.h"
#include "routehelpers.h"

namespace fakeplatform {

namespace {

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Share and link ids are never negative.
std::optional<std::uint64_t> id_param(const recorded_request& req) {
  const auto id = route_id(req);
  // The sign has to be tested before the cast, since -1 would turn into 18446744073709551615.
  if (!id || *id < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*id);
}

void text(json_writer& w, const char* key, const std::string& value) {
  w.Key(key);
  // Passing the length keeps text with embedded zero bytes whole.
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// A missing member and one that is not a string both give an empty text, so callers that must tell
// them apart check the type themselves. The value must already be known to be an object, because
// FindMember asserts it.
std::string member_text(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// The folder's path below its top-level folder's parent: "Docs/Reports" for a folder
// "Reports" in the user's "Docs".
std::string path_below_root(platform_model& model, const folder& f) {
  std::string path = f.name;
  std::optional<folder> up = model.find_folder(f.parent_id);
  // The walk stops at the folder whose parent is 0 and leaves its name out. With Reports in Docs
  // in a root R, the path starts as "Reports", becomes "Docs/Reports", then R has parent 0 and
  // ends the loop. A parent that can't be found ends it too.
  while (up && up->parent_id != 0) {
    path = up->name + "/" + path;
    up = model.find_folder(up->parent_id);
  }
  return path;
}

// The share as the platform answers it; folders are listed by their path, so that the shared
// folders of one top-level folder read as one group.
std::string share_json(platform_model& model, const share_link& link) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  w.StartObject();
  w.Key("id");
  w.Uint64(link.id);
  text(w, "name", link.name);
  text(w, "key", link.key);
  w.Key("flags");
  w.Uint(link.flags);
  // An unset expiration date is left out rather than sent as an empty text. The password, owner
  // and recipients are never part of the answer.
  if (!link.expiration_date.empty()) text(w, "expiration_date", link.expiration_date);
  w.Key("roots");
  w.StartArray();
  for (const auto& root : link.roots) {
    w.StartObject();
    w.Key("id");
    w.Int64(root.id);
    if (root.type == 1) {
      // A link stores just the id and type of its roots, so name, size and version come from the
      // file as it is now. A file no longer found still gets an entry, with an empty name and
      // zeros.
      const auto f = model.find_file(root.id);
      text(w, "name", f ? f->name : std::string());
      w.Key("size");
      w.Uint64(f ? f->content().size() : 0);
      w.Key("version");
      w.Int64(f && !f->versions.empty() ? f->versions.back().number : 0);
    } else {
      const auto f = model.find_folder(root.id);
      text(w, "name", f ? path_below_root(model, *f) : std::string());
      w.Key("size");
      // A folder's size is summed from what is stored below it, and its version is always 0.
      w.Uint64(stored_bytes_below(model, root.id));
      w.Key("version");
      w.Int(0);
    }
    w.Key("entity_type");
    w.Int(root.type);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

// Reads a share request into `link`; the refusal when the body or a root is unusable.
std::optional<response> read_share_request(const recorded_request& req, platform_model& model, bool email,
                                           share_link& link) {
  rapidjson::Document doc;
  doc.Parse(req.body.data(), req.body.size());
  // The object test must come before any member lookup, as rapidjson asserts on other value types.
  if (doc.HasParseError() || !doc.IsObject()) return error_answer(400, "object expected");
  auto roots = doc.FindMember("roots");
  if (roots == doc.MemberEnd() || !roots->value.IsArray() || roots->value.Empty())
    return error_answer(400, "roots expected");
  for (const auto& r : roots->value.GetArray()) {
    // HasMember precedes the brackets because rapidjson asserts on a missing member. Ids are read
    // as 64-bit since the model's ids start above 2^32 and would not fit an int.
    if (!r.IsObject() || !r.HasMember("id") || !r["id"].IsInt64() || !r.HasMember("type") || !r["type"].IsInt())
      return error_answer(400, "bad root");
    share_root root{r["id"].GetInt64(), r["type"].GetInt()};
    if (root.type == 1) {
      const auto f = model.find_file(root.id);
      if (!f || f->deleted) return error_answer(404, "no such file");
      if (!f->access.can_share) return error_answer(403, "forbidden");
    } else if (root.type == 0) {
      const auto f = model.find_folder(root.id);
      if (!f || f->deleted) return error_answer(404, "no such folder");
      if (!f->access.can_share) return error_answer(403, "forbidden");
    } else {
      return error_answer(400, "bad root type");
    }
    // Reached once this root exists, is not deleted and may be shared. The first bad root refuses
    // the whole request, leaving earlier ones in `link`, which the caller then drops.
    link.roots.push_back(root);
  }
  link.name = member_text(doc, "name");
  link.key = member_text(doc, "key");
  link.password = member_text(doc, "password");
  link.expiration_date = member_text(doc, "expiration_date");
  if (doc.HasMember("flags")) {
    // A missing "flags" leaves 0, while a number above 2147483647 is not an Int and is refused.
    if (!doc["flags"].IsInt()) return error_answer(400, "bad flags");
    link.flags = static_cast<std::uint32_t>(doc["flags"].GetInt());
  }
  if (email) {
    link.object = member_text(doc, "object");
    link.content = member_text(doc, "content");
    auto recipients = doc.FindMember("recipients");
    if (recipients == doc.MemberEnd() || !recipients->value.IsArray() || recipients->value.Empty())
      return error_answer(400, "recipients expected");
    for (const auto& r : recipients->value.GetArray()) {
      // A recipient needs a non-empty e-mail; the phone may be absent and is then stored empty.
      if (!r.IsObject() || member_text(r, "email").empty()) return error_answer(400, "bad recipient");
      link.recipients.push_back({member_text(r, "email"), member_text(r, "phone")});
    }
  }
  return std::nullopt;
}

response create_share(const recorded_request& req, platform_model& model, bool email) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  share_link link;
  if (auto refusal = read_share_request(req, model, email, link)) return *refusal;
  // The owner comes from the bearer user, never from the body, and delete_share later compares
  // against it.
  link.owner_id = me->id;
  // Renders the copy that add_share returns, because the local link still has id 0 and perhaps no
  // key.
  return response::json(201, share_json(model, model.sharing().add_share(link)));
}

response delete_share(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto id = id_param(req);
  // An unusable id takes the same path as an unknown one and gives 404. Existence is tested before
  // ownership, so another user's share gives 403 instead.
  const auto link = id ? model.sharing().find_share(*id) : std::nullopt;
  if (!link) return error_answer(404, "no such share");
  if (link->owner_id != me->id) return error_answer(403, "forbidden");
  model.sharing().remove_share(*id);
  return response::json(204, "");
}

// The fields that "_query" names ("ulink.id,ulink.key"); every field without it.
bool asked(const recorded_request& req, const char* field) {
  const std::string query = req.query_param("_query");
  if (query.empty()) return true;
  const std::string wanted = std::string("ulink.") + field;
  std::size_t start = 0;
  // Compares whole comma-separated items, so "ulink.id" does not match "ulink.identity". For "key"
  // in "ulink.id,ulink.key", the first item spans 0 to 8 and differs, then start is 9 and the rest
  // matches. After the last item start passes the size and ends the loop, which also keeps compare
  // from throwing on an out-of-range position.
  while (start <= query.size()) {
    std::size_t comma = query.find(',', start);
    if (comma == std::string::npos) comma = query.size();
    if (query.compare(start, comma - start, wanted) == 0) return true;
    start = comma + 1;
  }
  return false;
}

std::string upload_link_json(const recorded_request& req, const upload_link& link) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  w.StartObject();
  if (asked(req, "id")) {
    w.Key("id");
    w.Uint64(link.id);
  }
  if (asked(req, "key")) text(w, "key", link.key);
  if (asked(req, "folder_id")) {
    w.Key("folder_id");
    w.Int64(link.folder_id);
  }
  // An empty date is left out even when the query asks for it.
  if (asked(req, "expiration_date") && !link.expiration_date.empty())
    text(w, "expiration_date", link.expiration_date);
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

// Applies "key" and "expiration_date" of the body; false when one is not a text.
bool read_upload_link_members(const rapidjson::Document& doc, upload_link& link) {
  const std::pair<const char*, std::string*> members[] = {{"key", &link.key},
                                                          {"expiration_date", &link.expiration_date}};
  for (const auto& [name, field] : members) {
    auto it = doc.FindMember(name);
    // An absent member keeps the field's present value, which lets an update change one field
    // alone. A failure on the second member can leave the first already applied, so callers pass a
    // local copy and discard it on false.
    if (it == doc.MemberEnd()) continue;
    if (!it->value.IsString()) return false;
    *field = member_text(doc, name);
  }
  return true;
}

response create_upload_link(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  rapidjson::Document doc;
  doc.Parse(req.body.data(), req.body.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("folder_id") || !doc["folder_id"].IsInt64())
    return error_answer(400, "folder_id expected");
  upload_link link;
  link.owner_id = me->id;
  link.folder_id = doc["folder_id"].GetInt64();
  // Body errors are answered before the folder is looked up, so a bad "key" gives 400 even when
  // the folder doesn't exist.
  if (!read_upload_link_members(doc, link)) return error_answer(400, "bad member");
  const auto f = model.find_folder(link.folder_id);
  if (!f || f->deleted) return error_answer(404, "no such folder");
  // An upload link needs the right to write as well as to share, whereas a share needs only the
  // latter.
  if (!f->access.can_write || !f->access.can_share) return error_answer(403, "forbidden");
  return response::json(201, upload_link_json(req, model.sharing().add_upload_link(link)));
}

response update_upload_link(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto id = id_param(req);
  // This is a copy, so the edits below stay invisible to other requests until update_upload_link
  // stores it. The body can't change the id, owner or folder.
  auto link = id ? model.sharing().find_upload_link(*id) : std::nullopt;
  if (!link) return error_answer(404, "no such link");
  if (link->owner_id != me->id) return error_answer(403, "forbidden");
  rapidjson::Document doc;
  doc.Parse(req.body.data(), req.body.size());
  if (doc.HasParseError() || !doc.IsObject() || !read_upload_link_members(doc, *link))
    return error_answer(400, "bad body");
  model.sharing().update_upload_link(*link);
  return response::json(200, upload_link_json(req, *link));
}

response delete_upload_link(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto id = id_param(req);
  const auto link = id ? model.sharing().find_upload_link(*id) : std::nullopt;
  if (!link) return error_answer(404, "no such link");
  if (link->owner_id != me->id) return error_answer(403, "forbidden");
  // Dereferencing id is valid here, since a link can only have been found when id held a value.
  model.sharing().remove_upload_link(*id);
  return response::json(204, "");
}

response search_users(const recorded_request& req, platform_model& model) {
  if (!bearer_user(req, model)) return unauthorized();
  rapidjson::StringBuffer out;
  json_writer w(out);
  w.StartObject();
  w.Key("objects");
  w.StartArray();
  // The text goes to the model's search as it is, so an empty "search" lists the whole directory.
  for (const auto& e : model.sharing().search(req.query_param("search"))) {
    w.StartObject();
    text(w, "id", e.id);
    text(w, "firstname", e.firstname);
    text(w, "lastname", e.lastname);
    text(w, "phone", e.phone);
    text(w, "email", e.email);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return response::json(200, std::string(out.GetString(), out.GetSize()));
}

// Does no check of the caller, so both picture routes must establish the bearer user first. The
// bytes are labelled as PNG whatever they hold.
response picture_of(platform_model& model, std::int64_t user_id) {
  const auto bytes = model.sharing().picture(user_id);
  if (!bytes) return error_answer(404, "no picture");
  return response::text(200, "image/png", *bytes);
}

}  // namespace

void add_share_routes(server& srv) {
  srv.add_route("POST", "/api/share", [](const recorded_request& req, platform_model& m) {
    return create_share(req, m, false);
  });
  // Same handler as the plain share; the flag makes recipients mandatory and has the object and
  // content read.
  srv.add_route("POST", "/api/share/email", [](const recorded_request& req, platform_model& m) {
    return create_share(req, m, true);
  });
  srv.add_route("DELETE", "/api/share/{id}", delete_share);
  srv.add_route("POST", "/api/ulink", create_upload_link);
  srv.add_route("PUT", "/api/ulink/{id}", update_upload_link);
  srv.add_route("DELETE", "/api/ulink/{id}", delete_upload_link);
  srv.add_route("GET", "/api/invite/workflow", search_users);
  srv.add_route("GET", "/api/user/{id}/picture", [](const recorded_request& req, platform_model& m) {
    // Any signed-in user may fetch another user's picture; the id in the path is not compared with
    // the caller's.
    if (!bearer_user(req, m)) return unauthorized();
    const auto id = id_param(req);
    return id ? picture_of(m, static_cast<std::int64_t>(*id)) : error_answer(404, "no such user");
  });
  srv.add_route("GET", "/api/account/picture", [](const recorded_request& req, platform_model& m) {
    const auto me = bearer_user(req, m);
    return me ? picture_of(m, me->id) : unauthorized();
  });
}

}  // namespace fakeplatform
