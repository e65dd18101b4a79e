/*
 * Pins down how apifunctions sets up its two HTTP clients, one for API calls and one for
 * transfers, and what they put on the wire. The plain tests inspect settings on the object; those
 * on api_test send requests to a local server and read headers and body back from its journal.
 * Both clients receive the same address and token but differ in timeouts, compression and
 * interruptibility. User name and service mode are global state, which TearDown resets.
 */
#include <gtest/gtest.h>

#include <QSysInfo>

#include <algorithm>

#include "api/apifunctions.h"
#include "api/platformservices.h"
#include "platformtestsupport.h"
#include "runtime/syshelpers.h"
#include "store/configurationmanager.h"

using fakeplatform::response;

namespace {

// Lets the tests set what the listing calls learn.
class listing_api : public apifunctions {
 public:
  using apifunctions::apifunctions;
  void set_listing_timeout(int seconds) { learned_listing_timeout = seconds; }
};

// System name and CPU architecture are asked of Qt at run time, so the expectation follows the
// machine the tests run on.
std::string expected_agent(const std::string& prefix) {
  return prefix + "2.2.1.0 x64 (" + QSysInfo::prettyProductName().toStdString() + " " +
         QSysInfo::currentCpuArchitecture().toStdString() + ")";
}

// Sorted, so comparisons ignore the sending order yet still catch a header too many, too few or
// sent twice.
std::vector<std::string> names_of(const fakeplatform::recorded_request& q) {
  std::vector<std::string> names;
  for (const auto& h : q.headers) names.push_back(h.name);
  std::sort(names.begin(), names.end());
  return names;
}

class api_test : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    // The user name ends up in the X-Corvane-Account header, so it is fixed here.
    configurationmanager::getInstance()->setUsername("marie.curie");
    server->add_route("", "/api/{what}", [](const auto&, auto&) { return response::json(200, "{}"); });
  }
  void TearDown() override {
    configurationmanager::getInstance()->setUsername("");
    platform_services::set_service_mode_source(nullptr);
    platform_fixture::TearDown();
  }
};

}  // namespace

TEST(apifunctions, base_url_from_scheme_host_and_port) {
  // The port is left out when it is the default of the scheme in use: 443 disappears with https
  // but stays with http. An empty host gives an empty URL.
  struct row {
    bool https;
    const char* host;
    int port;
    const char* url;
  } rows[] = {
      {true, "platform.example", 443, "https://platform.example"},
      {true, "platform.example", 8443, "https://platform.example:8443"},
      {false, "platform.example", 80, "http://platform.example"},
      {false, "platform.example", 443, "http://platform.example:443"},
      {true, "", 443, ""},
  };
  for (const auto& r : rows) {
    apifunctions api(r.https, r.host, r.port);
    EXPECT_EQ(api.api_client().get_base_url(), r.url);
    EXPECT_EQ(api.transfer_client().get_base_url(), r.url);
  }
  apifunctions plain;
  EXPECT_EQ(plain.api_client().get_base_url(), "");
}

TEST(apifunctions, configured_settings) {
  apifunctions api(true, "platform.example", 443);
  int t = 0, step = 0, maximum = 0;
  api.api_client().get_timeouts(&t, &step, &maximum);
  EXPECT_EQ(t, 30);
  EXPECT_EQ(step, 10);
  EXPECT_EQ(maximum, 120);
  // The maximum is optional output, so a null pointer is accepted for it.
  api.transfer_client().get_timeouts(&t, &step, nullptr);
  EXPECT_EQ(t, 300);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(api.listing_timeout(), 300);
  EXPECT_TRUE(api.api_client().get_compression());
  EXPECT_FALSE(api.transfer_client().get_compression());
  EXPECT_FALSE(api.api_client().is_interruptible());
  EXPECT_TRUE(api.transfer_client().is_interruptible());
  EXPECT_EQ(api.get_language(), "en");
  EXPECT_TRUE(api.get_trash());
  // The check looks for the platform's version header: a 200 status line without it is not
  // accepted.
  EXPECT_FALSE(api.api_client().check_response_headers({"HTTP/1.1 200 OK"}, nullptr));
  EXPECT_FALSE(api.transfer_client().check_response_headers({"HTTP/1.1 200 OK"}, nullptr));
  EXPECT_TRUE(api.api_client().check_response_headers({"X-Fenwaldtech-Version: 1"}, nullptr));
}

TEST(apifunctions, copies_and_assignment_of_the_learned_listing_timeout) {
  listing_api a(true, "h", 443), b(true, "h", 443);
  a.set_listing_timeout(420);
  b.set_listing_timeout(540);
  a.set_token("t");
  a.set_language("fr");
  a.set_trash(false);
  // Assignment takes over a's token, language and trash setting but keeps the 540 seconds b has
  // learned, not a's 420. Copy construction, further down, does carry the learned value over.
  b = a;
  EXPECT_EQ(b.listing_timeout(), 540);
  EXPECT_EQ(b.get_token(), "t");
  EXPECT_EQ(b.transfer_client().get_token(), "t");
  EXPECT_EQ(b.get_language(), "fr");
  EXPECT_FALSE(b.get_trash());
  listing_api c(b);
  EXPECT_EQ(c.listing_timeout(), 540);
  apifunctions d(a);
  EXPECT_EQ(d.listing_timeout(), 420);
}

