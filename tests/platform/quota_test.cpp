// Quotas, one right on a folder, the root folders and the folder access check, against the test
// double; and the file layer's quota and picture hooks answered through client copies.
#include <gtest/gtest.h>

#include "../core/logcapture.h"
#include "accesstestsupport.h"
#include "accountroutes.h"
#include "api/clientqueries.h"
#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/jsonparsing_quota.h"
#include "fs/platformqueries.h"
#include "shareroutes.h"
#include "store/configuration.h"

using quota_calls = access_fixture;

TEST(jsonparsing_quota, records_and_refusals) {
  const std::string both = R"("platform": {"quota": null, "used": 10}, "user": {"quota": 100, "used": 10})";
  auto plain = jsonparsing::get_quota("{" + both + "}");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->platform_quota);
  EXPECT_EQ(plain->platform_used, 10u);
  EXPECT_EQ(plain->user_quota, std::optional<std::uint64_t>(100));
  EXPECT_EQ(plain->folder_used, 0u);
  EXPECT_FALSE(plain->folder_quota);
  EXPECT_FALSE(plain->folder_id);

  auto folder = jsonparsing::get_quota(
      "{" + both + R"(, "folder": {"quota": 18446744073709551615, "used": 7, "folder": 8589934593})" + "}");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->folder_quota, std::optional<std::uint64_t>(UINT64_MAX));
  EXPECT_EQ(folder->folder_used, 7u);
  EXPECT_EQ(folder->folder_id, std::optional<std::uint64_t>(8589934593u));  // a 64-bit id is kept whole

  auto unset = jsonparsing::get_quota("{" + both + R"(, "folder": {"quota": null, "used": 0, "folder": null})" + "}");
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->folder_id);

  const std::string refused[] = {
      "{" + both + R"(, "folder": null})",
      "{" + both + R"(, "folder": {"quota": null, "used": 1}})",
      "{" + both + R"(, "folder": {"quota": -1, "used": 1, "folder": 2}})",
      "{" + both + R"(, "folder": {"quota": 1, "used": 1, "folder": "2"}})",
      R"({"platform": {"quota": null, "used": 10}})",
      R"({"platform": {"quota": null, "used": -1}, "user": {"quota": 1, "used": 1}})",
      R"({"platform": {"quota": 1.5, "used": 1}, "user": {"quota": 1, "used": 1}})",
      R"({"platform": {"used": 1}, "user": {"quota": 1, "used": 1}})",
      R"({"platform": [], "user": {"quota": 1, "used": 1}})",
      "[]",
      "{",
  };
  for (const auto& body : refused) EXPECT_FALSE(jsonparsing::get_quota(body)) << body;
}

TEST_F(quota_calls, quotas_of_the_platform_the_user_and_a_folder) {
  auto& model = server->platform();
  const auto docs = model.add_folder(root_id, "Docs", user_id);
  const auto deep = model.add_folder(docs, "Deep", user_id);
  model.add_file(deep, "a.bin", std::string(300, 'a'), user_id);
  model.add_file(docs, "b.bin", std::string(50, 'b'), other_id);
  model.add_file(model.find_user(other_id)->root_id, "c.bin", std::string(7, 'c'), other_id);
  fakeplatform::quota_limits limits;
  limits.platform = 100000;
  limits.users[user_id] = 1000;
  limits.folders[docs] = 400;
  model.sharing().set_quotas(limits);

  for (std::int64_t id : {std::int64_t(0), std::int64_t(-1), std::int64_t(-2), std::int64_t(-3)}) {
    auto [code, quota] = api->get_quota(id);
    EXPECT_EQ(last_request().target, "/api/quotas") << id;
    ASSERT_EQ(code, ApiResponse::ok);
    ASSERT_TRUE(quota);
    EXPECT_EQ(quota->platform_used, 357u);
    EXPECT_EQ(quota->platform_quota, std::optional<std::uint64_t>(100000));
    EXPECT_EQ(quota->user_used, 300u);
    EXPECT_EQ(quota->user_quota, std::optional<std::uint64_t>(1000));
    EXPECT_FALSE(quota->folder_id);
  }

  auto [code, quota] = api->get_quota(deep);
  EXPECT_EQ(last_request().target, "/api/quotas?folder=" + std::to_string(deep));
  ASSERT_EQ(code, ApiResponse::ok);
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->folder_quota, std::optional<std::uint64_t>(400));  // the nearest limit above
  EXPECT_EQ(quota->folder_used, 350u);
  EXPECT_EQ(quota->folder_id, std::optional<std::uint64_t>(docs));
  EXPECT_GT(*quota->folder_id, std::uint64_t(UINT32_MAX));

  EXPECT_EQ(api->get_quota(123456).first, ApiResponse::unknown_error);  // 404
  answer_next("/api/quotas", 200, R"({"platform": {}, "user": {}})", true);
  auto broken = api->get_quota(0);
  EXPECT_EQ(broken.first, ApiResponse::unknown_error);
  EXPECT_FALSE(broken.second);
}

