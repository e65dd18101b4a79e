/*
 * Checks the account calls of apifunctions against the fake platform: password login, exchange of
 * an authorization code, token renewal and token check. A case makes a call, then reads the
 * request from the last journal entry and the effects from the client, the configuration and the
 * log. The calls differ in what they keep: login and exchange put the new token into the client,
 * the exchange also into the held configuration, while renewal only hands the tokens back. Where
 * the platform's own answer will not do, answer_next() prepares one before the call.
 */
#include <gtest/gtest.h>

#include "accountroutes.h"
#include "api/apifunctions.h"
#include "loglines.h"
#include "platformtestsupport.h"
#include "store/configurationmanager.h"
#include "treeroutes.h"

using fakeplatform::response;

namespace {

class auth_calls : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    accounts.install(*server);
    user_id = server->platform().add_user("ada", "pw", "tok-ada", "Lovelace");
    // The client is rebuilt here because the port is known only once the base SetUp has provided
    // the server.
    api = apifunctions(true, "127.0.0.1", server->port());
  }
  // A form body has the syntax of a query string, so it is placed in the query of an empty request
  // and decoded by query_param(). It reads the latest request, so at least one must have been
  // made.
  std::string form(const std::string& name) const {
    fakeplatform::recorded_request r;
    r.query = server->journal().back().body;
    return r.query_param(name);
  }

  fakeplatform::account_service accounts;
  std::int64_t user_id = 0;
  apifunctions api;
};

}  // namespace

TEST_F(auth_calls, password_login) {
  // An empty first argument leaves "id" out of the body; "42" below adds it as the last member, as
  // a string. The bodies are compared as text, so the order of members counts.
  EXPECT_EQ(api.authenticate("", "ada", "pw"), auth_result::ok);
  EXPECT_EQ(server->journal().back().body, R"({"user":"ada","password":"pw"})");
  EXPECT_EQ(api.get_token(), "tok-ada");
  // Transfers go through a client of their own, which must receive the token as well.
  EXPECT_EQ(api.transfer_client().get_token(), "tok-ada");

  EXPECT_EQ(api.authenticate("42", "ada", "wrong"), auth_result::refused);
  EXPECT_EQ(server->journal().back().body, R"({"user":"ada","password":"wrong","id":"42"})");
  // A refused login leaves the token of the earlier one in place.
  EXPECT_EQ(api.get_token(), "tok-ada");
}

TEST_F(auth_calls, password_login_failures) {
  api.set_token("before");
  // The token is missing, empty, a number or null: none of these is usable, so the login fails and
  // the client keeps "before".
  for (const char* body : {R"({})", R"({"token":""})", R"({"token":5})", R"({"token":null})"}) {
    // A new capture for each body, so every turn has to log the error itself.
    LogCapture log;
    answer_next("/api/auth", 0, body, true);
    EXPECT_EQ(api.authenticate("", "ada", "pw"), auth_result::failed) << body;
    EXPECT_TRUE(has_line(log.text(), "ERROR",
                         "[API] Impossible de se connecter : impossible de récupérer le token d'authentification"))
        << body;
    EXPECT_EQ(api.get_token(), "before");
  }
  struct row {
    int status;
    auth_result result;
  } rows[] = {{410, auth_result::user_deleted}, {402, auth_result::payment_required}, {500, auth_result::failed}};
  for (const auto& r : rows) {
    answer_next("/api/auth", r.status);
    EXPECT_EQ(api.authenticate("", "ada", "pw"), r.result) << r.status;
  }
}

