#pragma once
// Chooses the proxy the HTTP clients take to reach a URL: none, the user's own, or what the
// system says (the user's Internet Settings, the proxy variables of the environment, then the
// automatic configuration through libproxy). Every candidate is tried with a real request and
// counts only when the answer carries a header that the server named by the URL always sends.
// Resolution works on a copy of the settings; the stored record never changes.
#include <string>

#include "store/configuration.h"

class apifunctions;
class basic_http_client;

class proxy_resolution {
 public:
  // The header every platform answer carries.
  static constexpr const char* platform_header = "X-Fenwaldtech-Version";

  proxy_resolution(const proxysettings& settings, std::string proof_header);

  // Resolve, then set the proxy found on both clients of the API object, or go direct.
  static bool apply_to_api(const proxysettings& settings, apifunctions& api, const std::string& url,
                           const std::string& proof_header);
  static bool apply_to_client(const proxysettings& settings, basic_http_client& client, const std::string& url,
                              const std::string& proof_header);

  // True when the copy now names a proxy to use.
  bool resolve(const std::string& url);
  bool resolve_manual(const std::string& url);
  bool resolve_system(const std::string& url);
  // The sources of the automatic branch, in the order tried. Each answers true when it settled
  // the question: a proxy that works, or no proxy.
  bool read_registry_proxy(const std::string& url);
  bool read_system_proxy(const std::string& url);
  // The system's automatic configuration (libproxy); with a script URL in the copy's host the
  // question stays open, as libproxy evaluates no given script.
  bool resolve_with_autoconfig(const std::string& url);
  // One proxy text: [type=][scheme://][user[:password]@]host[:port]. True when it held a host.
  bool parse_proxy_string(const std::string& text);
  // True when a request through the copy's proxy (directly when useproxy is off) reached the
  // server; with the fallback a SOCKS proxy is tried as SOCKS5, SOCKS5h, SOCKS4a, SOCKS4.
  bool test_proxy(const std::string& url, bool socks_fallback);

  const proxysettings& working_copy() const { return work; }

 private:
  proxysettings work;
  std::string proof_header;
};
