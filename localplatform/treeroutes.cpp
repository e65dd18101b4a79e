/*
 * Serves the folder and file tree of the model as JSON over HTTP routes, for reading, creating,
 * changing and deleting. A request passes the same stages in most routes: the bearer token gives
 * the user, the id or body gives the item, the access flags are tested, the model is changed, and
 * the item is written out. The writers take a field filter, and a folder writes its subfolders by
 * calling itself with a smaller depth. The routes keep no state of their own; what lasts between
 * requests is in the model.
 */
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <set>
#include <vector>

#include "routehelpers.h"
#include "treeroutes.h"

namespace fakeplatform {

namespace {

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The "_query" selection: "folder.<field>" and "file.<field>" names; everything without one.
struct field_filter {
  // A default-made filter selects every field; the routes that take no selection pass one like
  // that.
  bool all = true;
  std::set<std::string> names;
  bool has(const std::string& name) const { return all || names.count(name) > 0; }
};

// Without "_query=" in the query the filter selects everything. With it present but empty, no name
// is stored and has() refuses every field.
field_filter filter_of(const recorded_request& req) {
  field_filter f;
  if (req.query.find("_query=") == std::string::npos) return f;
  f.all = false;
  const std::string list = req.query_param("_query");
  std::size_t start = 0;
  // Empty parts are skipped: "folder.id,,folder.name" gives two names. A trailing comma leaves
  // start equal to the size, and that last round stores nothing.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) f.names.insert(list.substr(start, comma - start));
    start = comma + 1;
  }
  return f;
}

// A missing, non-numeric or too large depth counts as 0, which means no content. std::stoi stops
// at the first character that is no digit, so "2x" gives 2.
int depth_of(const recorded_request& req) {
  const std::string text = req.query_param("depth");
  try {
    return text.empty() ? 0 : std::stoi(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// The whole text must be a number: for "12a" std::stoll uses 2 of 3 characters and the result is
// false. The id may then already hold 12, so callers must look at the result first.
bool id_param(const recorded_request& req, std::int64_t& id) {
  try {
    std::size_t used = 0;
    const std::string& text = req.params.at("id");
    id = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Same rule as id_param for a text from a body or query. An empty text makes std::stoll throw and
// so counts as no id, which is how a missing parameter is refused.
bool parse_id_text(const std::string& text, std::int64_t& id) {
  try {
    std::size_t used = 0;
    id = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

void string_member(json_writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string finish(rapidjson::StringBuffer& out) { return std::string(out.GetString(), out.GetSize()); }

// The folder's path below its top-level folder ("/" for a top-level folder).
// The folder's ancestors from the top down as "/"-separated ids, each followed by "/"
// ("/7/12/"); "/" for a top-level folder.
std::string path_of(platform_model& m, const folder& f) {
  // Collected from the nearest parent upwards and written in reverse: for a folder in 12, itself
  // in 7, the chain is 12, 7 and the path "/7/12/".
  std::vector<std::int64_t> chain;
  for (std::int64_t up = f.parent_id; up != 0;) {
    auto parent = m.find_folder(up);
    // A parent the model does not find ends the climb, and the path then starts at the last
    // ancestor found.
    if (!parent) break;
    chain.push_back(parent->id);
    up = parent->parent_id;
  }
  std::string path = "/";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += std::to_string(*it) + "/";
  return path;
}

std::string login_of(platform_model& m, std::int64_t user_id) {
  auto u = m.find_user(user_id);
  return u ? u->login : std::string();
}

// The filter is asked for the name with its kind, such as "file.can_edit", while the JSON key is
// the bare "can_edit". Files pass with_read as false, so their can_read is left out even when it
// is selected.
void write_rights(json_writer& w, const rights& r, const field_filter& q, const char* kind, bool with_read) {
  const std::string k = kind;
  struct item {
    const char* name;
    bool value;
  } items[] = {{"can_read", r.can_read},     {"can_download", r.can_download}, {"can_write", r.can_write},
               {"can_edit", r.can_edit},     {"can_delete", r.can_delete},     {"can_share", r.can_share}};
  for (const auto& i : items) {
    if (!with_read && std::string(i.name) == "can_read") continue;
    if (!q.has(k + "." + i.name)) continue;
    w.Key(i.name);
    w.Bool(i.value);
  }
}

void write_lock(json_writer& w, platform_model& m, const file_lock& lock) {
  w.Key("lock");
  w.StartObject();
  string_member(w, "owner_id", std::to_string(lock.user_id));
  auto holder = m.find_user(lock.user_id);
  // A holder the model does not know is written with an empty name; the id is still given.
  string_member(w, "owner", holder ? holder->name : std::string());
  w.Key("readable");
  w.Bool(lock.readable);
  w.Key("writeable");
  w.Bool(lock.writeable);
  w.EndObject();
}

// The MD5 the platform gives for a version: "" while it is not computed yet.
std::string hash_of(const file_version* v) {
  if (v && v->hash_pending) return {};
  // A null version stands for a file without versions and gets the hash of a default content_ref.
  return v ? v->content.md5() : content_ref().md5();
}

// The last entry of versions is the current one: the hash and the modification date come from it.
// A file without versions gives its creation date as the modification date.
void write_file(json_writer& w, platform_model& m, const file& f, const field_filter& q) {
  w.StartObject();
  if (q.has("file.id")) {
    w.Key("id");
    w.Int64(f.id);
  }
  if (q.has("file.guid")) string_member(w, "guid", f.guid);
  if (q.has("file.name")) string_member(w, "name", f.name);
  if (q.has("file.parent_id")) {
    w.Key("parent_id");
    w.Int64(f.parent_id);
  }
  if (q.has("file.size")) {
    w.Key("size");
    w.Uint64(f.content().size());
  }
  if (q.has("file.hash")) string_member(w, "hash", hash_of(f.versions.empty() ? nullptr : &f.versions.back()));
  write_rights(w, f.access, q, "file", false);
  if (q.has("file.modification"))
    string_member(w, "modification", f.versions.empty() ? f.creation : f.versions.back().modification);
  if (q.has("file.creation")) string_member(w, "creation", f.creation);
  // The lock is outside the field selection: a locked file shows it whatever "_query" asks for.
  if (f.lock) write_lock(w, m, *f.lock);
  w.EndObject();
}

// A folder with `depth` levels of content below it (-1 all, 0 none).
void write_folder(json_writer& w, platform_model& m, const folder& f, int depth, const field_filter& q) {
  const bool top_level = f.parent_id == 0;
  // Fetched at every depth, because the two folder counts need it even when no content is written.
  const auto subs = m.subfolders(f.id);
  const bool with_folders = q.has("folder.folders");
  const bool with_files = q.has("folder.files");
  // The files are copied only for an answer that reads them: a folder's record alone is asked
  // once per file deleted, and copying every file of a large folder each time made that slow.
  std::vector<file> files;
  if (q.has("folder.size") || (depth != 0 && with_files)) files = m.files_in(f.id);
  w.StartObject();
  if (q.has("folder.id")) {
    w.Key("id");
    w.Int64(f.id);
  }
  if (q.has("folder.name")) string_member(w, "name", f.name);
  if (q.has("folder.parent_id")) {
    w.Key("parent_id");
    w.Int64(f.parent_id);
  }
  write_rights(w, f.access, q, "folder", true);
  if (q.has("folder.flags")) {
    w.Key("flags");
    // Only a top-level folder shows its flags; a folder further down answers 0.
    w.Int(top_level ? f.flags : 0);
  }
  if (q.has("folder.creation")) string_member(w, "creation", f.creation);
  if (q.has("folder.modification")) string_member(w, "modification", f.modification);
  if (q.has("folder.owner_id")) {
    string_member(w, "owner_id", std::to_string(f.owner_id));
    string_member(w, "owner", login_of(m, f.owner_id));
  }
  if (q.has("folder.path")) string_member(w, "path", path_of(m, f));
  if (q.has("folder.size")) {
    std::uint64_t size = 0;
    // Adds up the files directly in this folder; what lies in subfolders is not counted.
    for (const auto& fi : files) size += fi.content().size();
    w.Key("size");
    w.Uint64(size);
  }
  if (q.has("folder.nb_folders")) {
    w.Key("nb_folders");
    w.Int(static_cast<int>(subs.size()));
  }
  if (q.has("folder.nb_d_folders")) {
    w.Key("nb_d_folders");
    w.Int(static_cast<int>(subs.size()));
  }
  // At depth 0 the "content" member is missing altogether, so a client can tell content that was
  // not asked for from an empty folder, which has empty arrays.
  if (depth != 0 && (with_folders || with_files)) {
    w.Key("content");
    w.StartObject();
    if (with_folders) {
      w.Key("folders");
      w.StartArray();
      // A depth of 2 passes 1 to the subfolders, and these pass 0 to theirs, where content stops.
      // A negative depth stays -1, so the walk ends only at folders without subfolders.
      for (const auto& s : subs) write_folder(w, m, s, depth < 0 ? -1 : depth - 1, q);
      w.EndArray();
    }
    if (with_files) {
      w.Key("files");
      w.StartArray();
      for (const auto& fi : files) write_file(w, m, fi, q);
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndObject();
}

response folder_answer(int status, platform_model& m, const folder& f, int depth, const field_filter& q) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  write_folder(w, m, f, depth, q);
  return response::json(status, finish(out));
}

response file_answer(int status, platform_model& m, const file& f, const field_filter& q) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  write_file(w, m, f, q);
  return response::json(status, finish(out));
}

// The user's own root stands for 0 and the virtual folders.
std::int64_t folder_target(std::int64_t id, const user& me) { return id <= 0 ? me.root_id : id; }

// A deleted file can still be found in the model with its flag set; for the routes it counts as
// missing.
std::optional<file> live_file(platform_model& m, std::int64_t id) {
  auto f = m.find_file(id);
  if (!f || f->deleted) return std::nullopt;
  return f;
}

// Valid JSON that is not an object, such as an array, is refused too, because the member lookups
// that follow need an object.
bool parse_body(const recorded_request& req, rapidjson::Document& doc) {
  doc.Parse(req.body.data(), req.body.size());
  return !doc.HasParseError() && doc.IsObject();
}

// A missing member and one that is not a string both give "". A parent_id sent as the number 12 is
// therefore refused by parse_id_text, while "12" is taken.
std::string body_string(const rapidjson::Document& doc, const char* name) {
  auto it = doc.FindMember(name);
  if (it == doc.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// True when the folder is the personal root of its owner and that owner is not the caller. A
// top-level folder that is not its owner's root gives false and stays in the list.
bool is_own_root_of_another(platform_model& m, const folder& f, const user& me) {
  if (f.id == me.root_id) return false;
  auto owner = m.find_user(f.owner_id);
  return owner && owner->root_id == f.id;
}

void install_folder_routes(server& srv) {
  srv.add_route("GET", "/api/folders", [](const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    const int depth = depth_of(req);
    const field_filter q = filter_of(req);
    rapidjson::StringBuffer out;
    json_writer w(out);
    w.StartArray();
    for (const auto& root : m.roots())
      if (!is_own_root_of_another(m, root, *me)) write_folder(w, m, root, depth, q);
    w.EndArray();
    return response::json(200, finish(out));
  });
  srv.add_route("GET", "/api/folder/{id}", [](const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    std::int64_t id = 0;
    if (!id_param(req, id)) return error_answer(400, "bad id");
    auto f = live_folder(m, folder_target(id, *me));
    if (!f) return error_answer(404, "no such folder");
    if (!f->access.can_read) return error_answer(403, "not readable");
    return folder_answer(200, m, *f, depth_of(req), filter_of(req));
  });
  srv.add_route("POST", "/api/folder", [](const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    rapidjson::Document doc;
    std::int64_t parent_id = 0;
    // The order matters: the body must have parsed to an object before body_string looks for a
    // member in it.
    if (!parse_body(req, doc) || !parse_id_text(body_string(doc, "parent_id"), parent_id))
      return error_answer(400, "bad body");
    const std::string name = body_string(doc, "name");
    auto parent = live_folder(m, folder_target(parent_id, *me));
    if (!parent) return error_answer(404, "no such parent");
    if (!valid_name(name)) return error_answer(422, "invalid name");
    if (!parent->access.can_write) return error_answer(403, "not writable");
    // Repeating a creation gives no second folder: the existing one is answered with 200 and one
    // level of content, a new one with 201 and none.
    if (auto existing = m.find_subfolder(parent->id, name))
      return folder_answer(200, m, *existing, 1, field_filter{});
    const std::int64_t id = m.add_folder(parent->id, name, me->id);
    return folder_answer(201, m, *m.find_folder(id), 0, field_filter{});
  });
  srv.add_route("PUT", "/api/folder/{id}", [](const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    std::int64_t id = 0;
    rapidjson::Document doc;
    if (!id_param(req, id) || !parse_body(req, doc)) return error_answer(400, "bad request");
    const std::int64_t target = folder_target(id, *me);
    auto f = live_folder(m, target);
    if (!f) return error_answer(404, "no such folder");
    if (!f->access.can_write) return error_answer(403, "not writable");
    // Without a "name" member the folder keeps its name, so a move or a change of dates passes
    // through the same checks. A member that is not a string becomes "".
    const std::string name = doc.HasMember("name") ? body_string(doc, "name") : f->name;
    if (!valid_name(name)) return error_answer(422, "invalid name");
    std::int64_t destination = f->parent_id;
    if (doc.HasMember("parent_id")) {
      const auto& v = doc["parent_id"];
      // Here the parent is a JSON number, unlike in the creation route, which takes a string.
      // Negative numbers are refused, and 0 stands for the caller's root.
      if (!v.IsUint64()) return error_answer(400, "bad parent");
      destination = folder_target(static_cast<std::int64_t>(v.GetUint64()), *me);
    }
    // One folder never holds two items of one name: a rename or move onto a taken name is
    // refused and changes nothing.
    if (m.name_taken(destination, name, target)) return error_answer(409, "name taken");
    if (doc.HasMember("name") && !m.rename_folder(target, name, me->id)) return error_answer(409, "name taken");
    if (doc.HasMember("parent_id") && !m.move_folder(target, destination, me->id))
      return error_answer(404, "no such parent");
    const std::string creation = body_string(doc, "creation"), modification = body_string(doc, "modification");
    m.set_dates(target, creation, modification);
    // A change of dates alone is a folder change of its own in the feed (a rename or move
    // above published theirs).
    if (!doc.HasMember("name") && !doc.HasMember("parent_id") && (!creation.empty() || !modification.empty()))
      m.publish(event_types::mod_dir, target, f->parent_id, me->id, f->name);
    // Looked up again, because f was fetched before the changes.
    return folder_answer(200, m, *m.find_folder(target), 0, field_filter{});
  });
  srv.add_route("DELETE", "/api/folder/{id}", [](const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    std::int64_t id = 0;
    if (!id_param(req, id)) return error_answer(400, "bad id");
    // The id is used as given, without folder_target, so 0 does not stand for the caller's root
    // when deleting.
    auto f = live_folder(m, id);
    if (!f) return error_answer(404, "no such folder");
    // The caller's own root is refused even when its access flags allow deleting.
    if (!f->access.can_delete || f->id == me->root_id) return error_answer(403, "not deletable");
    m.remove_folder(id, me->id);
    return response::json(204, "");
  });
}

// A content the platform already stores anywhere, found by its MD5: a file created with that
// hash gets it at once and needs no upload.
std::optional<content_ref> stored_content_with_md5(platform_model& m, const std::string& md5) {
  // Without a hash there is nothing to look up, so a file created without one never matches stored
  // content.
  if (md5.empty()) return std::nullopt;
  return m.content_with_md5(md5);
}

// A route on one live file of the model, for a request with a user's token.
template <class Fn>
handler on_live_file(Fn fn) {
  // Does the shared work of the file routes: a bad token answers 401 style through unauthorized(),
  // an unknown file 404, and fn runs only with a live file. An unreadable id also ends as 404, not
  // as 400 like in the folder routes.
  return [fn](const recorded_request& req, platform_model& m) {
    if (!bearer_user(req, m)) return unauthorized();
    std::int64_t id = 0;
    std::optional<file> f;
    if (id_param(req, id)) f = live_file(m, id);
    // A file is also named by its guid ("guid-<id>").
    const std::string& text = req.params.at("id");
    // "guid-12" fails as a number above, so its part after the five characters of "guid-" is read
    // as id 12.
    if (!f && text.rfind("guid-", 0) == 0 && parse_id_text(text.substr(5), id)) {
      f = live_file(m, id);
      // The stored guid must equal the whole text; a matching number alone does not reach the
      // file.
      if (f && f->guid != text) f.reset();
    }
    if (!f) return error_answer(404, "no such file");
    return fn(req, m, *f);
  };
}

void install_file_routes(server& srv) {
  srv.add_route("POST", "/api/file", [](const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    rapidjson::Document doc;
    std::int64_t parent_id = 0;
    if (!parse_body(req, doc) || !parse_id_text(body_string(doc, "parent_id"), parent_id))
      return error_answer(400, "bad body");
    auto parent = live_folder(m, folder_target(parent_id, *me));
    if (!parent) return error_answer(404, "no such parent");
    const std::string name = body_string(doc, "name");
    if (!valid_name(name)) return error_answer(422, "invalid name");
    if (!parent->access.can_write) return error_answer(403, "not writable");
    // A name the folder already holds names that file: it is answered as it is (its content
    // unchanged), as a folder creation answers an existing folder.
    if (const auto existing = m.file_named(parent->id, name)) {
      // Tested before the access flag, so a file locked by someone else answers 423 even when it
      // is not writable either. The caller's own lock does not stop the answer.
      if (existing->lock && existing->lock->user_id != me->id) return error_answer(423, "locked");
      if (!existing->access.can_write) return error_answer(403, "not writable");
      return file_answer(200, m, *existing, field_filter{});
    }
    const auto known = stored_content_with_md5(m, body_string(doc, "hash"));
    // Whether stored content was found decides two arguments: the content, which is otherwise a
    // default content_ref, and the last flag.
    const std::int64_t id = m.add_file(parent->id, name, known.value_or(content_ref()), me->id, known.has_value());
    return file_answer(201, m, *m.find_file(id), field_filter{});
  });
  srv.add_route("GET", "/api/file/{id}", on_live_file([](const recorded_request& req, platform_model& m, const file& f) {
    if (!f.access.can_read) return error_answer(403, "not readable");
    return file_answer(200, m, f, filter_of(req));
  }));
  srv.add_route("PUT", "/api/file/{id}", on_live_file([](const recorded_request& req, platform_model& m, const file& f) {
    rapidjson::Document doc;
    if (!parse_body(req, doc)) return error_answer(400, "bad request");
    if (!f.access.can_write) return error_answer(403, "not writable");
    // Any lock refuses the change of dates, the caller's own included; the creation route lets the
    // holder through.
    if (f.lock) return error_answer(423, "locked");
    const std::string creation = body_string(doc, "creation"), modification = body_string(doc, "modification");
    m.set_dates(f.id, creation, modification);
    // A change of dates is a file change of its own in the feed.
    if (!creation.empty() || !modification.empty())
      m.publish(event_types::mod_file, f.id, f.parent_id, bearer_user(req, m)->id, f.name);
    return response::json(200, "{}");
  }));
  srv.add_route("PUT", "/api/file/{id}/upload",
                on_live_file([](const recorded_request& req, platform_model& m, const file& f) {
                  if (!f.access.can_write) return error_answer(403, "not writable");
                  // on_live_file has already matched the token to a user, so the result of
                  // bearer_user is used here without a test.
                  m.add_version(f.id, req.body, bearer_user(req, m)->id, true);
                  // Read again from the model, since f was fetched before the new version was
                  // added.
                  return file_answer(200, m, *m.find_file(f.id), field_filter{});
                }));
  srv.add_route("DELETE", "/api/file/{id}", on_live_file([](const recorded_request& req, platform_model& m, const file& f) {
    if (!f.access.can_delete) return error_answer(403, "not deletable");
    auto me = bearer_user(req, m);
    m.remove_file(f.id, me ? me->id : 0);
    return response::json(200, "{}");
  }));
  // The current version is the file itself: it carries the file's id and its lock; older ones
  // keep their numbers.
  srv.add_route("GET", "/api/file/{id}/versions", on_live_file([](const recorded_request& req, platform_model& m,
                                                                  const file& f) {
    if (!f.access.can_read) return error_answer(403, "not readable");
    const field_filter q = filter_of(req);
    rapidjson::StringBuffer out;
    json_writer w(out);
    w.StartArray();
    for (const auto& v : f.versions) {
      // Compares addresses, which works only because v is a reference into f.versions; a copy
      // would never be the current one.
      const bool current = &v == &f.versions.back();
      w.StartObject();
      if (q.has("file.id")) {
        w.Key("id");
        // For file 40 with versions numbered 1, 2 and 3, the ids answered are 1, 2 and 40.
        w.Int64(current ? f.id : v.number);
      }
      if (q.has("file.name")) string_member(w, "name", f.name);
      if (q.has("file.size")) {
        w.Key("size");
        w.Uint64(v.content.size());
      }
      if (q.has("file.hash")) string_member(w, "hash", hash_of(&v));
      if (q.has("file.modification")) string_member(w, "modification", v.modification);
      if (current && f.lock) write_lock(w, m, *f.lock);
      w.EndObject();
    }
    w.EndArray();
    return response::json(200, finish(out));
  }));
  srv.add_route("GET", "/api/path", [](const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    std::int64_t root = 0;
    if (!parse_id_text(req.query_param("root"), root)) return error_answer(400, "bad root");
    const std::string path = req.query_param("path");
    // The last slash parts folder from file: "a/b/c.txt" looks for "c.txt" in "a/b". Without a
    // slash the folder path is empty and the whole text is the file's name.
    const std::size_t cut = path.rfind('/');
    const bool top_level = cut == std::string::npos;
    const auto at = m.folder_at_path(folder_target(root, *me), top_level ? std::string() : path.substr(0, cut));
    if (!at) return error_answer(404, "no such folder");
    if (const auto f = m.file_named(*at, top_level ? path : path.substr(cut + 1)))
      return file_answer(200, m, *f, field_filter{});
    return error_answer(404, "no such file");
  });
  srv.add_route("GET", "/api/objectpath", [](const recorded_request& req, platform_model& m) {
    auto me = bearer_user(req, m);
    if (!me) return unauthorized();
    std::int64_t root = 0, object = 0;
    if (!parse_id_text(req.query_param("root"), root) || !parse_id_text(req.query_param("object_id"), object))
      return error_answer(400, "bad ids");
    const std::int64_t top = folder_target(root, *me);
    std::string path;
    std::int64_t at;
    // Only the exact text "Fichier" means a file; every other or missing object_type is looked up
    // as a folder.
    if (req.query_param("object_type") == "Fichier") {
      auto f = live_file(m, object);
      if (!f) return error_answer(404, "no such file");
      path = "/" + f->name;
      at = f->parent_id;
    } else {
      auto f = live_folder(m, object);
      if (!f) return error_answer(404, "no such folder");
      // A folder starts the climb at itself, so the loop adds its name, whereas a file's name is
      // already in the path and the climb starts at its parent.
      at = f->id;
    }
    // Climbs to the root and puts each name in front: for c.txt in b in a, the path grows from
    // "/c.txt" to "/b/c.txt" and "/a/b/c.txt". The root's own name is not part of it.
    while (at != top) {
      auto f = live_folder(m, at);
      // A top-level folder other than the requested root has nothing above it, so the object lies
      // in another tree.
      if (!f || f->parent_id == 0) return error_answer(404, "not below the root");
      path = "/" + f->name + path;
      at = f->parent_id;
    }
    rapidjson::StringBuffer out;
    json_writer w(out);
    w.StartObject();
    // The path is empty only when the object is the root folder itself.
    string_member(w, "object", path.empty() ? "/" : path);
    w.EndObject();
    return response::json(200, finish(out));
  });
}

}  // namespace

// Gives the same JSON as the folder routes, with every field selected, as text for callers that
// build their own answer around it.
std::string folder_object(platform_model& m, const folder& f, int depth) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  write_folder(w, m, f, depth, field_filter{});
  return finish(out);
}

std::string file_json(platform_model& m, const file& f) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  write_file(w, m, f, field_filter{});
  return finish(out);
}

void install_tree_routes(server& srv) {
  install_folder_routes(srv);
  install_file_routes(srv);
}

}  // namespace fakeplatform