TEST_F(quota_calls, one_right_of_a_folder) {
  auto& model = server->platform();
  const auto docs = model.add_folder(root_id, "Docs", user_id);
  fakeplatform::rights r;
  r.can_edit = false;
  model.set_rights(docs, r);

  EXPECT_TRUE(api->get_rights_list(docs, 1));
  EXPECT_EQ(last_request().target, "/api/rights/" + std::to_string(docs));
  EXPECT_FALSE(api->get_rights_list(docs, 8));
  EXPECT_TRUE(api->get_rights_list(docs, 32));
  EXPECT_FALSE(api->get_rights_list(docs, 0));  // "None" is never in the answer

  struct row {
    const char* body;
    bool held;
  } rows[] = {
      {R"([{"Edit": true}])", true},  {R"([{"Edit": "yes"}])", false}, {R"([{"Read": true}])", false},
      {"[]", false},                  {R"({"Edit": true})", false},    {R"([true, {"Edit": true}])", false},
  };
  for (const auto& row : rows) {
    answer_next("/api/rights/{id}", 200, row.body, true);
    EXPECT_EQ(api->get_rights_list(docs, 8), row.held) << row.body;
  }
  answer_next("/api/rights/{id}", 403);
  EXPECT_FALSE(api->get_rights_list(root_id, 1));

  const std::size_t before = server->request_count();
  for (int not_a_right : {3, 64, -1}) EXPECT_FALSE(api->get_rights_list(docs, not_a_right));
  EXPECT_EQ(server->request_count(), before);  // answered without asking
}

TEST_F(quota_calls, folder_access_by_status) {
  auto& model = server->platform();
  const auto docs = model.add_folder(root_id, "Docs", user_id);
  const auto hidden = model.add_folder(root_id, "Hidden", user_id);
  fakeplatform::rights none;
  none.can_read = false;
  model.set_rights(hidden, none);

  for (std::int64_t id : {std::int64_t(0), std::int64_t(-1), std::int64_t(-3)}) {
    EXPECT_EQ(api->check_folder_access(id), ApiResponse::ok);
    EXPECT_EQ(last_request().target, "/api/folders?depth=0&_query=folder.id");
    EXPECT_EQ(last_request().method, "HEAD");
  }
  EXPECT_EQ(api->check_folder_access(docs), ApiResponse::ok);
  EXPECT_EQ(last_request().target, "/api/folder/" + std::to_string(docs) + "?depth=0&_query=folder.id");
  EXPECT_EQ(api->check_folder_access(hidden), ApiResponse::forbidden);
  EXPECT_EQ(api->check_folder_access(987654321), ApiResponse::not_found);

  struct row {
    int status;
    ApiResponse result;
  } rows[] = {{402, ApiResponse::payment_required},
              {507, ApiResponse::insufficient_storage},
              {410, ApiResponse::unknown_error},
              {500, ApiResponse::unknown_error}};
  for (const auto& row : rows) {
    answer_next("/api/folder/{id}", row.status);
    EXPECT_EQ(api->check_folder_access(docs), row.result) << row.status;
  }
  fakeplatform::fault stalled;
  stalled.path = "/api/folder/{id}";
  stalled.cut_after = 0;  // no answer at all
  stalled.times = -1;
  server->add_fault(stalled);
  EXPECT_EQ(api->check_folder_access(docs), ApiResponse::unknown_error);
  server->clear_faults();

  api->set_token("wrong");
  EXPECT_EQ(api->check_folder_access(docs), ApiResponse::unauthorized);
}

