/*
 * Exercises apimanager: the state it reports, the connection procedure run against the fixture's
 * local platform server, the helpers for URLs and hosts, and the password question put to the GUI.
 * The manager, the message dispatcher, the translations and the configuration are shared by the
 * whole process, so cases destroy the manager when done and drain or reset what they touch. In the
 * fixture cases SetUp fills `record` with the server's port and a known token, connect_with()
 * takes that record, and the results are read from the manager, the log and the server's journal.
 */
#include <gtest/gtest.h>

#include "../core/logcapture.h"
#include "api/apimanager.h"
#include "api/urljoin.h"
#include "runtime/msgdispatch.h"
#include "runtime/platformconnection.h"
#include "store/configuration.h"

namespace {

// Later matches overwrite earlier ones, so the text of the last record of that kind is returned,
// or an empty string when there is none.
std::string gui_text(int kind) {
  std::string found;
  for (auto& rec : msgdispatch::instance()->take("gui_msgs"))
    if (rec->get<guilogging::guilogging>("type") == kind) found = rec->get<std::string>("message");
  return found;
}

}  // namespace

TEST(apimanager, reported_state_follows_state_pause_and_tasks) {
  apimanager* m = apimanager::instance();
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);
  m->set_paused(true);
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);  // flags only colour state 0
  m->set_paused(false);

  // Disconnect mode is a state of its own; disconnect() has to bring the manager back from it to
  // plain disconnected.
  m->enter_disconnect_mode();
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnect_mode);
  m->disconnect();
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);
  apimanager::destroy();
}

TEST(apimanager, disconnect_keeps_the_current_clients_token_and_drops_the_account) {
  apimanager* m = apimanager::instance();
  apifunctions before = m->get_api_client();
  EXPECT_EQ(before.get_token(), "");
  // The setting starts out true, as `before` still shows at the end, so reading false after
  // disconnect() proves that the client was kept and not replaced by a fresh one.
  m->set_trash(false);
  m->disconnect();
  EXPECT_FALSE(m->has_account());
  EXPECT_EQ(m->get_account_infos().id, "");
  EXPECT_FALSE(m->get_api_client().get_trash());
  EXPECT_TRUE(before.get_trash());  // a copy taken earlier keeps its settings
  apimanager::destroy();
}

TEST(apimanager, disconnect_mode_tells_the_gui_its_status_text) {
  LogCapture log;
  // The expected text is French, so the catalogue must be loaded before the manager produces its
  // status text.
  translations::instance()->load_for_locale("fr_FR");
  // Discards what earlier cases left in the queue; otherwise gui_text() could find one of their
  // messages.
  msgdispatch::instance()->take("gui_msgs");
  apimanager::instance()->enter_disconnect_mode();
  EXPECT_EQ(gui_text(3), "En attente");
  apimanager::destroy();
}

// The connection the lower libraries are handed acts on the current manager, and on nothing
// while there is none.
TEST(apimanager, its_connection_serves_the_lower_libraries) {
  configuration record;
  record.apiHost = "platform.example";
  record.port = 8443;
  EXPECT_THROW(platform_connection::use(nullptr), std::invalid_argument);
  // The connection is registered before destroy() and used after it, so it must not depend on the
  // lifetime of one manager.
  platform_connection::use(&apimanager::connection());
  apimanager::destroy();  // earlier cases of this process may have made a manager
  EXPECT_EQ(platform_connection::base_url(record), "https://platform.example:8443");
  platform_connection::pause();  // no manager: nothing of one happens, none is made
  platform_connection::resume();
  apimanager* m = apimanager::instance();
  m->set_has_tasks(true);
  m->enter_disconnect_mode();
  // This reaches a manager created after the connection was registered, so the connection has to
  // look up the current manager at the time of the call.
  platform_connection::disconnect(false);
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);
  apimanager::destroy();
}

