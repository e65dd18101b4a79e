/*
 * Drives the account, version, public configuration and notice calls of apifunctions against a
 * local platform double, and feeds JSON straight to jsonparsing where no server is needed. In the
 * fixture a request goes from api to server, where the installed account routes answer unless
 * answer_next has set another reply for that path. The tests then compare the returned value, the
 * captured log lines and the request journal.
 */
#include <gtest/gtest.h>

#include "accountroutes.h"
#include "api/apifunctions.h"
#include "api/platformservices.h"
#include "loglines.h"
#include "platformtestsupport.h"

using fakeplatform::response;

namespace {

class account_calls : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    accounts.install(*server);
    user_id = server->platform().add_user("ada", "pw", "tok-ada", "Lovelace");
    api = apifunctions(true, "127.0.0.1", server->port());
    api.set_token("tok-ada");
  }
  void TearDown() override {
    // The source is static state that outlives the fixture, so it is cleared before the next test
    // can see it.
    platform_services::set_service_mode_source(nullptr);
    platform_fixture::TearDown();
  }

  fakeplatform::account_service accounts;
  std::int64_t user_id = 0;
  apifunctions api;
};

const char* kAccount =
    R"({"id":"7","lastname":"Lovelace","firstname":"Ada","login":"ada","email":"a@x","roots":[1,2],)"
    R"("organization":"O","phone":"","active":true,"language":"fr","quota":%Q,"expire":%E,"can_admin":false})";

// Quota and expire are pasted in as raw JSON, so a string has to bring its own quotes: passing 5
// and "2030-01-01" with its quotes gives "quota":5,"expire":"2030-01-01".
std::string account_body(const std::string& quota, const std::string& expire) {
  std::string s = kAccount;
  s.replace(s.find("%Q"), 2, quota);
  s.replace(s.find("%E"), 2, expire);
  return s;
}

}  // namespace

TEST_F(account_calls, account_record_from_the_platform) {
  server->set_version("7.1.2039");
  auto [rec, kind] = api.get_account_infos();
  ASSERT_TRUE(rec);
  EXPECT_EQ(kind, accountinfos::ok);
  EXPECT_EQ(rec->id, std::to_string(user_id));
  EXPECT_EQ(rec->login, "ada");
  EXPECT_EQ(rec->lastname, "Lovelace");
  EXPECT_EQ(rec->roots, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(rec->active);
  EXPECT_FALSE(rec->quota);
  EXPECT_FALSE(rec->expire);
  EXPECT_EQ(platform_version_text(), "7.1.2039");
  const auto q = server->journal().back();
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.target, "/api/account");
  EXPECT_EQ(q.header("Authorization"), "Bearer tok-ada");
}

TEST(account_record, members_and_their_types) {
  auto both_null = jsonparsing::get_account_infos(account_body("null", "null"));
  ASSERT_TRUE(both_null);
  EXPECT_FALSE(both_null->quota);
  EXPECT_FALSE(both_null->expire);
  auto big = jsonparsing::get_account_infos(account_body("5000000000", "\"2030-01-01\""));
  ASSERT_TRUE(big);
  // 5000000000 is above 4294967295, so a quota squeezed into 32 bits would show here as a
  // different number.
  EXPECT_EQ(big->quota.value_or(0), 5000000000ull);
  EXPECT_EQ(big->expire.value_or(""), "2030-01-01");

  // A copy owns its optional values.
  accountinfos copy = *big;
  big.reset();
  EXPECT_EQ(copy.quota.value_or(0), 5000000000ull);

  // Root 4294967296 is 2^32, one past the 32-bit range, and is refused although the record stores
  // roots as 64-bit values.
  std::string wide_root = account_body("null", "null");
  wide_root.replace(wide_root.find("[1,2]"), 5, "[1,4294967296]");
  std::string no_phone = account_body("null", "null");
  // The 11 characters erased are ,"phone":"" with the leading comma, so the rest stays valid JSON
  // and the missing member is what gets refused.
  no_phone.erase(no_phone.find(",\"phone\":\"\""), 11);
  std::string negative_root = account_body("null", "null");
  negative_root.replace(negative_root.find("[1,2]"), 5, "[-1]");
  for (const std::string& body : {wide_root, no_phone, negative_root, account_body("-5", "null"),
                                  account_body("null", "5"), std::string("not json")})
    EXPECT_FALSE(jsonparsing::get_account_infos(body)) << body;
}