TEST_F(quota_calls, file_layer_queries_answer_through_client_copies) {
  fakeplatform::add_share_routes(*server);
  auto& model = server->platform();
  const auto docs = model.add_folder(root_id, "Docs", user_id);
  model.add_file(docs, "a.bin", std::string(25, 'a'), user_id);
  fakeplatform::quota_limits limits;
  limits.folders[docs] = 30;
  model.sharing().set_quotas(limits);
  model.sharing().set_picture(user_id, "png bytes");

  int copies = 0;
  ClientPlatformQueries queries([&]() -> std::optional<apifunctions> {
    ++copies;
    apifunctions copy(true, "127.0.0.1", server->port());
    copy.set_token("tok-ada");
    return copy;
  });
  auto quota = queries.quota(static_cast<std::uint64_t>(docs));
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->folder_quota, std::optional<std::uint64_t>(30));
  EXPECT_EQ(quota->folder_used, 25u);
  EXPECT_EQ(quota->folder_id, std::optional<std::uint64_t>(docs));
  ASSERT_TRUE(queries.quota(std::nullopt));
  EXPECT_EQ(last_request().target, "/api/quotas");
  EXPECT_FALSE(queries.quota(987654321u));  // 404: no answer

  const QString picture = QString::fromStdString(testenv::make_temp_dir("hook") + "/profile.png");
  queries.downloadAccountPicture(picture);
  EXPECT_EQ(testenv::read_file(picture.toStdString()), "png bytes");
  EXPECT_EQ(copies, 4);  // one fresh copy per call
}

TEST(jsonparsing_roots, root_records) {
  LogCapture log;
  std::list<std::shared_ptr<FolderInfoCustom>> roots;
  ASSERT_TRUE(jsonparsing::get_roots(R"([
      {"type": "private", "id": "8589934593", "name": "Mine", "content": {"folders": [
        {"id": 8589934600, "name": "Docs", "parent_id": 8589934593}, 7]}},
      {"type": "company", "name": "Corp"},
      {"type": "shared", "id": 5, "name": "With me", "content": {}},
      {"type": "other", "name": 3}
    ])",
                                     roots));
  ASSERT_EQ(roots.size(), 4u);
  auto it = roots.begin();
  const auto mine = *it++;
  EXPECT_EQ(mine->id, 8589934593);  // a numeric text is read too
  EXPECT_EQ(mine->name, "Mine");
  ASSERT_EQ(mine->folders.size(), 1u);  // the element that is no folder is skipped, with a warning
  EXPECT_EQ(mine->folders[0]->id, 8589934600);
  EXPECT_EQ(mine->folders[0]->parent_id, 8589934593);
  EXPECT_EQ(mine->folders[0]->parent, nullptr);
  EXPECT_EQ((*it)->id, -3);
  EXPECT_EQ((*it++)->name, "Corp");
  EXPECT_EQ((*it++)->id, -2);  // the id of a shared space is not read
  EXPECT_EQ((*it)->id, 0);
  EXPECT_EQ((*it)->name, "");
  EXPECT_EQ(log.count("[WARN]  : [JSON] Impossible de parser un dossier enfant, ignor\xC3\xA9"), 1);

  // A root without its required member empties the whole list, earlier records included.
  for (const char* body : {R"([{"type": "company"}, {"type": "private", "name": "Mine"}])",
                           R"([{"type": "company"}, {"name": "x"}])", R"([7])"}) {
    std::list<std::shared_ptr<FolderInfoCustom>> out{std::make_shared<FolderInfoCustom>()};
    EXPECT_FALSE(jsonparsing::get_roots(body, out)) << body;
    EXPECT_TRUE(out.empty()) << body;
  }
  std::list<std::shared_ptr<FolderInfoCustom>> kept{std::make_shared<FolderInfoCustom>()};
  EXPECT_TRUE(jsonparsing::get_roots(R"({"type": "company"})", kept));
  EXPECT_EQ(kept.size(), 1u);
}