// The port is written only when it is not the default of the scheme in use: 443 disappears with
// https but stays with http, and the other way round for 80.
TEST(apimanager, base_url_of_a_settings_record) {
  struct row {
    bool ssl;
    int port;
    const char* url;
  } rows[] = {
      {true, 443, "https://platform.example"},
      {true, 8443, "https://platform.example:8443"},
      {false, 80, "http://platform.example"},
      {false, 443, "http://platform.example:443"},
      {true, 80, "https://platform.example:80"},
  };
  for (const auto& r : rows) {
    configuration record;
    record.apiHost = "platform.example";
    record.useSsl = r.ssl;
    record.port = r.port;
    EXPECT_EQ(base_url(record), r.url);
  }
}

// The first argument of url_join is the separator and the second the starting text. "x/" and "/a"
// share one slash and give "x/a", an empty start adds none, and an empty piece still gets one, so
// "x" becomes "x/".
TEST(apimanager, url_join_puts_one_separator_between_parts) {
  struct row {
    const char* text;
    const char* piece;
    const char* joined;
  } rows[] = {
      {"", "a", "a"}, {"", "/a", "/a"}, {"x/", "/a", "x/a"}, {"x", "a", "x/a"},
      {"x/", "a", "x/a"}, {"x", "/a", "x/a"}, {"x", "", "x/"},
  };
  for (const auto& r : rows) EXPECT_EQ(url_join("/", r.text).append(r.piece).text(), r.joined) << r.text << r.piece;
  EXPECT_EQ(url_join().append("https://h").append("proxy_detect").text(), "https://h/proxy_detect");
}

// Case does not matter and any address starting with 127 counts, not just 127.0.0.1.
// "localhost.example" shows that the name must match as a whole, not as a prefix.
TEST(apimanager, loopback_hosts) {
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.10", "::1", "[::1]"})
    EXPECT_TRUE(is_loopback_host(h)) << h;
  for (const char* h : {"", "platform.example", "10.0.0.1", "localhost.example", "128.0.0.1"})
    EXPECT_FALSE(is_loopback_host(h)) << h;
}

// ---- connection procedure without a browser login ----

#include <atomic>
#include <thread>

#include "accountroutes.h"
#include "api/platformservices.h"
#include "loglines.h"
#include "platformtestsupport.h"
#include "store/configurationmanager.h"

namespace {

class connection_test : public platform_fixture {
 protected:
  // The base SetUp has to come first, as it provides the server whose platform, port and routes
  // are used here. The token in `record` is the one given to the user, so the platform accepts it
  // without a login.
  void SetUp() override {
    platform_fixture::SetUp();
    accounts.install(*server);
    user_id = server->platform().add_user("ada", "pw", "tok-ada", "Lovelace");
    record.apiHost = "127.0.0.1";
    record.port = server->port();
    record.access_token = "tok-ada";
  }
  // The manager goes before the base fixture is torn down, and the service mode source is reset
  // because it is global and would carry over into later cases.
  void TearDown() override {
    apimanager::destroy();
    platform_services::set_service_mode_source(nullptr);
    platform_fixture::TearDown();
  }
  // Counts the journal entries whose path is exactly this one; each comparison adds 0 or 1.
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& q : server->journal()) n += q.path == path;
    return n;
  }

  fakeplatform::account_service accounts;
  std::int64_t user_id = 0;
  configuration record;
};

}  // namespace

TEST_F(connection_test, valid_token_installs_the_client_and_the_account) {
  LogCapture log;
  // The catalogue starts in another language than the account's, so reading "es" later can only
  // come from the account.
  translations::instance()->set_language("en");
  accounts.set_language(user_id, "es");
  apimanager* m = apimanager::instance();
  EXPECT_EQ(m->connect_with(record, false), connect_result::connected);
  // The token alone gives no_task; the tasks flag then turns this into connected, and the pause
  // flag overrides both.
  EXPECT_EQ(m->get_connection_state(), connection_state::no_task);
  m->set_has_tasks(true);
  EXPECT_EQ(m->get_connection_state(), connection_state::connected);
  m->set_paused(true);
  EXPECT_EQ(m->get_connection_state(), connection_state::paused);
  m->set_has_tasks(false);
  EXPECT_EQ(m->get_connection_state(), connection_state::paused);  // pause wins over no task

  EXPECT_EQ(m->get_account_infos().login, "ada");
  EXPECT_EQ(configurationmanager::getInstance()->getConfiguration().username, "ada");
  EXPECT_EQ(translations::instance()->language(), "es");
  apifunctions copy = m->get_api_client();
  EXPECT_EQ(copy.get_token(), "tok-ada");
  // The stored token was accepted as it is, so no exchange or renewal may have been sent.
  EXPECT_EQ(requests_to("/oauth2/token"), 0u);

  m->disconnect();
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);
  EXPECT_EQ(m->get_api_client().get_token(), "tok-ada");  // the client stays, token included
  EXPECT_FALSE(m->has_account());
  const std::string text = log.text();
  EXPECT_TRUE(has_line(text, "INFO", "[API] verification de l'etat de connexion"));
  EXPECT_TRUE(has_line(text, "INFO", "[API] check connexion : deja connecte"));
}

