#pragma once
// Platform addresses: the base URL of a settings record, and a joiner that puts exactly one
// separator between two non-empty parts.
#include <string>

struct configuration;

// "https://" (or "http://" without SSL), the host, then ":" and the port unless it is the
// scheme's default.
std::string base_url(const configuration& record);

// True for a host name that stays on this machine (localhost, 127.0.0.0/8, ::1).
bool is_loopback_host(const std::string& host);

class url_join {
 public:
  explicit url_join(std::string separator = "/", std::string start = std::string());
  url_join& append(const std::string& piece);
  const std::string& text() const { return built; }

 private:
  std::string separator;
  std::string built;
};
