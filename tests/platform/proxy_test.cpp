#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "accountroutes.h"
#include "api/apifunctions.h"
#include "api/proxyresolution.h"
#include "loglines.h"
#include "oscompat/registry.h"
#include "platformtestsupport.h"
#include "tinyproxy.h"

namespace {

namespace registry = oscompat::registry;
const char* const kInternetSettings = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class proxy_test : public platform_fixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tinyproxy::installed()) << "tinyproxy is installed by scripts/install-deps.sh";
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy"})
      ::unsetenv(v);
    platform_fixture::SetUp();
    accounts.install(*server);
    server->platform().add_user("ada", "pw", "tok-ada");
    api = apifunctions(true, "127.0.0.1", server->port());
    api.set_token("tok-ada");
  }
  std::string probe_url() const { return url("/api/publicconfig"); }
  std::size_t probes() const {
    std::size_t n = 0;
    for (const auto& q : server->journal()) n += q.path == "/api/publicconfig";
    return n;
  }
  static proxysettings manual(int port, const std::string& user = "", const std::string& password = "") {
    proxysettings p;
    p.useproxy = true;
    p.host = "127.0.0.1";
    p.port = port;
    p.type = 1;
    p.user = user;
    p.password = password;
    return p;
  }
  static proxysettings automatic() {
    proxysettings p;
    p.useproxy = true;
    p.proxyauto = true;
    return p;
  }

  fakeplatform::account_service accounts;
  apifunctions api;
};

// A SOCKS proxy that speaks only SOCKS4 (with a local address, not 4a) and notes what each
// client tried: "5", "4a" or "4".
class socks4_only {
 public:
  socks4_only() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] {
      for (;;) {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        {
          std::lock_guard<std::mutex> lock(mutex);
          open.push_back(c);
        }
        workers.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~socks4_only() {
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptor.join();
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (int fd : open) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers) w.join();
  }
  std::vector<std::string> tried() {
    std::lock_guard<std::mutex> lock(mutex);
    return attempts;
  }
  int port = 0;

 private:
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    attempts.push_back(what);
  }
  static bool read_exact(int fd, unsigned char* out, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      ssize_t r = ::recv(fd, out + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  static void skip_text(int fd) {
    unsigned char ch = 1;
    while (ch != 0 && read_exact(fd, &ch, 1)) {
    }
  }
  void serve(int c) {
    unsigned char head[8];
    if (!read_exact(c, head, 1)) return finish(c);
    if (head[0] != 4) {
      note("5");
      return finish(c);
    }
    if (!read_exact(c, head + 1, 7)) return finish(c);
    skip_text(c);  // user id
    unsigned char reply[8] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
    if (head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0) {
      note("4a");
      ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
      return finish(c);
    }
    note("4");
    int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_port, head + 2, 2);
    std::memcpy(&a.sin_addr, head + 4, 4);
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
      ::close(up);
      return finish(c);
    }
    reply[1] = 0x5A;
    ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
    pollfd fds[2] = {{c, POLLIN, 0}, {up, POLLIN, 0}};
    char buf[16384];
    for (bool open = true; open;) {
      if (::poll(fds, 2, 30000) <= 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) open = false;
      }
    }
    ::close(up);
    finish(c);
  }
  void finish(int c) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open.erase(std::remove(open.begin(), open.end(), c), open.end());
    }
    ::close(c);
  }

  int listener = -1;
  std::thread acceptor;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::vector<std::string> attempts;
  std::vector<int> open;  // accepted connections, shut down when the proxy goes
};

}  // namespace

TEST(proxy_text, parts_of_a_proxy_text) {
  struct row {
    const char* text;
    bool found;
    const char* host;
    int port;
    int type;
    const char* user;
    const char* password;
  } rows[] = {
      {"ada:secret@proxy.example:8080", true, "proxy.example", 8080, 1, "ada", "secret"},
      {"socks=proxy.example", true, "proxy.example", 1080, 4, "", ""},
      {"socks5h://proxy.example:9050", true, "proxy.example", 9050, 5, "", ""},
      {"HTTP=proxy.example", true, "proxy.example", 1080, 1, "", ""},
      {"socks4a://proxy.example:1", true, "proxy.example", 1, 3, "", ""},
      {"https=http://proxy.example:3128", true, "proxy.example", 3128, 1, "", ""},
      {"a:b:c@proxy.example:81", true, "proxy.example", 81, 1, "a", "c"},
      {"x@y@proxy.example:82", true, "proxy.example", 82, 1, "x@y", ""},
      {"proxy.example:port", true, "proxy.example", 0, 1, "", ""},
      {"gopher://proxy.example:70", true, "proxy.example", 70, 1, "", ""},
      {"", false, "", 0, 0, "", ""},
      {"http=:8080", false, "", 0, 0, "", ""},
  };
  for (const auto& r : rows) {
    proxysettings start;
    start.host = "unchanged";
    proxy_resolution res(start, proxy_resolution::platform_header);
    EXPECT_EQ(res.parse_proxy_string(r.text), r.found) << r.text;
    const proxysettings& p = res.working_copy();
    if (!r.found) {
      EXPECT_EQ(p.host, "unchanged") << r.text;
      continue;
    }
    EXPECT_EQ(p.host, r.host) << r.text;
    EXPECT_EQ(p.port, r.port) << r.text;
    EXPECT_EQ(p.type, r.type) << r.text;
    EXPECT_EQ(p.user, r.user) << r.text;
    EXPECT_EQ(p.password, r.password) << r.text;
    EXPECT_TRUE(p.useproxy) << r.text;
  }
}