TEST_F(connection_test, account_language_auto_or_empty_leaves_the_catalogue_language) {
  for (const char* language : {"auto", ""}) {
    // Set again on each turn, so a change made by the first value cannot hide behind the second.
    // The second turn also connects on a manager that is already connected.
    translations::instance()->set_language("fr");
    accounts.set_language(user_id, language);
    EXPECT_EQ(apimanager::instance()->connect_with(record, false), connect_result::connected);
    EXPECT_EQ(translations::instance()->language(), "fr") << language;
  }
}

// check_connection() judges the client it is given, not the manager's own, so each case can be
// prepared on a local client without connecting first.
TEST_F(connection_test, check_connection_results) {
  LogCapture log;
  apimanager* m = apimanager::instance();
  apifunctions none(true, "127.0.0.1", server->port());
  EXPECT_EQ(m->check_connection(none), connect_result::credentials_required);
  EXPECT_EQ(server->request_count(), 0u);  // nothing is sent without a token
  EXPECT_TRUE(has_line(log.text(), "INFO", "[API] check connexion : erreur, pas de token"));

  apifunctions c = none;
  c.set_token("tok-ada");
  // 503 and 418 both return failed, and so does the cut connection further down; only the number
  // at the end of the log line (3, 7 and 4) tells these causes apart.
  struct row {
    int status;
    int result;
    const char* line;
  } rows[] = {{402, connect_result::payment_required, "[API] check connexion : paiement requis"},
              {401, connect_result::credentials_required, "[API] check connexion : token invalide"},
              {503, connect_result::failed, "[API] check connexion : erreur 3"},
              {418, connect_result::failed, "[API] check connexion : erreur 7"}};
  for (const auto& r : rows) {
    fakeplatform::fault f;
    f.path = "/api/account";
    f.status = r.status;
    server->add_fault(f);
    EXPECT_EQ(m->check_connection(c), r.result) << r.status;
    EXPECT_TRUE(has_line(log.text(), "INFO", r.line)) << r.status;
  }
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);  // checks never change it
  fakeplatform::fault cut;
  cut.path = "/api/account";
  cut.cut_after = 0;
  cut.times = -1;  // libcurl sends again once on a fresh connection
  server->add_fault(cut);
  EXPECT_EQ(m->check_connection(c), connect_result::failed);
  EXPECT_TRUE(has_line(log.text(), "INFO", "[API] check connexion : erreur 4"));
}

TEST_F(connection_test, no_configuration_or_plain_http_to_another_machine_is_refused) {
  apimanager* m = apimanager::instance();
  // With no configuration to read, the call reports failed through its result and does not throw.
  EXPECT_EQ(m->connect(nullptr, nullptr, false), connect_result::failed);
  configuration plain = record;
  plain.useSsl = false;
  plain.apiHost = "platform.example";
  plain.port = 80;
  // The last argument is false, so the failure comes back at once; with true, as in the next case,
  // connect_with() keeps trying.
  EXPECT_EQ(m->connect_with(plain, false), connect_result::failed);
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);
}

