// Share links, upload links, the user search and the account picture, against the test
// double's sharing routes.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <QDir>
#include <QHash>
#include <QMetaType>
#include <QVariant>

#include "api/apifunctions.h"
#include "api/jsonparsing_share.h"
#include "fs/fileinfo.h"
#include "platformtestsupport.h"
#include "shareroutes.h"

using fakeplatform::response;

namespace {

ShareLinkEmail::Item item(std::uint64_t id, const char* name, std::uint64_t size) {
  ShareLinkEmail::Item i;
  i.id = id;
  i.name = QString::fromUtf8(name);
  i.size = size;
  return i;
}

std::vector<QString> group_names(const ShareLinkEmail& link) {
  std::vector<QString> out;
  for (const auto& g : link.rootGroups) out.push_back(g.name);
  return out;
}

// Malformed text isn't reported here: the document then stays null, which a test can see with
// IsObject(). Reading members of such a document would trip RapidJSON's assertion.
rapidjson::Document parsed(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  return doc;
}

// RapidJSON keeps members in the order they were parsed, so comparing this list pins the order in
// which the client writes them and shows an extra member too. The value must be an object.
std::vector<std::string> member_names(const rapidjson::Value& object) {
  std::vector<std::string> out;
  for (const auto& m : object.GetObject()) out.emplace_back(m.name.GetString());
  return out;
}

// Each case starts with a server that has the share routes, one user whose token the client
// already carries, and that user's root folder. Tests reach into the server's model to set up
// files and to check what a call stored, and read the journal to check what was sent.
class sharing : public platform_fixture {
 protected:
  // The base SetUp has to run first, since the next lines use server. The token given to add_user
  // must match the one given to set_token, or the calls are refused.
  void SetUp() override {
    platform_fixture::SetUp();
    fakeplatform::add_share_routes(*server);
    auto& model = server->platform();
    user_id = model.add_user("ada", "pw", "tok-share");
    root_id = model.find_user(user_id)->root_id;
    api = std::make_unique<apifunctions>(true, "127.0.0.1", server->port());
    api->set_token("tok-share");
  }

  // The journal is kept in a member so that the returned reference outlives the call. The next
  // call overwrites it, so a reference taken earlier must not be used after that. At least one
  // request must have been made, as back() needs a non-empty vector.
  const fakeplatform::recorded_request& last_request() {
    journal = server->journal();
    return journal.back();
  }

  std::int64_t user_id = 0;
  std::int64_t root_id = 0;
  std::unique_ptr<apifunctions> api;
  std::vector<fakeplatform::recorded_request> journal;
};

}  // namespace

// A new record holds nothing, and a copy shares nothing with its source: name, flags, list and id
// are changed in the copy and then checked in the first.
TEST(share_link_record, starts_empty_and_a_changed_copy_leaves_the_first_untouched) {
  const ShareLinkEmail fresh;
  EXPECT_TRUE(fresh.name.isEmpty() && fresh.key.isEmpty() && fresh.password.isEmpty());
  EXPECT_TRUE(fresh.object.isEmpty() && fresh.content.isEmpty());
  EXPECT_TRUE(fresh.expirationDate.isNull());
  EXPECT_EQ(fresh.id, 0);
  EXPECT_EQ(fresh.flags, 0u);
  EXPECT_FALSE(fresh.downloadNotification || fresh.singleDownload);
  EXPECT_TRUE(fresh.rootItems.empty() && fresh.rootGroups.empty());
  // The values travel unchanged as the request's "flags".
  EXPECT_EQ((std::vector<ShareLinkEmail::Flags>{ShareLinkEmail::DownloadOnly, ShareLinkEmail::PreviewOnly,
                                                ShareLinkEmail::PreviewAndDownload, ShareLinkEmail::Modify,
                                                ShareLinkEmail::PasswordProtection, ShareLinkEmail::SmsProtection,
                                                ShareLinkEmail::DownloadNotification, ShareLinkEmail::SingleDownload}),
            (std::vector<ShareLinkEmail::Flags>{1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80}));

  ShareLinkEmail first;
  first.name = "Plans";
  first.flags = ShareLinkEmail::DownloadOnly | ShareLinkEmail::PasswordProtection;
  first.rootItems.push_back(item(1, "a.txt", 3));
  {
    ShareLinkEmail copy = first;
    copy.name = "Changed";
    copy.flags = ShareLinkEmail::Modify;
    copy.rootItems.clear();
    copy.rootItems.push_back(item(2, "b.txt", 4));
    copy.id = 77;
  }
  EXPECT_EQ(first.name, "Plans");
  // DownloadOnly (1) | PasswordProtection (0x10) = 0x11.
  EXPECT_EQ(first.flags, 0x11u);
  ASSERT_EQ(first.rootItems.size(), 1u);
  EXPECT_EQ(first.rootItems[0].name, "a.txt");
  EXPECT_EQ(first.id, 0);

  // Queued signals carry the record and its flags under these names.
  register_share_link_meta_types();
  register_share_link_meta_types();
  EXPECT_NE(QMetaType::type("ShareLinkEmail::Flags"), int(QMetaType::UnknownType));
  EXPECT_NE(QMetaType::type("ShareLinkEmail"), int(QMetaType::UnknownType));
  EXPECT_EQ(QVariant::fromValue(first).value<ShareLinkEmail>().name, "Plans");
}

