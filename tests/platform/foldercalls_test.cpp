/*
 * Calls the folder methods of the API client against a fake platform and checks how folder objects
 * are read from JSON and how creation, renaming, moving, dating, deletion and queries behave. A
 * test puts folders in the platform's model, makes a call, and compares the returned code with the
 * request in the server's journal, the state of the model and the line in the log. Journal, log
 * and waiting faults are shared by all steps of a test, so the order of the steps counts:
 * journal().back() is the request of the call just made.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <functional>

#include "api/folderparsing.h"
#include "treefixture.h"

namespace pt = boost::posix_time;

namespace {

class folder_test : public tree_fixture {
 protected:
  // Makes a matching request fail with the given status, after letting skip earlier ones through:
  // with skip 1 the second request fails. The given body replaces the normal one. A fault is used
  // up by one request, as later calls on the same path succeed without clear_faults().
  void fail_next(const std::string& method, const std::string& path, int status, int skip = 0,
                 const std::string& body = "") {
    fakeplatform::fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.skip = skip;
    f.replace_body = true;
    f.body = body;
    server->add_fault(f);
  }
  // Returns copies, so the result stays valid after clear_journal().
  std::vector<fakeplatform::recorded_request> posts() const {
    std::vector<fakeplatform::recorded_request> out;
    for (const auto& r : server->journal())
      if (r.method == "POST") out.push_back(r);
    return out;
  }
};

// The JSON document dies on return, so the folder must own everything it took from it. The null
// parent makes it the top of its tree.
std::unique_ptr<FolderInfoCustom> read_folder(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str());
  return jsonparsing::get_folder_from_object(d, nullptr);
}

}  // namespace

TEST_F(folder_test, folder_object_reader) {
  // The ids exceed 2^32 to show that none is cut to 32 bits. Other values have an unexpected form:
  // 2.7 is truncated to 2, 1e3 is read as 1000, and the 1 of can_read does not count as true.
  const auto f = read_folder(R"({"id": 4294967299, "parent_id": 0, "name": "Docs", "can_write": true,
      "can_read": 1, "flags": 8, "nb_d_folders": 2.7, "size": 1e3, "modification": 1700000000,
      "creation": "2024-05-01T10:20:30Z", "owner_id": 12, "path": "/Docs",
      "content": {"folders": [{"id": 4294967300, "name": "Sub", "content": {"files": [{"id": 5, "name": "f"}]}}],
                  "files": [{"id": 6, "name": "g", "parent_id": 4294967299}]}})");
  EXPECT_EQ(f->id, 4294967299LL);
  EXPECT_EQ(f->parent_id, -1);  // a parent of 0 is the user's root
  EXPECT_EQ(f->parent, nullptr);
  EXPECT_TRUE(f->can_write);
  EXPECT_FALSE(f->can_read);     // not a boolean
  EXPECT_FALSE(f->can_delete);   // not given: not assumed
  EXPECT_EQ(f->flags, 8);
  EXPECT_EQ(f->nb_d_folders, 2);
  EXPECT_EQ(f->size, 1000u);
  EXPECT_EQ(f->modification.to_string(), "@1700000000");
  EXPECT_EQ(f->creation, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC));
  // The owner id came as a number, not as text, and is left out instead of converted.
  EXPECT_TRUE(f->owner_id.isEmpty());
  ASSERT_EQ(f->folders.size(), 1u);
  // The parent links are plain pointers into the tree that f owns, so they hold only as long as f
  // lives.
  EXPECT_EQ(f->folders[0]->parent, f.get());
  EXPECT_EQ(f->folders[0]->parent_id, 0);  // absent: stays 0
  ASSERT_EQ(f->folders[0]->files.size(), 1u);
  EXPECT_EQ(f->folders[0]->files[0]->parent, f->folders[0]);
  ASSERT_EQ(f->files.size(), 1u);
  EXPECT_EQ(f->files[0]->parent_id, 4294967299LL);

  // Top-level folders are placed by their flags (the configured user is "marie").
  struct row {
    const char* path;
    int flags;
    const char* owner;
    std::int64_t parent;
  } rows[] = {
      {"/", 2, "", -3},       {"/", 4, "bob", -2},    {"/", 4, "marie", 77}, {"/", 4, nullptr, -2},
      {"/", 6, "bob", 77},    {"/", 0, "", -3},       {"/", 8, "", 77},      {"/x", 2, "", 77},
  };
  for (const auto& r : rows) {
    std::string json = std::string("{\"parent_id\": 77, \"path\": \"") + r.path +
                       "\", \"flags\": " + std::to_string(r.flags);
    // A null owner leaves the key out altogether, which the reader treats like another user's
    // folder when the flags are 4.
    if (r.owner) json += std::string(", \"owner\": \"") + r.owner + "\"";
    EXPECT_EQ(read_folder(json + "}")->parent_id, r.parent) << json;
  }
  EXPECT_EQ(read_folder(R"({"parent_id": 77, "path": "/"})")->parent_id, 77);  // no flags: left alone
  configurationmanager::getInstance()->setUsername("");
  // The same folder went to -2 in the table above; after the change of the configured name it
  // keeps its 77.
  EXPECT_EQ(read_folder(R"({"parent_id": 77, "path": "/", "flags": 4, "owner": "bob"})")->parent_id, 77);
}

TEST_F(folder_test, create_one_folder) {
  logtap tap;
  // Starts as true, so the check below proves that the call writes false and does not just leave
  // the variable alone.
  bool existed = true;
  auto made = client->create_folder("Docs", -2, false, &existed, false);
  ASSERT_EQ(made.second, ApiResponse::ok);
  EXPECT_FALSE(existed);
  EXPECT_EQ(made.first->parent_id, my_root);
  EXPECT_GT(made.first->id, 4294967296LL);
  // The virtual parent -2 is sent as 0, and as a string. The platform places the folder under the
  // user's root.
  EXPECT_EQ(posts().back().body, R"({"name":"Docs","parent_id":"0"})");
  const std::int64_t docs = made.first->id;
  // Gives "Docs" some content, so that the next two calls can be told apart by whether they return
  // it.
  model().add_folder(docs, "inside", me);

  // Existing folders: taken when accepted, with or without what they hold.
  made = client->create_folder("Docs", my_root, true, &existed, false);
  ASSERT_EQ(made.second, ApiResponse::ok);
  EXPECT_TRUE(existed);
  EXPECT_EQ(made.first->id, docs);
  EXPECT_EQ(made.first->folders.size(), 1u);
  // The last argument leaves out the content of an existing folder. The pointer for the existed
  // flag may be null.
  made = client->create_folder("Docs", my_root, true, nullptr, true);
  ASSERT_EQ(made.second, ApiResponse::ok);
  EXPECT_TRUE(made.first->folders.empty());
  EXPECT_TRUE(made.first->files.empty());

  // Only the case differs. The platform answers with "Docs", and the client refuses it even though
  // existing folders are accepted here.
  made = client->create_folder("docs", my_root, true, &existed, false);
  EXPECT_EQ(made.second, ApiResponse::case_conflict);
  EXPECT_FALSE(made.first);
  EXPECT_TRUE(tap.has(logtap::error,
                      "[API] creation de dossier distant, erreur : dossier 'docs' deja existant sous la forme 'Docs'"));
  // The platform answers 200 with the existing folder, as the log line shows. The client makes an
  // error of it because the caller does not accept existing folders.
  made = client->create_folder("Docs", my_root, false, &existed, false);
  EXPECT_EQ(made.second, ApiResponse::unknown_error);
  EXPECT_FALSE(made.first);
  EXPECT_TRUE(tap.has(logtap::error, "[API] (HTTP 200) Impossible de creer le dossier."));

  fakeplatform::rights read_only;
  read_only.can_write = false;
  model().set_rights(docs, read_only);
  // A fault of 0 means that the model itself refuses: 403 for the folder made read-only above, 422
  // for the name with the bar. The other statuses are injected.
  struct row {
    const char* name;
    std::int64_t parent;
    int fault;
    ApiResponse code;
    const char* line;
  } rows[] = {
      {"x", docs, 0, ApiResponse::forbidden,
       "[API] (403) Impossible de creer le dossier. L'utilisateur n'a pas les droits d'ecriture."},
      {"a|b", my_root, 0, ApiResponse::invalid_name, "[API] (422) Impossible de creer le dossier. Caractere invalide"},
      {"x", my_root, 507, ApiResponse::insufficient_storage,
       "[API] (507) Impossible de creer le dossier. Espace insuffisant sur la plateforme"},
      {"x", my_root, 500, ApiResponse::unknown_error, "[API] (500) Impossible de creer le dossier. Erreur inconnue"},
      {"x", my_root, 402, ApiResponse::payment_required,
       "[API] (402) Impossible de creer le dossier. La plateforme a expire. Paiement requis."},
      {"x", my_root, 401, ApiResponse::unauthorized, "[API] (401) Impossible de creer le dossier. Token invalide."},
      {"x", my_root, 418, ApiResponse::unknown_error, "[API] (HTTP 418) Impossible de creer le dossier."},
  };
  for (const auto& r : rows) {
    server->clear_faults();
    if (r.fault) fail_next("POST", "/api/folder", r.fault);
    EXPECT_EQ(client->create_folder(r.name, r.parent, true, nullptr, false).second, r.code) << r.line;
    // The log keeps all lines of the test, so each row needs a text that no other row produces;
    // the status in it sees to that.
    EXPECT_TRUE(tap.has(logtap::error, r.line)) << r.line;
  }
  server->clear_faults();
  // A success status with an unreadable body must still end as an error, since there is no folder
  // to return.
  fail_next("POST", "/api/folder", 201, 0, "not json");
  EXPECT_EQ(client->create_folder("y", my_root, true, nullptr, false).second, ApiResponse::unknown_error);
  EXPECT_TRUE(tap.has(logtap::error,
                      "[API] creation de dossier distant, erreur : erreur de parsage lors de la creation du dossier 'y'"));
}

TEST_F(folder_test, create_a_chain_of_folders) {
  const std::int64_t x = model().add_folder(my_root, "X", me);
  std::vector<std::int64_t> existing;
  // The virtual parent -1 is accepted as the start of the chain. Only the ids of folders that were
  // already there are put in existing, here X alone.
  auto chain = client->create_folders({"X", "Y", "Z"}, -1, true, &existing, false);
  ASSERT_EQ(chain.second, ApiResponse::ok);
  EXPECT_EQ(existing, std::vector<std::int64_t>{x});
  ASSERT_NE(chain.first.last, nullptr);
  EXPECT_EQ(chain.first.last->name, "Z");
  ASSERT_NE(chain.first.last->parent, nullptr);
  EXPECT_EQ(chain.first.last->parent->name, "Y");
  // first owns the whole chain and last points to its deepest folder, so last must not be used
  // once first is gone.
  EXPECT_EQ(chain.first.last->parent->parent, chain.first.first.get());
  EXPECT_EQ(chain.first.first->id, x);
  const auto sent = posts();
  // Three requests for two new folders: X is posted too, without being looked up beforehand. Each
  // answer gives the parent id for the next request.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, R"({"name":"X","parent_id":"0"})");
  EXPECT_EQ(sent[1].body, R"({"name":"Y","parent_id":")" + std::to_string(x) + "\"}");
  const auto y = model().find_subfolder(x, "Y");
  ASSERT_TRUE(y);
  EXPECT_EQ(chain.first.last->parent_id, y->id);

  // The second of three fails: the first stays on the platform, the third is never asked.
  server->clear_journal();
  logtap tap;
  // Skipping one request lets P through and makes Q fail.
  fail_next("POST", "/api/folder", 403, 1, "{\"error\":\"no\"}");
  auto failed = client->create_folders({"P", "Q", "R"}, my_root, false, nullptr, false);
  EXPECT_EQ(failed.second, ApiResponse::forbidden);
  // No partial chain is returned, although P now exists on the platform and is not removed again.
  EXPECT_FALSE(failed.first.first);
  EXPECT_EQ(failed.first.last, nullptr);
  EXPECT_EQ(posts().size(), 2u);
  const auto p = model().find_subfolder(my_root, "P");
  ASSERT_TRUE(p);
  // The line names the folder that failed and the parent it was meant for, P. The literal is split
  // after \xA9 because the following "e" is a hexadecimal digit and would be read as part of the
  // escape.
  EXPECT_TRUE(tap.has(logtap::error, "[API] fona=\"Q\" foid=" + std::to_string(p->id) +
                                         " Impossible de cr\xC3\xA9" "er le dossier distant."))
      << tap.dump();

  server->clear_journal();
  // An empty list is a success without a folder, so a caller has to test first even when the code
  // is ok.
  auto none = client->create_folders({}, my_root, false, nullptr, false);
  EXPECT_EQ(none.second, ApiResponse::ok);
  EXPECT_FALSE(none.first.first);
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(folder_test, rename_move_dates_delete) {
  const std::int64_t a = model().add_folder(my_root, "A", me);
  const std::int64_t b = model().add_folder(a, "B", me);
  auto renamed = client->rename_folder(b, "B2");
  ASSERT_EQ(renamed.second, ApiResponse::ok);
  EXPECT_EQ(renamed.first->name, "B2");
  EXPECT_EQ(model().find_folder(b)->name, "B2");
  EXPECT_EQ(server->journal().back().body, R"({"name":"B2"})");
  logtap tap;
  EXPECT_EQ(client->rename_folder(b + 99, "C").second, ApiResponse::not_found);
  EXPECT_TRUE(tap.has(logtap::error, "[API] (404) Impossible de renommer le dossier distant. Le dossier n'existe pas."));
  // An unusable name gives only unknown_error here, whereas create_folder reports invalid_name.
  EXPECT_EQ(client->rename_folder(b, "a/b").second, ApiResponse::unknown_error);

  // To a virtual parent the id goes as it is, as an unsigned number.
  auto moved = client->move_folder(b, -1);
  ASSERT_EQ(moved.second, ApiResponse::ok);
  // -1 as an unsigned 64-bit number is 2^64 - 1 = 18446744073709551615. create_folder differs on
  // both counts: it sends virtual parents as 0 and in quotes.
  EXPECT_EQ(server->journal().back().body, R"({"parent_id":18446744073709551615})");
  EXPECT_EQ(model().find_folder(b)->parent_id, my_root);
  fail_next("PUT", "/api/folder/{id}", 403, 0, "{\"error\":\"not yours\"}");
  EXPECT_EQ(client->move_folder(b, a).second, ApiResponse::forbidden);
  // The platform's own error text is appended directly after the full stop, with no space between.
  EXPECT_TRUE(tap.has(logtap::error, "[API] (403) Impossible de deplacer le dossier distant.not yours")) << tap.dump();

  // With neither date set the request is still made, with an empty object, so a missing folder is
  // still reported as not_found below.
  EXPECT_EQ(client->set_folder_dates(b, pt::ptime(pt::not_a_date_time), pt::ptime(pt::not_a_date_time)),
            ApiResponse::ok);
  EXPECT_EQ(server->journal().back().method, "PUT");
  EXPECT_EQ(server->journal().back().body, "{}");
  EXPECT_EQ(client->set_folder_dates(b, pt::time_from_string("2023-01-02 03:04:05"), pt::ptime(pt::not_a_date_time)),
            ApiResponse::ok);
  // The time is sent as UTC without conversion, and the date left unset causes no error.
  EXPECT_EQ(model().find_folder(b)->creation, "2023-01-02T03:04:05Z");
  EXPECT_EQ(client->set_folder_dates(b + 99, pt::ptime(pt::not_a_date_time), pt::ptime(pt::not_a_date_time)),
            ApiResponse::not_found);

  EXPECT_EQ(client->delete_folder(a), ApiResponse::ok);
  EXPECT_EQ(server->journal().back().target, "/api/folder/" + std::to_string(a) + "?trash=true");
  EXPECT_TRUE(model().find_folder(a)->deleted);
  client->set_trash(false);
  EXPECT_EQ(client->delete_folder(a), ApiResponse::ok);  // already gone: 404 counts as deleted
  EXPECT_EQ(server->journal().back().query, "trash=false");
  // The result is ignored; only the path that was asked for matters here.
  client->delete_folder(-1);  // virtual ids are sent as 0
  EXPECT_EQ(server->journal().back().path, "/api/folder/0");
  fail_next("DELETE", "/api/folder/{id}", 403);
  // B was moved to the root before A was deleted; the refusal comes from the injected fault.
  EXPECT_EQ(client->delete_folder(b), ApiResponse::forbidden);
  EXPECT_TRUE(tap.has(logtap::error, "[API] (403) Impossible de supprimer le dossier. Droits insuffisants."));
}

// A rename or move onto a name another item of the folder bears: 409, nothing changes, the
// client reads it as an unknown error.
TEST_F(folder_test, a_rename_or_move_onto_a_taken_name_is_refused) {
  const std::int64_t a = model().add_folder(my_root, "A", me);
  const std::int64_t b = model().add_folder(my_root, "B", me);
  model().add_folder(a, "B", me);
  model().add_file(my_root, "c.txt", "c", me);
  // The calls are stored as functions so that each runs under its own trace. All three are
  // refused, so B stays as it was and the rows do not depend on each other.
  for (const auto& [call, what] : std::vector<std::pair<std::function<folder_result()>, const char*>>{
           {[&] { return client->rename_folder(b, "A"); }, "onto a folder"},
           {[&] { return client->rename_folder(b, "c.txt"); }, "onto a file"},
           {[&] { return client->move_folder(b, a); }, "beside a folder of its name"}}) {
    SCOPED_TRACE(what);
    const auto result = call();
    EXPECT_EQ(result.second, ApiResponse::unknown_error);
    EXPECT_FALSE(result.first);
  }
  EXPECT_EQ(model().find_folder(b)->name, "B");
  EXPECT_EQ(model().find_folder(b)->parent_id, my_root);
  // A folder's own name is not a taken name: renaming it to what it is already called succeeds.
  EXPECT_EQ(client->rename_folder(b, "B").second, ApiResponse::ok);
}

TEST_F(folder_test, path_parent_and_fields) {
  const std::int64_t a = model().add_folder(my_root, "A", me);
  const std::int64_t b = model().add_folder(a, "B", me);
  model().add_folder(b, "C1", me);
  model().add_folder(b, "C2", me);

  // The ids of the folder's ancestors, from the top down.
  EXPECT_EQ(client->get_folder_path(b), "/" + std::to_string(my_root) + "/" + std::to_string(a) + "/");
  EXPECT_EQ(server->journal().back().query, "depth=0&_query=folder.path");
  EXPECT_EQ(client->get_folder_path(-2), "/");
  EXPECT_EQ(server->journal().back().path, "/api/folder/0");
  logtap tap;
  // Failures come back in the same string as the path. A path starts with "/", so "404" and
  // "no_connection" cannot be mistaken for one.
  EXPECT_EQ(client->get_folder_path(b + 99), "404");
  EXPECT_TRUE(tap.has(logtap::info,
                      "[API] (404) Impossible de recuperer certaines informations du dossier distant. Le dossier "
                      "n'existe pas. foid=" + std::to_string(b + 99)));
  fail_next("GET", "/api/folder/{id}", 500);
  EXPECT_EQ(client->get_folder_path(b), "no_connection");
  // The 500 yields the same text as a lost connection but is not counted as one; only the missing
  // answer below raises disconnects.
  EXPECT_EQ(disconnects, 0);
  // No answer at all (libcurl's own second try on a new connection included).
  fakeplatform::fault cut;
  cut.cut_after = 0;
  cut.times = 2;
  server->add_fault(cut);
  EXPECT_EQ(client->get_folder_path(b), "no_connection");
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(logouts, 0);
  server->clear_faults();
  int t = 0, step = 0, maximum = 0;
  client->api_client().get_timeouts(&t, &step, &maximum);
  // The failed calls must not leave other timeouts behind in the client.
  EXPECT_EQ(std::make_tuple(t, step, maximum), std::make_tuple(30, 10, 120));

  EXPECT_EQ(client->get_folder_parent_id(b), std::make_pair(a, ApiResponse::ok));
  EXPECT_EQ(server->journal().back().query, "depth=0");
  EXPECT_EQ(client->get_folder_parent_id(my_root).second, ApiResponse::unknown_error);  // a root has none
  EXPECT_EQ(client->get_folder_parent_id(b + 99).second, ApiResponse::not_found);

  auto fields = client->get_folder_fields(b, 1, {"name", "id", "can_write", "folders"});
  // The container holds the fields by name and the outcome of the call under "return_value".
  ASSERT_EQ(fields.get<ApiResponse>("return_value"), ApiResponse::ok);
  EXPECT_EQ(server->journal().back().query,
            "depth=1&_query=folder.name,folder.id,folder.can_write,folder.folders");
  EXPECT_EQ(fields.get<std::uint64_t>("id"), static_cast<std::uint64_t>(b));
  EXPECT_TRUE(fields.get<bool>("can_write"));
  const auto subs = fields.get<std::vector<genericcontainer<std::string>>>("folders");
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].get<std::string>("name"), "C1");
  // C2 has no subfolders, but its list is present and empty, so it can be read without a has_key
  // test.
  EXPECT_TRUE(subs[1].get<std::vector<genericcontainer<std::string>>>("folders").empty());

  // "size" is not a field this call can read. The whole request fails and even the valid "name" is
  // absent, unlike the partial read at the end.
  auto unknown = client->get_folder_fields(b, 1, {"name", "size"});
  EXPECT_EQ(unknown.get<ApiResponse>("return_value"), ApiResponse::unknown_error);
  EXPECT_FALSE(unknown.has_key("name"));
  // The id goes as given, virtual or not; an empty list asks for nothing after "_query=".
  client->get_folder_fields(-1, 1, {});
  EXPECT_EQ(server->journal().back().target, "/api/folder/-1?depth=1&_query=");
  EXPECT_EQ(client->get_folder_fields(b + 99, 1, {"name"}).get<ApiResponse>("return_value"), ApiResponse::not_found);
  // A field missing from the answer fails the read; what came before it stays.
  fail_next("GET", "/api/folder/{id}", 200, 0, R"({"name": "B", "can_delete": "yes"})");
  // can_delete is present here but holds text, not a boolean, and that fails the read as well.
  // name comes first, both in the list and in the answer, and is kept.
  auto partial = client->get_folder_fields(b, 1, {"name", "can_delete"});
  EXPECT_EQ(partial.get<ApiResponse>("return_value"), ApiResponse::unknown_error);
  EXPECT_EQ(partial.get<std::string>("name"), "B");
}