// The platform refuses every token for a while and has no browser login (its version is too
// old), so each login of the retries fails; once it takes the token again, the next turn
// connects with it, and nothing was renewed.
TEST_F(connection_test, retries_connect_with_the_stored_token_once_the_platform_takes_it_again) {
  LogCapture log;
  const char* const retry_line = "[API] connexion : impossible de se connecter, nouvelle tentative dans 500 ms";
  fakeplatform::fault refused;
  refused.path = "*";
  refused.status = 401;
  refused.refuse = true;
  refused.times = -1;
  server->add_fault(refused);
  apimanager* m = apimanager::instance();
  // -1 means that connect_with() has not returned yet. The variable is atomic because the engine
  // thread writes it while this thread polls it.
  std::atomic<int> r{-1};
  std::thread engine([&] { r = m->connect_with(record, true); });
  // Two retry lines prove that the loop has gone round with the platform still refusing, before
  // the fault is lifted.
  const bool turned = testenv::wait_until([&] { return log.count(retry_line) >= 2; });
  server->clear_faults();
  const bool ended = testenv::wait_until([&] { return r.load() != -1; });
  if (!ended) m->stop_connecting();  // or the thread would never end
  // Joined before the ASSERT below, which leaves the function on failure: destroying a thread that
  // is still joinable would end the whole process.
  engine.join();
  EXPECT_TRUE(turned);
  ASSERT_TRUE(ended) << "the retries never asked the platform with the stored token again";
  EXPECT_EQ(r.load(), connect_result::connected);
  EXPECT_EQ(m->get_api_client().get_token(), "tok-ada");
  EXPECT_EQ(m->get_connection_state(), connection_state::no_task);
  EXPECT_EQ(requests_to("/oauth2/token"), 0u);
}

TEST_F(connection_test, proxy_settings_reapplied_on_the_current_client) {
  apimanager* m = apimanager::instance();
  ASSERT_EQ(m->connect_with(record, false), connect_result::connected);
  configuration with_proxy = record;
  with_proxy.proxy.useproxy = true;
  with_proxy.proxy.host = "127.0.0.1";
  with_proxy.proxy.port = 9;  // nothing listens there
  server->clear_journal();
  // The settings are applied to the client already in place, so the token and the connection
  // survive without a new connect_with(). get_api_client() returns a copy, hence the new call
  // after each change.
  m->apply_proxy_settings(with_proxy);
  EXPECT_EQ(m->get_api_client().get_account_infos().second, accountinfos::ok);  // a refused proxy means direct
  // Host and port stay filled in; clearing the flag alone must be enough to go direct.
  with_proxy.proxy.useproxy = false;
  m->apply_proxy_settings(with_proxy);
  EXPECT_EQ(m->get_api_client().get_account_infos().second, accountinfos::ok);
}

TEST(request_credentials, the_guis_answer_ends_the_wait) {
  // Plays the GUI: it posts its answer only once the question has appeared, so the answer cannot
  // be in the queue before the wait has begun.
  std::thread gui([] {
    for (;;) {
      auto asked = msgdispatch::instance()->take_messages_with_key("msg_reset_passwd");
      if (!asked.empty()) break;
      std::this_thread::yield();
    }
    auto answer = std::make_unique<genericcontainer<std::string>>();
    answer->set<bool>("msg_reset_passwd_resp", true);
    msgdispatch::instance()->add_message(std::move(answer));
  });
  // Blocks this thread until the answer arrives; the value stored under "msg_reset_passwd_resp"
  // becomes the result.
  EXPECT_TRUE(businessmethods::request_credentials());
  gui.join();
}

TEST(request_credentials, no_answer_or_no_gui_is_a_refusal) {
  // Nobody answers here, so the wait runs to the limit passed in and counts as a refusal.
  EXPECT_FALSE(businessmethods::request_credentials(200));
  // The question must not stay queued, or a GUI that starts later would ask the user something
  // nobody waits for any more.
  EXPECT_TRUE(msgdispatch::instance()->take_messages_with_key("msg_reset_passwd").empty());  // withdrawn

  // In service mode the answer is a refusal although no limit is passed, and no question is left
  // behind.
  platform_services::set_service_mode_source([] { return true; });
  EXPECT_FALSE(businessmethods::request_credentials());
  // This case has no fixture to reset the global source, so it does so itself.
  platform_services::set_service_mode_source(nullptr);
  EXPECT_TRUE(msgdispatch::instance()->take_messages_with_key("msg_reset_passwd").empty());
}