// An entry with entity_type 1 becomes a root item; one with entity_type 0 joins the group named by
// the text before the first slash. C comes first in the answer, yet the groups come out as A, C.
TEST(jsonparsing_share, folder_roots_group_by_their_first_name_element_in_name_order) {
  ShareLinkEmail link;
  // The id is 2^32 + 5, so a 32-bit cut would show as 5.
  jsonparsing::get_share_link(R"({"id": 4294967301, "name": "n", "key": "k", "flags": 3,
      "expiration_date": "2031-02-03T04:05:06Z",
      "roots": [
        {"id": 7, "name": "C", "size": 5, "version": 0, "entity_type": 0},
        {"id": 8, "name": "A/B", "size": 10, "version": 0, "entity_type": 0},
        {"id": 9, "name": "f.txt", "size": 3, "version": 4, "entity_type": 1},
        {"id": 10, "name": "A/C", "size": 20.0, "version": 0, "entity_type": 0},
        {"id": 11, "name": "x", "size": 1, "version": 0},
        {"id": 12, "name": "y", "size": 1, "version": 0, "entity_type": 5},
        "not an object"
      ]})",
                              link);
  EXPECT_EQ(link.id, 4294967301LL);  // ids are read whole, never cut to 32 bits
  EXPECT_EQ(link.name, "n");
  EXPECT_EQ(link.key, "k");
  EXPECT_EQ(link.flags, 3u);
  EXPECT_EQ(link.expirationDate, QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6), Qt::UTC));
  // Only f.txt counts as a file: entry 11 has no entity_type, 12 has an unknown one and the last
  // is no object. Those three are skipped without spoiling the rest.
  ASSERT_EQ(link.rootItems.size(), 1u);
  EXPECT_EQ(link.rootItems[0].id, 9u);
  EXPECT_EQ(link.rootItems[0].version, 4);
  ASSERT_EQ(group_names(link), (std::vector<QString>{"A", "C"}));
  const auto& a = link.rootGroups[0];
  EXPECT_EQ(a.id, 8u);  // the first item of the group names it
  // 10 from A/B plus 20 from A/C; the latter is written 20.0, so a size in floating-point form has
  // to be read as well.
  EXPECT_EQ(a.size, 30u);
  ASSERT_EQ(a.items.size(), 2u);
  EXPECT_EQ(a.items[1].name, "A/C");
  EXPECT_EQ(link.rootGroups[1].size, 5u);
}

// The two lists are replaced together or not at all. One usable entry drops both old lists, so the
// first row ends with one new file and no folder; an empty array, an entry without entity_type, a
// missing "roots" or malformed text leaves the seeded file and folder.
TEST(jsonparsing_share, lists_are_replaced_only_when_something_came_out) {
  auto seeded = [] {
    ShareLinkEmail link;
    link.rootItems.push_back(item(1, "old.txt", 1));
    ShareLinkEmail::FolderGroup g;
    g.name = "Old";
    link.rootGroups.push_back(g);
    link.name = "kept";
    return link;
  };
  struct row {
    const char* body;
    std::size_t files, folders;
  } rows[] = {
      {R"({"roots": [{"id": 2, "name": "a", "size": 1, "entity_type": 1}]})", 1, 0},
      {R"({"roots": []})", 1, 1},
      {R"({"roots": [{"id": 2, "name": "a", "size": 1}]})", 1, 1},
      {R"({"id": 5})", 1, 1},
      {"not json", 1, 1},
  };
  for (const auto& r : rows) {
    ShareLinkEmail link = seeded();
    jsonparsing::get_share_link(r.body, link);
    EXPECT_EQ(link.rootItems.size(), r.files) << r.body;
    EXPECT_EQ(link.rootGroups.size(), r.folders) << r.body;
    EXPECT_EQ(link.name, "kept") << r.body;
  }
}