TEST_F(auth_calls, code_exchange_sends_the_verifier_and_stores_both_tokens_in_memory) {
  const std::string verifier = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
  // The platform knows only the challenge derived from the verifier; the exchange succeeds because
  // the verifier sent later gives the same challenge.
  accounts.add_code("code+1", fakeplatform::account_service::challenge_of(verifier), user_id);
  QString access;
  QString refresh;
  EXPECT_EQ(api.request_access_token("code+1", QString::fromStdString(verifier), access, refresh), auth_result::ok);
  const auto issued = accounts.issued().back();
  EXPECT_EQ(access.toStdString(), issued.first);
  EXPECT_EQ(refresh.toStdString(), issued.second);
  EXPECT_EQ(api.get_token(), issued.first);
  EXPECT_EQ(api.transfer_client().get_token(), issued.first);
  const configuration held = configurationmanager::getInstance()->getConfiguration();
  EXPECT_EQ(held.access_token, issued.first);
  EXPECT_EQ(held.refresh_token, issued.second);

  const auto q = server->journal().back();
  EXPECT_EQ(q.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(form("client_id"), "7c1e04b9a63fd28e5b0c7a14f9e62d3b8a05c71e4f93d26b0a8c5e17f4b92d6a");
  EXPECT_EQ(form("grant_type"), "authorization_code");
  EXPECT_EQ(form("code"), "code+1");  // a "+" stays a "+"
  EXPECT_EQ(form("redirect_uri"), "fw-drive://oauth");
  const std::vector<std::string> order = {"client_id=", "&grant_type=", "&code=", "&code_verifier=", "&redirect_uri="};
  std::size_t at = 0;
  // Each search starts where the previous item was found, so the fields must appear in this order.
  // The trailing "=" keeps "&code=" from matching "&code_verifier=".
  for (const auto& item : order) {
    at = q.body.find(item, at);
    ASSERT_NE(at, std::string::npos) << item << " in " << q.body;
  }
  // The issued token opens the user's folders as the user's own token does.
  fakeplatform::install_tree_routes(*server);
  const std::int64_t root = server->platform().find_user(user_id)->root_id;
  const std::int64_t inside = server->platform().add_folder(root, "Inside", user_id);
  // The path holds the ids of the parents and not the folder's own: with a root id of 10 it would
  // be "/10/".
  EXPECT_EQ(api.get_folder_path(inside), "/" + std::to_string(root) + "/");
}

TEST_F(auth_calls, code_exchange_failures) {
  LogCapture log;
  // Known values are set beforehand in the configuration and in both strings, so that a partial
  // write would show.
  configurationmanager::getInstance()->setAccessToken("kept");
  QString access = "a0";
  QString refresh = "r0";
  // The status is 200 and the success line is logged, yet without a refresh token the exchange
  // fails as a whole and stores neither token.
  answer_next("/oauth2/token", 200, R"({"access_token":"only"})", true);
  EXPECT_EQ(api.request_access_token("c", "v", access, refresh), auth_result::failed);
  EXPECT_TRUE(has_line(log.text(), "INFO", "[API] (200) Token rafraichi avec succes"));
  EXPECT_EQ(access, "a0");
  EXPECT_EQ(configurationmanager::getInstance()->getConfiguration().access_token, "kept");

  // A verifier that does not match the challenge is refused by the platform.
  accounts.add_code("c2", fakeplatform::account_service::challenge_of("right"), user_id);
  // A mismatch comes back as failed, whereas a plain 401 gives refused.
  EXPECT_EQ(api.request_access_token("c2", "wrong", access, refresh), auth_result::failed);
  struct row {
    int status;
    auth_result result;
  } rows[] = {{401, auth_result::refused}, {402, auth_result::payment_required}, {410, auth_result::user_deleted}};
  for (const auto& r : rows) {
    answer_next("/oauth2/token", r.status);
    EXPECT_EQ(api.request_access_token("c", "v", access, refresh), r.result) << r.status;
  }
}

TEST_F(auth_calls, token_renewal) {
  LogCapture log;
  QString refresh = QString::fromStdString(accounts.add_refresh_token(user_id));
  QString access;
  // The second argument goes both ways: it carries the refresh token to send and receives the new
  // one, so the caller must keep it for the next renewal.
  EXPECT_EQ(api.refresh_access_token(access, refresh), auth_result::ok);
  EXPECT_EQ(form("grant_type"), "refresh_token");
  EXPECT_EQ(access.toStdString(), accounts.issued().back().first);
  EXPECT_EQ(refresh.toStdString(), accounts.issued().back().second);
  EXPECT_EQ(api.get_token(), "");  // the caller decides what to do with the new tokens

  // The old refresh token was used up: the platform answers 400.
  QString used = "refresh-1+x/y";
  EXPECT_EQ(api.refresh_access_token(access, used), auth_result::refused);
  EXPECT_TRUE(has_line(log.text(), "ERROR", "[API] (401) Le token est invalide"));

  QString a = "a";
  QString r = "r";
  // Both tokens are needed. With one or both missing, neither argument changes, so the caller
  // still holds its old pair.
  for (const char* body : {"{}", R"({"access_token":"new"})", R"({"refresh_token":"new"})"}) {
    answer_next("/oauth2/token", 200, body, true);
    EXPECT_EQ(api.refresh_access_token(a, r), auth_result::failed) << body;  // renews nothing
    EXPECT_EQ(a, "a");
    EXPECT_EQ(r, "r");
  }
  answer_next("/oauth2/token", 410);
  EXPECT_EQ(api.refresh_access_token(a, r), auth_result::user_deleted);
}

TEST_F(auth_calls, token_check) {
  api.set_token("tok-ada");
  server->set_version("7.3.1");
  EXPECT_EQ(api.check_token(), accountinfos::ok);
  // The status alone decides the result, so a HEAD request is enough and no body is transferred.
  EXPECT_EQ(server->journal().back().method, "HEAD");
  EXPECT_EQ(server->journal().back().target, "/api/account?_query=account.id");
  // The check also picks up the version announced by the platform, which becomes readable for the
  // rest of the program.
  EXPECT_EQ(platform_version_text(), "7.3.1");

  // 401 and 403 give the same result but are logged at different levels, and 302 is reported to
  // the caller without any log line.
  struct row {
    int status;
    accountinfos::accountreturntype kind;
    const char* level;  // nullptr: nothing logged
    const char* line;
  } rows[] = {
      {401, accountinfos::invalid_token, "ERROR", "[API] (401) get_account_infos token invalide"},
      {403, accountinfos::invalid_token, "INFO", "[API] (403) get_account_infos acces non autorise"},
      {402, accountinfos::payment_required, "INFO", "[API] Erreur 402. Paiement requis."},
      {503, accountinfos::unavailable, "INFO", "[ERROR] La plateforme est indisponible. Code 503"},
      {302, accountinfos::unhandled, nullptr, ""},
  };
  for (const auto& r : rows) {
    // Made anew for each row; lines of earlier rows would otherwise break the search that expects
    // no "[API]" for 302.
    LogCapture log;
    answer_next("/api/account", r.status);
    EXPECT_EQ(api.check_token(), r.kind) << r.status;
    const std::string text = log.text();
    if (r.level) {
      EXPECT_TRUE(has_line(text, r.level, r.line)) << r.status << "\n" << text;
    } else {
      EXPECT_EQ(text.find("[API]"), std::string::npos) << text;
    }
  }
  // Comes last because everything above needs the server. A platform that cannot be reached gives
  // no_answer, distinct from unavailable, which is an answer with status 503.
  server->stop();
  EXPECT_EQ(api.check_token(), accountinfos::no_answer);
}