TEST_F(quota_calls, root_folders_of_the_user) {
  auto& model = server->platform();
  const auto docs = model.add_folder(root_id, "Docs", user_id);
  const auto corp = model.add_root("Corp", other_id);
  model.set_flags(corp, 2);
  const auto with_me = model.add_root("Shared by Bob", other_id);
  model.set_flags(with_me, 4);

  std::list<std::shared_ptr<FolderInfoCustom>> roots;
  ASSERT_TRUE(api->get_roots(roots));
  EXPECT_EQ(last_request().target, "/api/roots?mode");
  ASSERT_EQ(roots.size(), 3u);
  auto it = roots.begin();
  EXPECT_EQ((*it)->id, root_id);
  ASSERT_EQ((*it)->folders.size(), 1u);
  EXPECT_EQ((*it)->folders[0]->id, docs);
  EXPECT_EQ((*it)->folders[0]->name, "Docs");
  EXPECT_EQ((*it++)->folders[0]->parent_id, root_id);
  EXPECT_EQ((*it)->id, -3);
  ASSERT_EQ((*it)->folders.size(), 1u);
  EXPECT_EQ((*it++)->folders[0]->id, corp);
  EXPECT_EQ((*it)->id, -2);
  ASSERT_EQ((*it)->folders.size(), 1u);
  EXPECT_EQ((*it)->folders[0]->id, with_me);
  EXPECT_EQ((*it)->folders[0]->parent_id, -2);

  answer_next("/api/roots", 500);
  EXPECT_FALSE(api->get_roots(roots));
  EXPECT_EQ(roots.size(), 3u);  // untouched
}

TEST_F(quota_calls, connection_manager_answers_the_file_layer_with_its_connected_client) {
  fakeplatform::account_service accounts;
  accounts.install(*server);
  fakeplatform::add_share_routes(*server);
  fakeplatform::quota_limits limits;
  limits.users[user_id] = 1234;
  server->platform().sharing().set_quotas(limits);
  server->platform().sharing().set_picture(user_id, "from the manager");

  EXPECT_THROW(platform_queries::use(nullptr), std::invalid_argument);
  platform_queries::use(&apimanager::platform_queries());
  const std::size_t before = server->journal().size();
  EXPECT_FALSE(platform_queries::quota(std::nullopt));  // no manager: no platform to ask
  EXPECT_EQ(server->journal().size(), before);
  apimanager* manager = apimanager::instance();
  EXPECT_FALSE(platform_queries::quota(std::nullopt));  // not connected: no platform to ask
  configuration record;
  record.apiHost = "127.0.0.1";
  record.port = server->port();
  record.access_token = "tok-ada";
  ASSERT_EQ(manager->connect_with(record, false), connect_result::connected);

  auto quota = platform_queries::quota(std::nullopt);
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->user_quota, std::optional<std::uint64_t>(1234));
  const QString picture = QString::fromStdString(testenv::make_temp_dir("manager") + "/profile.png");
  platform_queries::download_account_picture(picture);
  EXPECT_EQ(testenv::read_file(picture.toStdString()), "from the manager");
  EXPECT_EQ(server->journal().back().header("Authorization"), "Bearer tok-ada");
  apimanager::destroy();
}