// The result is true only when both members are there, but a failure can change the record too:
// the id is stored even if the key is missing, so the second row returns false with id 12 and the
// old key. Without an id, the key isn't taken either.
TEST(jsonparsing_share, upload_link_answer_needs_id_and_key) {
  struct row {
    const char* body;
    bool ok;
    std::int64_t id;
    const char* key;
  } rows[] = {
      {R"({"id": 4294967297, "key": "abc"})", true, 4294967297, "abc"},
      {R"({"id": 12})", false, 12, "old"},
      {R"({"key": "abc"})", false, 1, "old"},
      {"[]", false, 1, "old"},
  };
  for (const auto& r : rows) {
    UploadLink link;
    link.id = 1;
    link.key = "old";
    EXPECT_EQ(jsonparsing::get_upload_link(r.body, link), r.ok) << r.body;
    EXPECT_EQ(link.id, r.id) << r.body;
    EXPECT_EQ(link.key, r.key) << r.body;
  }
}

// The key is the number itself when the id is numeric text; externe_bob@y gets a hash of its text,
// and abc gets 0. Entries without a usable id are still returned, so callers have to expect the
// key 0 more than once.
TEST(jsonparsing_share, found_users_keys) {
  auto users = jsonparsing::get_found_users(R"({"objects": [
      {"id": "4294967297", "firstname": "Ada", "lastname": "L", "phone": 5, "email": "a@x"},
      {"id": "externe_bob@y", "firstname": "Bob"},
      {"id": "abc"},
      {"id": 12},
      7]})");
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0].key, 4294967297);
  EXPECT_TRUE(users[0].numeric_id);
  EXPECT_EQ(users[0].values.value("firstname").toString(), "Ada");
  EXPECT_EQ(users[0].values.value("phone").toString(), "");  // not a text
  EXPECT_EQ(users[1].key, static_cast<qint64>(qHash(QStringLiteral("externe_bob@y"), 0)));
  EXPECT_FALSE(users[1].numeric_id);
  EXPECT_EQ(users[2].key, 0);
  EXPECT_EQ(users[3].key, 0);  // an id that is no text reads as empty
  EXPECT_FALSE(users[3].numeric_id);
  EXPECT_TRUE(jsonparsing::get_found_users(R"({"objects": {}})").empty());
}

