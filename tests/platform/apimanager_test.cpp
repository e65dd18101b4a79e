#include <gtest/gtest.h>

#include "../core/logcapture.h"
#include "api/apimanager.h"
#include "api/urljoin.h"
#include "runtime/msgdispatch.h"
#include "runtime/servicehooks.h"
#include "store/configuration.h"

namespace {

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
  translations::instance()->load_for_locale("fr_FR");
  msgdispatch::instance()->take("gui_msgs");
  apimanager::instance()->enter_disconnect_mode();
  EXPECT_EQ(gui_text(3), "En attente");
  apimanager::destroy();
}

TEST(apimanager, installs_the_hooks_of_the_lower_libraries) {
  configuration record;
  record.apiHost = "platform.example";
  record.port = 8443;
  EXPECT_EQ(hooks::configuration::base_url(record, 0), "");  // nothing installed yet
  apimanager* m = apimanager::instance();
  EXPECT_EQ(hooks::configuration::base_url(record, 0), "https://platform.example:8443");
  m->set_has_tasks(true);
  m->enter_disconnect_mode();
  hooks::businessmethods::disconnect(false);
  EXPECT_EQ(m->get_connection_state(), connection_state::disconnected);
  hooks::businessmethods::set_paused(true);
  apimanager::destroy();
  hooks::businessmethods::set_paused(false);  // no manager: nothing happens, nothing is made
}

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

TEST(apimanager, loopback_hosts) {
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.10", "::1", "[::1]"})
    EXPECT_TRUE(is_loopback_host(h)) << h;
  for (const char* h : {"", "platform.example", "10.0.0.1", "localhost.example", "128.0.0.1"})
    EXPECT_FALSE(is_loopback_host(h)) << h;
}