TEST_F(api_test, exact_request_headers_of_both_clients) {
  apifunctions api(true, "127.0.0.1", server->port());
  api.set_token("tok-Zx81");
  const std::string account = "marie.curie (" + computer_name() + ")";

  auto r = api.api_client().request("/api/account?_query=account.id", 1, nullptr, "", nullptr, 0);
  ASSERT_EQ(r->http_status, 200);
  EXPECT_EQ(r->error_message, "");
  auto q = server->journal().at(0);
  EXPECT_EQ(q.version, "HTTP/1.1");
  EXPECT_EQ(q.target, "/api/account?_query=account.id");
  // The full set is compared: a request without a body carries no Content-Type or Content-Length.
  EXPECT_EQ(names_of(q), (std::vector<std::string>{"Accept", "Accept-Encoding", "Authorization", "Host",
                                                   "User-Agent", "X-Corvane-Account"}));
  EXPECT_EQ(q.header("Authorization"), "Bearer tok-Zx81");
  EXPECT_EQ(q.header("X-Corvane-Account"), account);
  EXPECT_EQ(q.header("User-Agent"), expected_agent("Corvane/"));
  EXPECT_EQ(q.header("Accept-Encoding"), "deflate,gzip");
  EXPECT_EQ(q.header("Accept"), "application/json");

  // Emptied so that at(0) is the next request sent.
  server->clear_journal();
  json_body body;
  body.add_string("name", "Rapport \"final\".txt");
  // An id past the 32-bit range (2^32 + 1) goes out as a JSON string.
  body.add_string("parent", "4294967297");
  r = api.api_client().request("/api/file", 2, nullptr, body.to_string(), nullptr, 0);
  ASSERT_EQ(r->http_status, 200);
  q = server->journal().at(0);
  EXPECT_EQ(names_of(q), (std::vector<std::string>{"Accept", "Accept-Encoding", "Authorization", "Content-Length",
                                                   "Content-Type", "Host", "User-Agent", "X-Corvane-Account"}));
  EXPECT_EQ(q.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(q.body, "{\"name\":\"Rapport \\\"final\\\".txt\",\"parent\":\"4294967297\"}");

  // The transfer client asks for no compression.
  server->clear_journal();
  r = api.transfer_client().request("/api/sync", 1, nullptr, "", nullptr, 0);
  ASSERT_EQ(r->http_status, 200);
  q = server->journal().at(0);
  EXPECT_FALSE(q.has_header("Accept-Encoding"));
  EXPECT_FALSE(q.has_header("Expect"));
  EXPECT_EQ(q.header("Authorization"), "Bearer tok-Zx81");
  EXPECT_EQ(q.header("User-Agent"), expected_agent("Corvane/"));
}

TEST_F(api_test, service_mode_user_agent) {
  platform_services::set_service_mode_source([] { return true; });
  apifunctions api(true, "127.0.0.1", server->port());
  // Service mode changes the agent's prefix; the rest of the text stays the same.
  api.api_client().request("/api/account", 1, nullptr, "", nullptr, 0);
  EXPECT_EQ(server->journal().at(0).header("User-Agent"), expected_agent("Corvane Serveur/"));
}

TEST_F(api_test, proxy_with_port_zero_changes_nothing) {
  apifunctions api(true, "127.0.0.1", server->port());
  // With port 0 neither client goes through a proxy: both requests still reach the local server
  // directly.
  api.set_proxy("127.0.0.1", 0, 1, "user", "pw");
  EXPECT_EQ(api.api_client().request("/api/account", 1, nullptr, "", nullptr, 0)->http_status, 200);
  EXPECT_EQ(api.transfer_client().request("/api/account", 1, nullptr, "", nullptr, 0)->http_status, 200);
}

TEST_F(api_test, download_to_file_goes_through_the_api_client) {
  server->add_route("GET", "/api/file/{id}/download", [](const auto& q, auto&) {
    // The id is echoed in the body, which shows that 4294967297 came through the route uncut.
    return response::text(200, "application/octet-stream", "contents of " + q.params.at("id"));
  });
  apifunctions api(true, "127.0.0.1", server->port());
  api.set_token("tok");
  const std::string path = testenv::make_temp_dir() + "/f.bin";
  EXPECT_TRUE(api.download_to_file("/api/file/4294967297/download", path));
  EXPECT_EQ(testenv::read_file(path), "contents of 4294967297");
  auto q = server->journal().at(0);
  // The API client normally asks for compression, but a download leaves Accept-Encoding out. It
  // also sends a Content-Type, unlike the request without a body tested above.
  EXPECT_FALSE(q.has_header("Accept-Encoding"));
  EXPECT_EQ(q.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(q.header("Authorization"), "Bearer tok");
}

TEST(format_body_for_log, line_ends_written_out_and_cut) {
  EXPECT_EQ(format_body_for_log("a\r\nb", 100).toStdString(), "a\\r\\nb");
  EXPECT_EQ(format_body_for_log("abcdef", 3).toStdString(), "abc...(truncated)");
  EXPECT_EQ(format_body_for_log("abc", 3).toStdString(), "abc");
  // The limit counts characters after escaping: two line feeds become the four characters \n\n,
  // and cutting at 3 splits the second escape. A text exactly at the limit, as abc above, is not
  // cut.
  EXPECT_EQ(format_body_for_log("\n\n", 3).toStdString(), "\\n\\...(truncated)");
}