TEST_F(sharing, share_link_body_holds_only_what_is_set_and_the_answer_fills_the_record) {
  auto& model = server->platform();
  const auto docs = model.add_folder(root_id, "Docs", user_id);
  const auto reports = model.add_folder(docs, "Reports", user_id);
  const auto plans = model.add_folder(docs, "Plans", user_id);
  model.add_file(reports, "r.txt", "12345", user_id);
  const auto file_id = model.add_file(root_id, "a.txt", "abc", user_id);
  FileInfoCustom file;
  file.id = file_id;

  ShareLinkEmail link;
  int status = -1;
  // The null file and the folder id 0 are skipped, so five entries give three roots: the file
  // first, then the folders in the order given.
  ASSERT_TRUE(api->create_share_link(link, &status, {nullptr, &file},
                                     {0, static_cast<std::uint64_t>(plans), static_cast<std::uint64_t>(reports)}));
  EXPECT_EQ(status, 201);
  const auto& q = last_request();
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/api/share");
  EXPECT_NE(q.body.find('\n'), std::string::npos);  // indented
  auto body = parsed(q.body);
  ASSERT_TRUE(body.IsObject());
  EXPECT_EQ(member_names(body), std::vector<std::string>{"roots"});
  const auto& roots = body["roots"];
  ASSERT_EQ(roots.Size(), 3u);
  EXPECT_EQ(roots[0]["id"].GetInt64(), file_id);
  EXPECT_EQ(roots[0]["type"].GetInt(), 1);
  EXPECT_EQ(roots[1]["id"].GetInt64(), plans);
  EXPECT_EQ(roots[2]["type"].GetInt(), 0);

  // The test double hands out ids above 32 bits, so a cut id would fail here and in the lookup
  // below.
  EXPECT_GT(link.id, std::int64_t(UINT32_MAX));
  EXPECT_TRUE(model.sharing().find_share(link.id));
  EXPECT_FALSE(link.key.isEmpty());
  ASSERT_EQ(link.rootItems.size(), 1u);
  EXPECT_EQ(link.rootItems[0].name, "a.txt");
  // Plans and Reports both lie in Docs, so they form one group. Its size is 5: the five bytes of
  // r.txt in Reports and nothing from the empty Plans.
  ASSERT_EQ(group_names(link), std::vector<QString>{"Docs"});
  EXPECT_EQ(link.rootGroups[0].items.size(), 2u);
  EXPECT_EQ(link.rootGroups[0].size, 5u);

  // Every member that is set goes out.
  ShareLinkEmail full;
  full.name = "Mine";
  full.key = "my-key";
  full.password = "secret";
  full.flags = 6;
  full.expirationDate = QDateTime(QDate(2031, 1, 2), QTime(3, 4, 5), Qt::UTC);
  ASSERT_TRUE(api->create_share_link(full, nullptr, {&file}, {}));
  body = parsed(last_request().body);
  // object and content are empty in this record, so they stay out.
  EXPECT_EQ(member_names(body),
            (std::vector<std::string>{"name", "key", "expiration_date", "password", "flags", "roots"}));
  EXPECT_STREQ(body["expiration_date"].GetString(), "2031-01-02T03:04:05Z");
  EXPECT_EQ(full.key, "my-key");
  EXPECT_EQ(model.sharing().find_share(full.id)->password, "secret");
}

// A refused call returns false and sets the status, but touches nothing in the record, so the
// caller still has what it tried to send.
TEST_F(sharing, refused_creation_leaves_the_record_and_reports_the_status) {
  ShareLinkEmail link;
  link.name = "before";
  link.rootItems.push_back(item(1, "x", 1));
  FileInfoCustom missing;
  missing.id = 999;
  int status = 0;
  EXPECT_FALSE(api->create_share_link(link, &status, {&missing}, {}));
  EXPECT_EQ(status, 404);
  EXPECT_EQ(link.name, "before");
  EXPECT_EQ(link.id, 0u);
  EXPECT_EQ(link.rootItems.size(), 1u);

  api->set_token("wrong");
  // File 999 is still missing, but the answer is 401 rather than 404: the token is checked before
  // the roots.
  EXPECT_FALSE(api->send_share_link_by_email(link, &status, {&missing}, {}, {{"a@x", ""}}));
  EXPECT_EQ(status, 401);
}

// Sending by email has its own route but the same kind of body: the roots, plus the recipients
// and, if set, subject and message. A recipient's empty phone is left out.
TEST_F(sharing, link_sent_by_email_carries_subject_message_and_recipients) {
  auto& model = server->platform();
  FileInfoCustom file;
  file.id = model.add_file(root_id, "a.txt", "abc", user_id);
  ShareLinkEmail link;
  link.object = "Subject";
  link.content = "Hello";
  int status = 0;
  ASSERT_TRUE(api->send_share_link_by_email(link, &status, {&file}, {},
                                            {{"a@x.org", ""}, {"b@x.org", "+33 6"}}));
  EXPECT_EQ(status, 201);
  const auto& q = last_request();
  EXPECT_EQ(q.target, "/api/share/email");
  auto body = parsed(q.body);
  EXPECT_EQ(member_names(body), (std::vector<std::string>{"object", "content", "roots", "recipients"}));
  EXPECT_EQ(member_names(body["recipients"][0]), std::vector<std::string>{"email"});
  EXPECT_EQ(member_names(body["recipients"][1]), (std::vector<std::string>{"email", "phone"}));
  const auto stored = model.sharing().find_share(link.id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->recipients.size(), 2u);
  EXPECT_EQ(stored->recipients[1].phone, "+33 6");
  EXPECT_EQ(stored->object, "Subject");

  // Without a subject or message the body has neither.
  ShareLinkEmail bare;
  ASSERT_TRUE(api->send_share_link_by_email(bare, nullptr, {&file}, {}, {{"a@x.org", ""}}));
  EXPECT_EQ(member_names(parsed(last_request().body)), (std::vector<std::string>{"roots", "recipients"}));

  // The path is built from the id that the sending call stored in the record. The record keeps it,
  // so the second deletion asks for the same link and fails.
  EXPECT_TRUE(api->delete_share_link(link));
  EXPECT_EQ(last_request().target, "/api/share/" + std::to_string(link.id));
  EXPECT_EQ(last_request().method, "DELETE");
  EXPECT_FALSE(model.sharing().find_share(link.id));
  EXPECT_FALSE(api->delete_share_link(link));  // 404
}