TEST_F(proxy_test, manual_proxy_with_credentials_carries_the_probe_and_later_calls) {
  tinyproxy proxy("ada", "s3cret");
  ASSERT_TRUE(proxy.running());
  LogCapture log;
  EXPECT_TRUE(proxy_resolution::apply_to_api(manual(proxy.port, "ada", "s3cret"), api, probe_url(),
                                             proxy_resolution::platform_header));
  EXPECT_EQ(probes(), 1u);
  EXPECT_TRUE(has_line(log.text(), "INFO",
                       "[PROXY] Configuration utilisateur OK, proxy=127.0.0.1:" + std::to_string(proxy.port)));

  // Through the proxy (which first answers 407 with an HTML page) a 204 and a JSON answer
  // are read as the platform sent them.
  EXPECT_TRUE(api.acknowledge_platform_notices({"1"}));
  auto [rec, kind] = api.get_account_infos();
  EXPECT_EQ(kind, accountinfos::ok);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->login, "ada");
  const std::string text = log.text();
  EXPECT_EQ(text.find("format inattendu"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();

  proxy.stop();
  EXPECT_EQ(api.get_account_infos().second, accountinfos::no_answer);  // no way round the proxy
}

TEST_F(proxy_test, refused_or_missing_proxy_goes_direct) {
  tinyproxy proxy("ada", "s3cret");
  ASSERT_TRUE(proxy.running());
  LogCapture log;
  api.set_proxy("127.0.0.1", testenv::free_loopback_port(), 1, "", "");
  EXPECT_FALSE(proxy_resolution::apply_to_api(manual(proxy.port, "ada", "wrong"), api, probe_url(),
                                              proxy_resolution::platform_header));
  EXPECT_TRUE(has_line(log.text(), "WARN",
                       "[PROXY] Configuration utilisateur invalide, proxy=127.0.0.1:" + std::to_string(proxy.port)));
  EXPECT_EQ(probes(), 0u);
  EXPECT_EQ(api.get_account_infos().second, accountinfos::ok);  // the proxy was cleared

  proxysettings off = manual(proxy.port);
  off.useproxy = false;
  api.set_proxy("127.0.0.1", testenv::free_loopback_port(), 1, "", "");
  EXPECT_FALSE(proxy_resolution::apply_to_api(off, api, probe_url(), proxy_resolution::platform_header));
  EXPECT_TRUE(has_line(log.text(), "INFO", "[PROXY] Parametres de connexion : aucun proxy defini"));
  EXPECT_EQ(api.get_account_infos().second, accountinfos::ok);

  proxysettings script = manual(0);
  script.type = 6;
  script.host = "http://127.0.0.1/proxy.pac";
  EXPECT_FALSE(proxy_resolution::apply_to_api(script, api, probe_url(), proxy_resolution::platform_header));
  EXPECT_TRUE(has_line(log.text(), "WARN", "[PROXY] Échec configuration PAC, proxy=http://127.0.0.1/proxy.pac:0"));
}

TEST_F(proxy_test, internet_settings_decide_first) {
  tinyproxy proxy("ada", "s3cret");
  ASSERT_TRUE(proxy.running());
  LogCapture log;
  ASSERT_EQ(registry::set_dword(registry::hive::current_user, kInternetSettings, "ProxyEnable", 0), 0u);
  // The environment would name a proxy, but the settings say none.
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(testenv::free_loopback_port())).c_str(), 1);
  EXPECT_FALSE(proxy_resolution::apply_to_api(automatic(), api, probe_url(), proxy_resolution::platform_header));
  EXPECT_TRUE(has_line(log.text(), "INFO", "[PROXY] Configuration système utilisée, pas de proxy"));
  EXPECT_EQ(api.get_account_infos().second, accountinfos::ok);

  ASSERT_EQ(registry::set_dword(registry::hive::current_user, kInternetSettings, "ProxyEnable", 1), 0u);
  const std::string servers = "http=127.0.0.1:" + std::to_string(testenv::free_loopback_port()) +
                              ";https=ada:s3cret@127.0.0.1:" + std::to_string(proxy.port);
  ASSERT_EQ(registry::set_string(registry::hive::current_user, kInternetSettings, "ProxyServer", servers), 0u);
  proxy_resolution res(automatic(), proxy_resolution::platform_header);
  EXPECT_TRUE(res.resolve(probe_url()));
  EXPECT_EQ(res.working_copy().port, proxy.port);
  EXPECT_EQ(res.working_copy().user, "ada");
  EXPECT_TRUE(has_line(log.text(), "INFO",
                       "[PROXY] Configuration système utilisée, proxy=127.0.0.1:" + std::to_string(proxy.port)));
}

