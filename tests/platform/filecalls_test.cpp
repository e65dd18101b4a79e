/*
 * Exercises the client's file calls against the fake platform and, in two tests without a server,
 * the JSON readers for file records. The server tests seed the model, make one client call, then
 * compare its result with the model and with the newest journal entry, which has to be read before
 * another request replaces it as the last. Errors come either from the model itself, such as a
 * missing id, a lock or missing rights, or from a fault that dictates the answer. Faults stay
 * queued on the server, so loops over several answers clear them before adding the next.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "api/fileparsing.h"
#include "routehelpers.h"
#include "treefixture.h"

namespace pt = boost::posix_time;
using fakeplatform::response;

namespace {

// Adds a shorthand for dictated answers to the tree fixture, which supplies the client, the
// server, the account and its root folder.
class file_test : public tree_fixture {
 protected:
  // A non-empty body replaces the one the answer would have had. With an empty body just the
  // status is dictated, unless replace is set, which makes the answer's body truly empty.
  fakeplatform::fault answer_with(const std::string& method, const std::string& path, int status,
                                  const std::string& body = "", bool replace = false) {
    fakeplatform::fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.body = body;
    f.replace_body = replace || !body.empty();
    server->add_fault(f);
    return f;
  }
};

// Parse copies strings into the document's own allocator, so the text may be a temporary. Errors
// are not checked here; callers pass well-formed JSON.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return d;
}

}  // namespace

// The two readers of the file object, side by side.
TEST(file_parsing, document_and_value_readers) {
  // Several members have an unexpected type or form on purpose: a numeric guid, a text for
  // can_write, fractions for size and modification. The id is 2^32 + 1, which would shrink to 1 in
  // 32 bits.
  const auto doc = parse(R"({"id": 4294967297, "parent_id": -5, "name": "a.txt", "guid": 7, "hash": "abc",
      "size": 12.9, "can_write": "yes", "can_edit": false, "modification": 12.9, "creation": 0,
      "lock": {"owner": "Ann"}})");
  FolderInfoCustom holder;
  const auto d = jsonparsing::get_file_from_object(doc, &holder);
  const auto v = jsonparsing::get_file_from_value(doc);
  // The document reader stores the holder it is given as the parent. The value reader takes none
  // and leaves the pointer null.
  EXPECT_EQ(d->parent, &holder);
  EXPECT_EQ(v->parent, nullptr);
  EXPECT_EQ(d->id, 4294967297LL);
  EXPECT_EQ(v->id, 4294967297LL);
  EXPECT_EQ(d->parent_id, -5);
  EXPECT_EQ(v->parent_id, 0);  // negative: left at its default
  EXPECT_EQ(d->name, "a.txt");
  EXPECT_EQ(d->hash, "abc");
  // A guid that is not a string is left empty and not converted to text.
  EXPECT_TRUE(d->guid.isEmpty());
  // Fractions are cut, not rounded: 12.9 becomes 12, and the modification time below likewise
  // becomes "@12".
  EXPECT_EQ(d->size, 12u);
  EXPECT_EQ(v->size, 12u);
  for (const auto* f : {d.get(), v.get()}) {
    EXPECT_FALSE(f->can_write);   // not a boolean
    EXPECT_FALSE(f->can_edit);
    EXPECT_TRUE(f->can_share);    // absent: the default
    // The cast is there because f points to a const record while to_string is called on a member
    // of a mutable one.
    EXPECT_EQ(const_cast<FileInfoCustom*>(f)->modification.to_string(), "@12");
    EXPECT_EQ(f->creation, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
  }
  // A lock needs all four members for the value reader, any member for the document reader.
  ASSERT_NE(d->lock, nullptr);
  EXPECT_EQ(d->lock->owner, "Ann");
  EXPECT_EQ(d->lock->owner_id, "");
  EXPECT_FALSE(d->lock->readable);
  EXPECT_EQ(v->lock, nullptr);

  // The offset is applied on reading: 10:20:30 at +02:00 is 08:20:30 UTC. The parent id, 2^33, is
  // positive and wider than 32 bits, so the value reader has to keep it whole.
  const auto full = parse(R"({"creation": "2024-05-01T10:20:30+02:00", "parent_id": 8589934592,
      "lock": {"owner_id": "u7", "owner": "Bob", "readable": true, "writeable": false}})");
  const auto v2 = jsonparsing::get_file_from_value(full);
  EXPECT_EQ(v2->parent_id, 8589934592LL);
  EXPECT_EQ(v2->creation, QDateTime(QDate(2024, 5, 1), QTime(8, 20, 30), Qt::UTC));
  ASSERT_NE(v2->lock, nullptr);
  EXPECT_EQ(v2->lock->owner_id, "u7");
  EXPECT_TRUE(v2->lock->readable);
  // Even the document reader wants at least one member: an empty lock object counts as no lock.
  EXPECT_EQ(jsonparsing::get_file_from_object(parse(R"({"lock": {}})"), nullptr)->lock, nullptr);

  // The call expects a single file object. An array, even one holding a valid record, and a text
  // that is not JSON both give null.
  EXPECT_EQ(jsonparsing::get_file_infos("[{\"id\": 1}]"), nullptr);
  EXPECT_EQ(jsonparsing::get_file_infos("<html>"), nullptr);
}

// Lengths count bytes, not characters. Up to 28 bytes the owner stays whole; beyond that it is cut
// at 28, or earlier at the start of a character that would be split, and "..." is added. In the
// last row the three bytes of "€" are the 27th to 29th, so just the 26 letters before it remain.
TEST(file_parsing, lock_owner_cut_on_a_character) {
  const std::string a27(27, 'a');
  struct row {
    std::string owner, shown;
  } rows[] = {
      {std::string(28, 'a'), std::string(28, 'a')},
      {std::string(29, 'a'), std::string(28, 'a') + "..."},
      {a27 + "\xC3\xA9", a27 + "..."},  // 29 bytes: the cut would split the "é", which is left out
      {std::string(26, 'a') + "\xC3\xA9", std::string(26, 'a') + "\xC3\xA9"},  // 28 bytes: whole
      {std::string(26, 'a') + "\xE2\x82\xAC" + "b", std::string(26, 'a') + "..."},  // "€" across the cut
  };
  for (const auto& r : rows) {
    EXPECT_EQ(jsonparsing::shorten_lock_owner(r.owner), r.shown) << r.owner;
    // The same owner read from a lock object has to come out shortened too, so callers of the
    // reader get the display form and not the full name.
    const auto doc = parse("{\"lock\": {\"owner\": \"" + r.owner + "\"}}");
    EXPECT_EQ(jsonparsing::get_file_from_object(doc, nullptr)->lock->owner, r.shown);
  }
}

TEST_F(file_test, create_empty_file) {
  const std::int64_t locked_folder = model().add_folder(my_root, "ro", me);
  fakeplatform::rights read_only;
  read_only.can_write = false;
  model().set_rights(locked_folder, read_only);

  logtap tap;
  // A negative parent stands for the account's own root: it goes out as "0", written as a string,
  // and the record that comes back carries the root's real id.
  auto made = client->create_empty_file("n.txt", -1, "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_EQ(made.second, ApiResponse::ok);
  ASSERT_TRUE(made.first);
  EXPECT_GT(made.first->id, 4294967296LL);
  EXPECT_EQ(made.first->parent_id, my_root);
  EXPECT_EQ(server->journal().back().body,
            R"({"name":"n.txt","hash":"d41d8cd98f00b204e9800998ecf8427e","parent_id":"0"})");

  // Rows with fault 0 are refused by the model itself, for missing rights or a forbidden
  // character; the others get their status from a fault. A null line means that no particular log
  // text is expected, as for 409, which has no code of its own here and ends as unknown_error.
  struct row {
    std::string name;
    std::int64_t parent;
    int fault;  // 0: none
    const char* fault_body;
    ApiResponse code;
    const char* line;
  } rows[] = {
      {"x.txt", locked_folder, 0, "", ApiResponse::forbidden,
       "[API] (403) Impossible de creer un fichier vide. Droits insuffisants."},
      {"a:b", my_root, 0, "", ApiResponse::invalid_name,
       "[API] (422) Impossible de creer un fichier vide. Le nom du fichier contient des caracteres non-autorises"},
      {"y.txt", my_root, 423, "", ApiResponse::locked,
       "[API] (423) Impossible de creer un fichier vide. Le fichier est verrouille par quelqu'un d'autre."},
      {"y.txt", my_root, 507, "", ApiResponse::insufficient_storage,
       "[API] (507) Impossible de creer un fichier vide. Probleme de quota/espace"},
      {"y.txt", my_root, 409, "", ApiResponse::unknown_error, nullptr},
      // A success whose body is no file object is no success.
      {"z.txt", my_root, 201, "[]", ApiResponse::unknown_error, "[API] JSON create_empty_file Parse error"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server->clear_faults();
    if (r.fault) {
      fakeplatform::fault f;
      f.method = "POST";
      f.path = "/api/file";
      f.status = r.fault;
      // An empty fault_body leaves the answer's body alone and changes just the status. The 201
      // row needs the replacement, since its point is a success status over a body of the wrong
      // kind.
      f.replace_body = *r.fault_body != 0;
      f.body = r.fault_body;
      server->add_fault(f);
    }
    auto result = client->create_empty_file(r.name, r.parent, "h");
    EXPECT_EQ(result.second, r.code);
    EXPECT_FALSE(result.first);
    if (r.line) {
      // The tap is shared by the whole table and keeps the lines of earlier rows. The check still
      // tells the rows apart because each expected text is different.
      EXPECT_TRUE(tap.has(logtap::error, r.line)) << tap.dump();
    }
  }
}

// A name the folder holds already names that file: its record comes back as it is (the caller
// compares the hash), no second file is made; held by another account it is refused.
TEST_F(file_test, create_empty_file_on_a_taken_name_answers_that_file) {
  const std::int64_t there = model().add_file(my_root, "t.txt", "content", me);
  const std::int64_t other = model().add_user("bob", "pw", "bob-token");
  // The hash sent differs from that of the stored "content". The reply carries the stored hash, so
  // the caller can notice the difference, and the file's bytes stay as they were.
  auto same = client->create_empty_file("t.txt", my_root, "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_EQ(same.second, ApiResponse::ok);
  ASSERT_TRUE(same.first);
  EXPECT_EQ(same.first->id, there);
  EXPECT_EQ(same.first->hash, fakeplatform::md5_hex("content"));
  EXPECT_EQ(model().files_in(my_root).size(), 1u);
  EXPECT_EQ(model().find_file(there)->content(), "content");

  ASSERT_TRUE(model().lock_file(there, other));
  EXPECT_EQ(client->create_empty_file("t.txt", my_root, "h").second, ApiResponse::locked);
  EXPECT_EQ(model().files_in(my_root).size(), 1u);
}

TEST_F(file_test, whole_file_upload_checks_the_size) {
  const std::int64_t file = model().add_file(my_root, "a.txt", "old", me);
  const std::string local = testenv::make_temp_dir("up") + "/a.txt";
  ASSERT_TRUE(testenv::write_file(local, "hello world"));
  auto uploaded = client->upload_file(local, file);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->size, 11u);
  EXPECT_EQ(model().find_file(file)->content(), "hello world");
  EXPECT_EQ(server->journal().back().target, "/api/file/" + std::to_string(file) + "/upload");
  EXPECT_EQ(server->journal().back().method, "PUT");

  // The platform reports another size: the upload failed.
  answer_with("PUT", "/api/file/{id}/upload", 200, "{\"id\": " + std::to_string(file) + ", \"size\": 3}");
  EXPECT_FALSE(client->upload_file(local, file));
  logtap tap;
  EXPECT_FALSE(client->upload_file(local, file + 1000));
  EXPECT_TRUE(tap.has(logtap::error, "Erreur en modifiant le fichier"));
}

TEST_F(file_test, delete_file_with_its_versions) {
  const std::int64_t a = model().add_file(my_root, "a.txt", "x", me);
  // With the client's initial setting a deletion goes to the trash and covers all versions; both
  // choices are visible in the query.
  EXPECT_EQ(client->delete_file(a), DeleteFileResult::Ok);
  EXPECT_EQ(server->journal().back().target, "/api/file/" + std::to_string(a) + "?trash=true&versions=all");
  EXPECT_TRUE(model().find_file(a)->deleted);
  client->set_trash(false);
  logtap tap;
  // The file is already deleted, so the same call now ends as NotFound. The query still shows that
  // set_trash(false) took effect.
  EXPECT_EQ(client->delete_file(a), DeleteFileResult::NotFound);
  EXPECT_EQ(server->journal().back().query, "trash=false&versions=all");
  EXPECT_TRUE(tap.has(logtap::error, "[API] (404) Impossible de supprimer le fichier distant. Le fichier n'existe pas."));
  // The second argument asks for the trash in this one call, overriding the client's setting of
  // false.
  client->delete_file(a, true);
  EXPECT_EQ(server->journal().back().query, "trash=true&versions=all");

  struct row {
    int status;
    DeleteFileResult result;
  } rows[] = {{204, DeleteFileResult::Ok},
              {409, DeleteFileResult::Conflicted},
              {402, DeleteFileResult::PaymentRequired},
              {403, DeleteFileResult::PermissionDenied},
              {401, DeleteFileResult::InvalidAccount},
              {500, DeleteFileResult::Unknown}};
  for (const auto& r : rows) {
    server->clear_faults();
    answer_with("DELETE", "/api/file/{id}", r.status, "", true);
    EXPECT_EQ(client->delete_file(a), r.result) << r.status;
  }
}

TEST_F(file_test, file_information_and_fields) {
  const std::int64_t folder = model().add_folder(my_root, "A", me);
  const std::int64_t file = model().add_file(folder, "a.txt", "abc", me);
  // The account's own lock is reported like anyone else's, with the owner's id as text, so the
  // caller has to compare ids to tell whose it is.
  model().lock_file(file, me);

  auto info = client->get_file_infos(std::to_string(file));
  ASSERT_EQ(info.second, ApiResponse::ok);
  EXPECT_EQ(info.first->id, file);
  EXPECT_EQ(info.first->parent_id, folder);
  EXPECT_EQ(info.first->size, 3u);
  EXPECT_EQ(info.first->hash, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(info.first->guid.toStdString(), "guid-" + std::to_string(file));
  ASSERT_NE(info.first->lock, nullptr);
  EXPECT_EQ(info.first->lock->owner_id, std::to_string(me));
  EXPECT_EQ(server->journal().back().query,
            "_query=file.id,file.name,file.parent_id,file.size,file.hash,file.can_download,file.can_write,"
            "file.can_edit,file.can_delete,file.can_share,file.modification,file.creation,file.guid");
  // The second argument adds "&latest=true" at the end of the query; the 12 compared characters
  // are exactly that suffix.
  EXPECT_EQ(client->get_latest_file_infos(file, true).second, ApiResponse::ok);
  EXPECT_EQ(server->journal().back().query.substr(server->journal().back().query.size() - 12), "&latest=true");

  // The id is one path segment, whatever it holds.
  client->get_file_infos(std::to_string(file) + "/versions");
  EXPECT_EQ(server->journal().back().target.find("/api/file/" + std::to_string(file) + "%2Fversions?"), 0u);

  // The outcome travels with the values, under the key "return_value", and has to be checked
  // before the fields are used. The query names the fields in the order asked, each with the
  // prefix "file.".
  auto fields = client->get_file_fields(file, false, {"name", "id", "parent_id"});
  EXPECT_EQ(fields.get<ApiResponse>("return_value"), ApiResponse::ok);
  EXPECT_EQ(fields.get<std::string>("name"), "a.txt");
  EXPECT_EQ(fields.get<std::uint64_t>("id"), static_cast<std::uint64_t>(file));
  EXPECT_EQ(fields.get<std::uint64_t>("parent_id"), static_cast<std::uint64_t>(folder));
  EXPECT_EQ(server->journal().back().query, "_query=file.name,file.id,file.parent_id");
  const std::size_t before = server->request_count();
  // One name the call cannot deliver, here "size", turns the whole result into unknown_error,
  // although the request is sent and "name" is a field it knows.
  auto unknown = client->get_file_fields(file, true, {"name", "size"});
  EXPECT_EQ(server->request_count(), before + 1);  // asked all the same
  EXPECT_EQ(unknown.get<ApiResponse>("return_value"), ApiResponse::unknown_error);
  EXPECT_EQ(server->journal().back().query, "_query=file.name,file.size&latest=true");
  EXPECT_EQ(client->get_file_fields(file + 99, false, {"name"}).get<ApiResponse>("return_value"),
            ApiResponse::not_found);

  auto parent = client->get_file_parent_id(file);
  EXPECT_EQ(parent, std::make_pair(folder, ApiResponse::ok));
  EXPECT_EQ(server->journal().back().query, "_query=file.parent_id");
  // Missing, zero and a number written as text are all rejected under status 200: the parent id
  // has to be a real, non-zero number before the call reports ok.
  for (const char* body : {"{}", "{\"parent_id\": 0}", "{\"parent_id\": \"5\"}"}) {
    server->clear_faults();
    answer_with("GET", "/api/file/{id}", 200, body);
    EXPECT_EQ(client->get_file_parent_id(file).second, ApiResponse::unknown_error) << body;
  }
  server->clear_faults();
  EXPECT_EQ(client->get_file_parent_id(file + 99).second, ApiResponse::not_found);

  std::string guid;
  int status = 0;
  // The guid and the HTTP status come back through the arguments; the returned bool tells whether
  // the guid may be used.
  EXPECT_TRUE(client->get_file_guid(file, guid, status));
  EXPECT_EQ(guid, "guid-" + std::to_string(file));
  EXPECT_FALSE(client->get_file_guid(file + 99, guid, status));
  EXPECT_EQ(status, 404);

  // No answer at all (libcurl's own second try on a new connection included).
  fakeplatform::fault cut;
  cut.cut_after = 0;
  // With a single cut the second try would get a real answer and the call would report ok, so both
  // tries have to fail for no_answer to appear.
  cut.times = 2;
  server->add_fault(cut);
  EXPECT_EQ(client->get_file_infos(std::to_string(file)).second, ApiResponse::no_answer);
}

TEST_F(file_test, versions) {
  const std::int64_t file = model().add_file(my_root, "a.txt", "one", me);
  model().add_version(file, "three");
  auto versions = client->get_file_versions(file);
  ASSERT_EQ(versions.first, ApiResponse::ok);
  ASSERT_TRUE(versions.second);
  ASSERT_EQ(versions.second->size(), 2u);
  // The list runs from oldest to newest: the second entry is "three" with its 5 bytes. Versions
  // have no holder, so the parent stays null.
  EXPECT_EQ((*versions.second)[1]->size, 5u);
  EXPECT_EQ((*versions.second)[1]->parent, nullptr);
  std::vector<std::int64_t> ids;
  int status = 0;
  EXPECT_TRUE(client->get_file_version_ids(file, ids, status));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, file}));  // the current version is the file itself
  EXPECT_EQ(server->journal().back().target, "/api/file/" + std::to_string(file) + "/versions?_query=file.id");

  // An empty array is a valid answer and gives an empty list. An object around the array is not
  // accepted, even when it contains a list of versions.
  answer_with("GET", "/api/file/{id}/versions", 200, "[]");
  versions = client->get_file_versions(file);
  EXPECT_EQ(versions.first, ApiResponse::ok);
  EXPECT_TRUE(versions.second && versions.second->empty());
  answer_with("GET", "/api/file/{id}/versions", 200, "{\"versions\": []}");
  EXPECT_EQ(client->get_file_versions(file).first, ApiResponse::unknown_error);
  answer_with("GET", "/api/file/{id}/versions", 200, "{}");
  // Emptied because the vector still holds the ids of the earlier call. Here status is 200
  // although the call fails, so callers have to go by the returned bool and not by the status.
  ids.clear();
  EXPECT_FALSE(client->get_file_version_ids(file, ids, status));  // no list is not an empty one
  EXPECT_EQ(status, 200);
  EXPECT_EQ(client->get_file_versions(file + 99).first, ApiResponse::not_found);
}

TEST_F(file_test, path_lookups) {
  const std::int64_t folder = model().add_folder(my_root, "A B", me);
  const std::int64_t file = model().add_file(folder, "c&d.txt", "x", me);
  // A negative root is sent as 0. The path is percent-encoded as a whole, slash included; an "&"
  // left as it is would end the parameter and lose "d.txt".
  auto found = client->get_file_by_path(-3, "A B/c&d.txt");
  ASSERT_EQ(found.second, ApiResponse::ok);
  EXPECT_EQ(found.first->id, file);
  EXPECT_EQ(server->journal().back().query, "root=0&path=A%20B%2Fc%26d.txt");
  logtap tap;
  auto missing = client->get_file_by_path(my_root, "A B/none.txt");
  EXPECT_EQ(missing.second, ApiResponse::not_found);
  EXPECT_FALSE(missing.first);
  // A path that does not exist is an ordinary outcome of this lookup, so it is reported through
  // the code without an error line in the log.
  EXPECT_FALSE(tap.has_level(logtap::error));
  answer_with("GET", "/api/path", 402);
  EXPECT_EQ(client->get_file_by_path(my_root, "x").second, ApiResponse::payment_required);
  server->clear_faults();

  // The answer is relative to the root given and starts with a slash. The last argument selects
  // the object type sent, "Fichier" for a file and "Dossier" for a folder.
  auto path = client->get_object_path(-1, file, true);
  EXPECT_EQ(path, std::make_pair(std::string("/A B/c&d.txt"), ApiResponse::ok));
  EXPECT_EQ(server->journal().back().query,
            "root=0&object_type=Fichier&object_id=" + std::to_string(file));
  EXPECT_EQ(client->get_object_path(my_root, folder, false).first, "/A B");
  EXPECT_EQ(server->journal().back().query,
            "root=" + std::to_string(my_root) + "&object_type=Dossier&object_id=" + std::to_string(folder));
  // A 200 without a usable path, whether missing, empty or not a string, is reported as not_found,
  // so ok comes with a non-empty path.
  for (const char* body : {"{}", "{\"object\": \"\"}", "{\"object\": 5}"}) {
    server->clear_faults();
    answer_with("GET", "/api/objectpath", 200, body);
    EXPECT_EQ(client->get_object_path(my_root, file, true).second, ApiResponse::not_found) << body;
  }
}

TEST_F(file_test, dates_in_utc_to_the_second) {
  const std::int64_t file = model().add_file(my_root, "a.txt", "x", me);
  // The fraction .456 is dropped on sending, giving "10:20:30Z". The time is taken as UTC already
  // and is not shifted.
  const pt::ptime creation = pt::time_from_string("2024-05-01 10:20:30.456");
  const pt::ptime modification = pt::time_from_string("2024-06-02 00:00:01");
  EXPECT_EQ(client->set_file_dates(file, creation, modification), ApiResponse::ok);
  EXPECT_EQ(server->journal().back().body,
            R"({"creation":"2024-05-01T10:20:30Z","modification":"2024-06-02T00:00:01Z"})");
  EXPECT_EQ(model().find_file(file)->creation, "2024-05-01T10:20:30Z");
  // not_a_date_time leaves its member out of the body, so that date is not sent at all. With both
  // left out the request is still made, with an empty object.
  client->set_file_dates(file, pt::ptime(pt::not_a_date_time), modification);
  EXPECT_EQ(server->journal().back().body, R"({"modification":"2024-06-02T00:00:01Z"})");
  client->set_file_dates(file, pt::ptime(pt::not_a_date_time), pt::ptime(pt::not_a_date_time));
  EXPECT_EQ(server->journal().back().body, "{}");
  // The account's own lock is enough to refuse a change of dates, so a caller holding the lock
  // gets locked as well.
  model().lock_file(file, me);
  EXPECT_EQ(client->set_file_dates(file, creation, modification), ApiResponse::locked);
  EXPECT_EQ(client->set_file_dates(file + 99, creation, modification), ApiResponse::not_found);
}
