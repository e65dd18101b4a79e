/*
 * Answers requests about who holds file locks, how much space is used against which limit, what a
 * folder allows and which top-level folders exist. The handlers keep no state of their own: they
 * read and change the model they are given, so a lock taken by one request is seen by the next.
 * They look up the user of the bearer token first, then the folder or file, then the right needed,
 * and stop at the first refusal. Larger answers are written through a RapidJSON writer into a
 * local buffer that becomes the body. The byte counts for quotas come from a recursive walk down
 * the folder tree.
 */
#include "accessroutes.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "fakeplatform.h"
#include "routehelpers.h"
#include "treeroutes.h"

namespace fakeplatform {

namespace {

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;

std::string finish(rapidjson::StringBuffer& out) { return std::string(out.GetString(), out.GetSize()); }

// A missing limit is written as null rather than left out, so the key is there in both cases.
void quota_member(json_writer& w, const std::optional<std::uint64_t>& quota) {
  w.Key("quota");
  if (quota)
    w.Uint64(*quota);
  else
    w.Null();
}

void usage_part(json_writer& w, const char* name, const std::optional<std::uint64_t>& quota, std::uint64_t used) {
  w.Key(name);
  w.StartObject();
  quota_member(w, quota);
  w.Key("used");
  w.Uint64(used);
  w.EndObject();
}

response locked_files(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto id = route_id(req);
  if (!id) return error_answer(404, "no such folder");
  // Id 0 stands for the caller's own root: for a user whose root is 7, "/api/locks/0" lists the
  // locks of folder 7.
  const auto f = model.find_folder(*id == 0 ? me->root_id : *id);
  if (!f || f->deleted) return error_answer(404, "no such folder");
  if (!f->access.can_read) return error_answer(403, "forbidden");
  rapidjson::StringBuffer out;
  json_writer w(out);
  w.StartArray();
  for (const auto& file : model.files_in(f->id)) {
    // Only locked files are listed, so a folder without locks gives an empty array, not an error.
    if (!file.lock) continue;
    const auto holder = model.find_user(file.lock->user_id);
    const std::string holder_id = std::to_string(file.lock->user_id);
    // The lock keeps only a user id. If the model has no such user, the name goes out empty while
    // the id is still reported.
    const std::string holder_name = holder ? holder->name : std::string();
    w.StartObject();
    w.Key("file");
    w.Int64(file.id);
    w.Key("owner_id");
    // The holder's id is sent as a string, whereas the file id above is a number.
    w.String(holder_id.c_str());
    w.Key("owner");
    w.String(holder_name.c_str(), static_cast<rapidjson::SizeType>(holder_name.size()));
    w.Key("readable");
    w.Bool(true);
    w.Key("writeable");
    // A listed file is writeable only for the caller who holds its lock; a lock held by someone
    // else gives false.
    w.Bool(file.lock->user_id == me->id);
    w.EndObject();
  }
  w.EndArray();
  return response::json(200, finish(out));
}

response take_lock(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto id = route_id(req);
  const auto f = id ? model.find_file(*id) : std::nullopt;
  if (!f || f->deleted) return error_answer(404, "no such file");
  if (!f->access.can_write) return error_answer(403, "forbidden");
  // 423 is kept for a lock held by another user. The holder passes on and may repeat the request.
  if (f->lock && f->lock->user_id != me->id) return error_answer(423, "locked");
  // A lock the caller already holds is left as it is, so a second PUT changes nothing and answers
  // 200 like the first.
  if (!f->lock) model.lock_file(f->id, me->id);
  return response::json(200, "{\"file\":" + std::to_string(f->id) + "}");
}

response release_lock(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto id = route_id(req);
  const auto f = id ? model.find_file(*id) : std::nullopt;
  if (!f || f->deleted) return error_answer(404, "no such file");
  // The holder may release a lock even without the write right; someone else's lock can be
  // released only with it. A file that has no lock passes here and gets the same 204 as a real
  // release.
  if (f->lock && f->lock->user_id != me->id && !f->access.can_write) return error_answer(403, "forbidden");
  if (f->lock) model.unlock_file(f->id);
  return response::json(204, "");
}

// The folder's own quota or, failing that, the nearest one above it; none when no folder on
// the way up has one.
std::optional<std::pair<std::int64_t, std::uint64_t>> folder_limit(platform_model& model, const quota_limits& limits,
                                                                   std::int64_t folder_id) {
  // Climbs from the folder through its parents. With folder 12 inside 5 inside 1 and a limit on 5
  // only, the result is 5 with its limit. The id is returned as well because the caller must
  // measure usage at that folder.
  for (auto f = model.find_folder(folder_id); f; f = model.find_folder(f->parent_id)) {
    auto it = limits.folders.find(f->id);
    // An entry that is present but holds no value counts as no limit, and the climb goes on.
    if (it != limits.folders.end() && it->second) return std::make_pair(f->id, *it->second);
    // Parent id 0 marks a top-level folder, so the climb ends here.
    if (f->parent_id == 0) break;
  }
  return std::nullopt;
}

response quotas(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const quota_limits limits = model.sharing().quotas();
  std::optional<std::int64_t> folder_id;
  // The folder part is optional. An empty parameter counts as absent, while an id that does not
  // parse gets the same 404 as an unknown folder.
  if (!req.query_param("folder").empty()) {
    folder_id = parse_route_id(req.query_param("folder"));
    const auto f = folder_id ? model.find_folder(*folder_id) : std::nullopt;
    if (!f || f->deleted) return error_answer(404, "no such folder");
  }
  // Both sums run over every root the model lists. The second counts the caller's files wherever
  // they lie, not just those under the caller's own root.
  std::uint64_t platform_used = 0, user_used = 0;
  for (const auto& root : model.roots()) {
    platform_used += stored_bytes_below(model, root.id);
    user_used += stored_bytes_below(model, root.id, me->id);
  }
  const auto user_limit = limits.users.find(me->id);

  rapidjson::StringBuffer out;
  json_writer w(out);
  w.StartObject();
  usage_part(w, "platform", limits.platform, platform_used);
  // A user without an entry in the limits gets a null quota, but the used bytes are still
  // reported.
  usage_part(w, "user", user_limit == limits.users.end() ? std::nullopt : user_limit->second, user_used);
  if (folder_id) {
    const auto limit = folder_limit(model, limits, *folder_id);
    w.Key("folder");
    w.StartObject();
    quota_member(w, limit ? std::optional<std::uint64_t>(limit->second) : std::nullopt);
    w.Key("used");
    // Usage is measured where the limit sits, not where the question was asked. If 12 is asked for
    // and the limit is on its parent 5, the bytes below 5 count, including those in siblings of
    // 12. Without a limit it is 12 itself, and the inner "folder" member is null.
    w.Uint64(stored_bytes_below(model, limit ? limit->first : *folder_id));
    w.Key("folder");
    if (limit)
      w.Int64(limit->first);
    else
      w.Null();
    w.EndObject();
  }
  w.EndObject();
  return response::json(200, finish(out));
}

response folder_rights(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto id = route_id(req);
  const auto f = id ? model.find_folder(*id == 0 ? me->root_id : *id) : std::nullopt;
  if (!f || f->deleted) return error_answer(404, "no such folder");
  // This refers into the local optional, so it must not be used once f is gone.
  const rights& r = f->access;
  rapidjson::StringBuffer out;
  json_writer w(out);
  // The rights object is wrapped in an array of one element, and a right that is not held is sent
  // as false instead of being dropped.
  w.StartArray();
  w.StartObject();
  const std::pair<const char*, bool> bits[] = {{"Read", r.can_read},     {"Write", r.can_write},
                                               {"Download", r.can_download}, {"Edit", r.can_edit},
                                               {"Delete", r.can_delete}, {"Share", r.can_share}};
  for (const auto& [name, held] : bits) {
    w.Key(name);
    w.Bool(held);
  }
  w.EndObject();
  w.EndArray();
  return response::json(200, finish(out));
}

// The user's own root, then the corporate and the shared space, each with its first-level
// folders: the top-level folders that are not users' own roots go to the shared space when
// only their shared bit (4) is set, to the corporate space otherwise.
response roots(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto own = model.find_folder(me->root_id);
  // Flags 4 puts a folder in the shared list; flags 6 or 0 put it in the company list, because bit
  // 2 outweighs bit 4.
  std::vector<folder> company, shared;
  for (const auto& f : model.roots()) {
    if (f.id == me->root_id) continue;
    const auto owner = model.find_user(f.owner_id);
    // Leaves out the private roots of other users. A root whose owner is unknown, or whose owner
    // has a different root, stays in the listing.
    if (owner && owner->root_id == f.id) continue;
    ((f.flags & 4) && !(f.flags & 2) ? shared : company).push_back(f);
  }
  rapidjson::StringBuffer out;
  json_writer w(out);
  // The id is a pointer so that null can mean "no id member": the company and shared spaces are
  // groupings with no folder behind them.
  auto space = [&](const char* type, const std::string& name, const std::int64_t* id,
                   const std::vector<folder>& folders) {
    w.StartObject();
    w.Key("type");
    w.String(type);
    if (id) {
      w.Key("id");
      w.Int64(*id);
    }
    w.Key("name");
    w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    w.Key("content");
    w.StartObject();
    w.Key("folders");
    w.StartArray();
    for (const auto& f : folders) {
      const std::string object = folder_object(model, f, 0);
      // The folder text is already complete JSON, so it is inserted without quoting or escaping;
      // anything but one whole object would break the document.
      w.RawValue(object.c_str(), object.size(), rapidjson::kObjectType);
    }
    w.EndArray();
    w.EndObject();
    w.EndObject();
  };
  w.StartArray();
  space("private", own ? own->name : std::string(), &me->root_id, model.subfolders(me->root_id));
  space("company", "Company", nullptr, company);
  space("shared", "Shared", nullptr, shared);
  w.EndArray();
  return response::json(200, finish(out));
}

// Answers by status alone, with an empty body. Unlike the lock and rights routes, it does not turn
// id 0 into the caller's root.
response folder_head(const recorded_request& req, platform_model& model) {
  const auto me = bearer_user(req, model);
  if (!me) return unauthorized();
  const auto id = route_id(req);
  const auto f = id ? model.find_folder(*id) : std::nullopt;
  if (!f || f->deleted) return error_answer(404, "no such folder");
  if (!f->access.can_read) return error_answer(403, "forbidden");
  return response::json(200, "");
}

}  // namespace

// Adds the files of this folder, then calls itself for each subfolder. The owner filters files,
// not folders, so the walk also enters folders of other people. With a 100-byte file of user 1
// here and a 30-byte file of user 2 in a subfolder, the result is 130 without an owner and 30 for
// owner 2. The folder tree must have no cycles, or the recursion would not end.
std::uint64_t stored_bytes_below(platform_model& model, std::int64_t folder_id, std::optional<std::int64_t> owner) {
  std::uint64_t total = 0;
  for (const auto& f : model.files_in(folder_id))
    if (!owner || f.owner_id == *owner) total += f.content().size();
  for (const auto& sub : model.subfolders(folder_id)) total += stored_bytes_below(model, sub.id, owner);
  return total;
}

void add_access_routes(server& srv) {
  srv.add_route("GET", "/api/locks/{id}", locked_files);
  srv.add_route("PUT", "/api/lock/{id}", take_lock);
  srv.add_route("DELETE", "/api/lock/{id}", release_lock);
  srv.add_route("GET", "/api/quotas", quotas);
  srv.add_route("GET", "/api/rights/{id}", folder_rights);
  srv.add_route("GET", "/api/roots", roots);
  srv.add_route("HEAD", "/api/folder/{id}", folder_head);
  // Needs only a valid token; no folder is looked up.
  srv.add_route("HEAD", "/api/folders", [](const recorded_request& req, platform_model& model) {
    return bearer_user(req, model) ? response::json(200, "") : unauthorized();
  });
}

}  // namespace fakeplatform