// Takes one upload link through its whole life. The record carries the id from creation to update
// and deletion, so the steps depend on their order.
TEST_F(sharing, upload_link_create_update_delete) {
  auto& model = server->platform();
  const auto inbox = model.add_folder(root_id, "Inbox", user_id);
  UploadLink link;
  link.expirationDate = QDateTime(QDate(2032, 5, 6), QTime(7, 8, 9), Qt::UTC);
  ASSERT_TRUE(api->create_upload_link(static_cast<std::uint64_t>(inbox), link));
  const auto& q = last_request();
  // The _query part names the members wanted in the answer: get_upload_link needs both id and key.
  // An update asks for the id alone.
  EXPECT_EQ(q.target, "/api/ulink?_query=ulink.id,ulink.key");
  auto body = parsed(q.body);
  EXPECT_EQ(member_names(body), (std::vector<std::string>{"folder_id", "expiration_date"}));
  EXPECT_EQ(body["folder_id"].GetInt64(), inbox);
  EXPECT_GT(link.id, std::int64_t(UINT32_MAX));
  EXPECT_FALSE(link.key.isEmpty());

  link.key = "new-key";
  ASSERT_TRUE(api->update_upload_link(link));
  EXPECT_EQ(last_request().target, "/api/ulink/" + std::to_string(link.id) + "?_query=ulink.id");
  // The id travels in the path and the folder isn't sent again.
  EXPECT_EQ(member_names(parsed(last_request().body)), (std::vector<std::string>{"key", "expiration_date"}));
  EXPECT_EQ(model.sharing().find_upload_link(link.id)->key, "new-key");

  EXPECT_TRUE(api->delete_upload_link(link.id));
  EXPECT_FALSE(api->delete_upload_link(link.id));
  EXPECT_FALSE(api->update_upload_link(link));

  UploadLink none;
  EXPECT_FALSE(api->create_upload_link(12345, none));  // no such folder
  EXPECT_EQ(none.id, 0);
}

// A 201 alone doesn't make a success: the answer must hold the key as well. The id is stored even
// so, which means a failed call can leave a changed record.
TEST_F(sharing, upload_link_answer_without_key_is_a_failure) {
  const auto inbox = server->platform().add_folder(root_id, "Inbox", user_id);
  answer_next("/api/ulink", 201, R"({"id": 77})", true);
  UploadLink link;
  EXPECT_FALSE(api->create_upload_link(static_cast<std::uint64_t>(inbox), link));
  EXPECT_EQ(link.id, 77);
  EXPECT_TRUE(link.key.isEmpty());
}