TEST_F(account_calls, account_failures_by_status) {
  // 400 is folded into the 401 case, down to the code in its log line, while 403 yields the same
  // kind at INFO with its own text. 418 takes the fallback, which logs the status received.
  struct row {
    int status;
    accountinfos::accountreturntype kind;
    const char* level;
    const char* line;
  } rows[] = {
      {400, accountinfos::invalid_token, "ERROR", "[API] (401) get_account_infos token invalide"},
      {401, accountinfos::invalid_token, "ERROR", "[API] (401) get_account_infos token invalide"},
      {402, accountinfos::payment_required, "INFO", "[API] Erreur 402. Paiement requis."},
      {403, accountinfos::invalid_token, "INFO", "[API] (403) get_account_infos acces non autorise"},
      {503, accountinfos::unavailable, "INFO", "[ERROR] La plateforme est indisponible. Code 503"},
      {302, accountinfos::platform_deleted, "INFO", "[ERROR] La plateforme a ete supprimee. Code 302"},
      {418, accountinfos::unhandled, "ERROR", "[API] get_account_infos: réponse non gérée. state=0 http=418"},
  };
  for (const auto& r : rows) {
    // A new capture per row keeps a line logged for an earlier status from satisfying this one;
    // 400 and 401 expect identical text.
    LogCapture log;
    answer_next("/api/account", r.status);
    auto [rec, kind] = api.get_account_infos();
    EXPECT_FALSE(rec) << r.status;
    EXPECT_EQ(kind, r.kind) << r.status;
    EXPECT_TRUE(has_line(log.text(), r.level, r.line)) << r.status << "\n" << log.text();
  }
}

TEST_F(account_calls, account_answer_that_cannot_be_read_or_refuses_the_program) {
  LogCapture log;
  std::string wide_root = account_body("null", "null");
  wide_root.replace(wide_root.find("[1,2]"), 5, "[4294967296]");
  // The log line expected below reports HTTP 200: the exchange itself succeeds and it is the
  // parsing of the root that fails.
  answer_next("/api/account", 0, wide_root, true);
  auto [rec, kind] = api.get_account_infos();
  EXPECT_FALSE(rec);
  EXPECT_EQ(kind, accountinfos::unhandled);
  EXPECT_TRUE(has_line(log.text(), "ERROR", "[API] get_account_infos: HTTP 200 mais parsing impossible. state=0"));

  // The refusal of the program is tested last and wins.
  answer_next("/api/account", 503, R"({"error":"C_CONNECT_CORVANE_FORBIDDEN"})", true);
  // One answer logs two lines: the 503 is reported as usual, then the error code in the body turns
  // the result from unavailable into client_forbidden.
  auto forbidden = api.get_account_infos();
  EXPECT_EQ(forbidden.second, accountinfos::client_forbidden);
  const std::string text = log.text();
  EXPECT_TRUE(has_line(text, "INFO", "[ERROR] La plateforme est indisponible. Code 503"));
  EXPECT_TRUE(has_line(text, "INFO", "[ERROR] La plateforme n'autorise pas l'utilisation de QueltDadaz"));

  server->stop();
  EXPECT_EQ(api.get_account_infos().second, accountinfos::no_answer);
}

TEST_F(account_calls, platform_version_against_the_oldest_accepted) {
  // Versions compare part by part against 6.1.1080: 6.0.5000 is too old in spite of its larger
  // patch, and 7.0.0 passes with patch 0. A suffix after the third number is ignored, but a
  // missing, empty or non-numeric part makes the version unreadable.
  struct row {
    const char* header;
    ApiResponse result;
    std::uint32_t patch;
  } rows[] = {
      {"6.1.1080", ApiResponse::ok, 1080},           {"6.1.1079", ApiResponse::version_too_old, 1079},
      {"6.0.5000", ApiResponse::version_too_old, 5000}, {"7.0.0", ApiResponse::ok, 0},
      {"6.1", ApiResponse::unknown_error, 0},        {"6.1.1080-beta", ApiResponse::ok, 1080},
      {"7.2.100-beta.3", ApiResponse::ok, 100},      {"7.x.1", ApiResponse::unknown_error, 0},
      {"7..1", ApiResponse::unknown_error, 0},
  };
  for (const auto& r : rows) {
    server->set_version(r.header);
    version_triple v;
    EXPECT_EQ(api.get_platform_version(&v), r.result) << r.header;
    // The triple is filled in for a version that is too old as well; after a failed parse its
    // content is not relied on.
    if (r.result != ApiResponse::unknown_error) {
      EXPECT_EQ(v.patch, r.patch) << r.header;
    }
    // The text is kept as received, even when it could not be parsed.
    EXPECT_EQ(platform_version_text(), r.header);
  }
  // Any status that carries the header is used; no header is no version.
  server->set_version("7.1.1");
  answer_next("/api/account", 401);
  EXPECT_EQ(api.get_platform_version(nullptr), ApiResponse::ok);
  // The fault strips the version header from the reply, and the 7.1.1 seen just before must not
  // stand in for it.
  fakeplatform::fault drop;
  drop.path = "/api/account";
  drop.drop_header = fakeplatform::version_header;
  server->add_fault(drop);
  EXPECT_EQ(api.get_platform_version(nullptr), ApiResponse::unknown_error);
}