TEST_F(proxy_test, socks_entry_falls_back_to_the_kind_the_proxy_speaks) {
  socks4_only socks;
  ASSERT_EQ(registry::set_dword(registry::hive::current_user, kInternetSettings, "ProxyEnable", 1), 0u);
  ASSERT_EQ(registry::set_string(registry::hive::current_user, kInternetSettings, "ProxyServer",
                                 "socks=127.0.0.1:" + std::to_string(socks.port)),
            0u);
  EXPECT_TRUE(proxy_resolution::apply_to_api(automatic(), api, probe_url(), proxy_resolution::platform_header));
  EXPECT_EQ(socks.tried(), (std::vector<std::string>{"5", "5", "4a", "4"}));
  const int connections = server->connections_accepted();
  EXPECT_EQ(api.get_account_infos().second, accountinfos::ok);
  // The call went through the proxy, on the SOCKS4 tunnel the probe opened.
  EXPECT_EQ(socks.tried(), (std::vector<std::string>{"5", "5", "4a", "4"}));
  EXPECT_EQ(server->connections_accepted(), connections);
}

TEST_F(proxy_test, environment_proxy_when_no_settings) {
  tinyproxy proxy("ada", "s3cret");
  ASSERT_TRUE(proxy.running());
  LogCapture log;
  // No Internet Settings at all: the environment is asked next.
  EXPECT_FALSE(proxy_resolution::apply_to_api(automatic(), api, probe_url(), proxy_resolution::platform_header));
  EXPECT_TRUE(has_line(log.text(), "INFO", "[PROXY] Configuration système utilisée, pas de proxy"));

  ::setenv("https_proxy", ("http://ada:s3cret@127.0.0.1:" + std::to_string(proxy.port)).c_str(), 1);
  proxy_resolution res(automatic(), proxy_resolution::platform_header);
  EXPECT_TRUE(res.resolve(probe_url()));
  EXPECT_EQ(res.working_copy().port, proxy.port);
  EXPECT_EQ(res.working_copy().password, "s3cret");
  EXPECT_EQ(res.working_copy().type, 1);
}

TEST_F(proxy_test, automatic_configuration_through_libproxy) {
  tinyproxy proxy;  // no credentials: libproxy names proxies without them
  ASSERT_TRUE(proxy.running());
  LogCapture log;
  proxy_resolution direct(automatic(), proxy_resolution::platform_header);
  EXPECT_TRUE(direct.resolve_with_autoconfig(probe_url()));
  EXPECT_FALSE(direct.working_copy().useproxy);

  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port)).c_str(), 1);
  proxy_resolution found(automatic(), proxy_resolution::platform_header);
  EXPECT_TRUE(found.resolve_with_autoconfig(probe_url()));
  EXPECT_TRUE(found.working_copy().useproxy);
  EXPECT_EQ(found.working_copy().port, proxy.port);

  const std::string dead = "http://127.0.0.1:" + std::to_string(testenv::free_loopback_port());
  ::setenv("https_proxy", dead.c_str(), 1);
  proxy_resolution failing(automatic(), proxy_resolution::platform_header);
  EXPECT_FALSE(failing.resolve_with_autoconfig(probe_url()));
  EXPECT_TRUE(has_line(log.text(), "WARN",
                       "[API] La détection automatique du proxy par le système a échoué (" + dead + ")."))
      << log.text();

  proxysettings script = automatic();
  script.host = "http://127.0.0.1/proxy.pac";
  EXPECT_FALSE(proxy_resolution(script, proxy_resolution::platform_header).resolve_with_autoconfig(probe_url()));
}

TEST(answer_checks, only_the_final_answer_counts) {
  basic_http_client client;
  client.add_required_header("X-Fenwaldtech-Version", "");
  const std::vector<std::string> through_proxy = {
      "HTTP/1.0 407 Proxy Authentication Required", "Content-Type: text/html", "Proxy-Authenticate: Basic",
      "HTTP/1.0 200 Connection established", "HTTP/1.1 204 No Content", "X-Fenwaldtech-Version: 7.1.1"};
  std::string error;
  EXPECT_TRUE(client.check_response_headers(through_proxy, &error)) << error;
  const std::vector<std::string> proxy_page = {"HTTP/1.1 204 No Content", "X-Fenwaldtech-Version: 7.1.1",
                                               "HTTP/1.0 502 Bad Gateway", "Content-Type: text/html"};
  EXPECT_FALSE(client.check_response_headers(proxy_page, &error));
}