// The search request comes first, then one picture request for each result with a numeric id. The
// directory covers a match in the first name (Eve), in the last name (Sam and Zed), and entries
// that miss the text by a few letters.
TEST_F(sharing, user_search_encodes_the_text_and_fetches_pictures_of_platform_users) {
  auto& model = server->platform();
  const auto eve_id = model.add_user("eve", "pw", "tok-eve", "Eve");
  const auto sam_id = model.add_user("sam", "pw", "tok-sam", "Sam");
  auto& sharing = model.sharing();
  sharing.add_directory_entry({std::to_string(eve_id), "Éve & co", "Doe", "+1", "eve@x.org"});
  sharing.add_directory_entry({std::to_string(sam_id), "Sam", "Éve & col", "", "sam@x.org"});
  sharing.add_directory_entry({"externe_zed@y.org", "Zed", "Éve & cie", "", "zed@y.org"});
  sharing.add_directory_entry({"guest-1", "Éve & one", "", "", "g1@y.org"});
  sharing.add_directory_entry({"guest-2", "Éve & two", "", "", "g2@y.org"});
  sharing.add_directory_entry({"99", "Other", "", "", "o@y.org"});
  // The length is given because the bytes hold a zero, where a plain C string would end after
  // four.
  sharing.set_picture(eve_id, std::string("\x89PNG\0\1", 6));

  const user_search_result found = api->search_users(QStringLiteral("Éve & c"));
  const auto requests = server->journal();
  ASSERT_FALSE(requests.empty());
  // The text goes out as UTF-8 with the ampersand as %26: left bare, it would end the parameter
  // and cut the search text short.
  EXPECT_EQ(requests[0].target, "/api/invite/workflow?search=%C3%89ve%20%26%20c");
  EXPECT_EQ(requests[0].query_param("search"), "Éve & c");

  ASSERT_EQ(found.size(), 3);
  EXPECT_EQ(found.value(eve_id).value("email").toString(), "eve@x.org");
  EXPECT_EQ(found.value(eve_id).value("picture").toByteArray(), QByteArray("\x89PNG\0\1", 6));
  EXPECT_TRUE(found.contains(sam_id));
  EXPECT_FALSE(found.value(sam_id).contains("picture"));  // 404: no picture
  const qint64 zed = qHash(QStringLiteral("externe_zed@y.org"), 0);
  EXPECT_EQ(found.value(zed).value("firstname").toString(), "Zed");
  EXPECT_FALSE(found.contains(0));  // "Éve & c" is not in "Éve & one"

  // Pictures were asked for the two platform users only, one after the other.
  std::vector<std::string> pictures;
  for (const auto& q : requests)
    if (q.path.find("/picture") != std::string::npos) pictures.push_back(q.path);
  EXPECT_EQ(pictures, (std::vector<std::string>{"/api/user/" + std::to_string(eve_id) + "/picture",
                                                "/api/user/" + std::to_string(sam_id) + "/picture"}));

  // Contacts whose ids are no numbers share the key 0: the later one stays.
  const user_search_result guests = api->search_users(QStringLiteral("Éve & "));
  // This shorter text matches both guests. Each gets the key 0, so the later one overwrites the
  // earlier in the map.
  EXPECT_EQ(guests.value(0).value("email").toString(), "g2@y.org");

  api->set_token("wrong");
  // A refused search looks to the caller like one with no hits.
  EXPECT_TRUE(api->search_users(QStringLiteral("x")).isEmpty());
}

// The picture on disk changes only when a whole, accepted answer is in; the failures tried here
// keep the old one. Success and failure are judged by the file alone.
TEST_F(sharing, account_picture_replaces_the_file_only_after_a_whole_answer) {
  auto& model = server->platform();
  const QString folder = QString::fromStdString(testenv::make_temp_dir("picture"));
  const QString path = folder + "/profile.png";
  const std::string local = path.toStdString();

  api->download_account_picture(path);  // 404: no picture yet
  EXPECT_FALSE(QFile::exists(path));

  model.sharing().set_picture(user_id, "first picture");
  api->download_account_picture(path);
  EXPECT_EQ(testenv::read_file(local), "first picture");

  // Long enough for the cut after 1000 bytes to fall inside the body, and different from the
  // picture on disk, so even a partly written file would show.
  model.sharing().set_picture(user_id, std::string(200000, 'x'));
  // Each row brings one failure: an error status, a body cut off after 1000 bytes, or a whole
  // answer without the version header. The 0 and -1 stand where that fault isn't used.
  struct failure {
    int status;
    long long cut_after;
    bool drop_version;
  } failures[] = {{500, -1, false}, {0, 1000, false}, {0, -1, true}};
  for (const auto& f : failures) {
    fakeplatform::fault fault;
    fault.path = "/api/account/picture";
    fault.status = f.status;
    fault.cut_after = f.cut_after;
    if (f.drop_version) fault.drop_header = fakeplatform::version_header;
    server->add_fault(fault);
    api->download_account_picture(path);
    EXPECT_EQ(testenv::read_file(local), "first picture") << f.status << " " << f.cut_after;
    // Cleared so that each row runs under its own fault alone and the download after the loop
    // under none.
    server->clear_faults();
  }
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"profile.png"});  // nothing left behind

  api->download_account_picture(path);
  EXPECT_EQ(testenv::read_file(local).size(), 200000u);
}