TEST_F(account_calls, public_configuration) {
  LogCapture log;
  server->set_version("7.1.2039");
  accounts.set_public_config(R"({"features":{"lock_read":false,"watermark":true},)"
                             R"("corvane":{"init_thread":5,"presync_thread":1,"sync_thread":3,"server":false,)"
                             R"("rights":false,"forced_depth":4},"config":{"dlink_min_length":40}})");
  auto cfg = api.get_public_config();
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->lock_read);
  EXPECT_TRUE(cfg->watermark);
  EXPECT_EQ(cfg->init_thread, 5);
  // Sent as 1 and raised to the minimum of 2; the 5 and 3 of its neighbours pass unchanged.
  EXPECT_EQ(cfg->presync_thread, 2);
  EXPECT_EQ(cfg->sync_thread, 3);
  EXPECT_FALSE(cfg->server);
  EXPECT_FALSE(cfg->rights);
  EXPECT_EQ(cfg->forced_depth, 4);
  EXPECT_EQ(cfg->dlink_min_length, 40);
  EXPECT_EQ(cfg->version, " 7.1.2039");  // the header line's last ":" part, as it stands
  EXPECT_TRUE(has_line(log.text(), "INFO", "[API] Thread configuration : IT=5 PT=2 ST=3"));

  answer_next("/api/publicconfig", 500);
  EXPECT_FALSE(api.get_public_config());
}

TEST(public_configuration_record, defaults_and_refusals) {
  // features.lock_read alone is enough for a record; what is absent takes the defaults checked
  // here, with -1 when no forced depth is sent.
  auto bare = jsonparsing::get_public_config(R"({"features":{"lock_read":true}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->init_thread, 2);
  EXPECT_EQ(bare->presync_thread, 2);
  EXPECT_EQ(bare->sync_thread, 2);
  EXPECT_TRUE(bare->server);
  EXPECT_TRUE(bare->rights);
  EXPECT_FALSE(bare->watermark);
  EXPECT_EQ(bare->forced_depth, -1);
  EXPECT_EQ(bare->dlink_min_length, 32);  // no length from the platform keeps the usual one

  auto one = jsonparsing::get_public_config(R"({"features":{"lock_read":true},"corvane":{"sync_thread":1}})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->sync_thread, 2);

  // lock_read has to be a real boolean: the string "true" is refused just like a missing member.
  for (const char* body : {R"({"features":{"lock_read":"true"}})", R"({"features":{}})", R"({"features":1})",
                           R"({"corvane":{}})", "[]", "nope"})
    EXPECT_FALSE(jsonparsing::get_public_config(body)) << body;

  // Service mode overrides the platform: rights is sent as true and still comes out false.
  platform_services::set_service_mode_source([] { return true; });
  auto service = jsonparsing::get_public_config(R"({"features":{"lock_read":true},"corvane":{"rights":true}})");
  // Cleared before the assertion, because a failing ASSERT leaves the test at once and there is no
  // TearDown here to do it.
  platform_services::set_service_mode_source(nullptr);
  ASSERT_TRUE(service);
  EXPECT_FALSE(service->rights);
}

TEST_F(account_calls, platform_notices_and_their_acknowledgement) {
  LogCapture log;
  accounts.set_notices(R"({"notices":[{"id":"12"}]})");
  std::string text;
  EXPECT_TRUE(api.get_platform_notices(text));
  EXPECT_EQ(text, R"({"notices":[{"id":"12"}]})");
  answer_next("/api/platform-notices/status/dadaz", 404);
  EXPECT_FALSE(api.get_platform_notices(text));
  EXPECT_TRUE(has_line(log.text(), "DEBUG", "[NEWS] Impossible de recuperer les actualites, code=404"));

  EXPECT_TRUE(api.acknowledge_platform_notices({"12", "13"}));  // answered 204
  // Ids travel as JSON strings in the order given, next to the same key "dadaz" that ends the
  // status path.
  EXPECT_EQ(server->journal().back().body, R"({"key":"dadaz","ids":["12","13"]})");
  EXPECT_EQ(accounts.acknowledged().back(), (std::vector<std::string>{"12", "13"}));
  answer_next("/api/platform-notices/acknowledge", 404);
  EXPECT_FALSE(api.acknowledge_platform_notices({"12"}));
}
