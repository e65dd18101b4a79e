#pragma once
// The double's account, platform-information, login and token routes: "/api/account" (GET,
// HEAD), "/api/publicconfig", the platform notices, "/api/auth", "/oauth2/token" (both
// grants, the verifier checked against the challenge a test hands over), "/proxy_detect", and
// the news pictures under "/img/news/".
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakeplatform.h"

namespace fakeplatform {

class account_service {
 public:
  // The client id the token route accepts.
  static constexpr const char* client_id = "7c1e04b9a63fd28e5b0c7a14f9e62d3b8a05c71e4f93d26b0a8c5e17f4b92d6a";
  static constexpr const char* redirect_uri = "fw-drive://oauth";

  // Registers the routes on the server; the service must outlive it.
  void install(server& s);

  // An authorisation code the platform would give after a sign-in; the exchange must send the
  // verifier whose S256 challenge this is. Used once.
  void add_code(const std::string& code, const std::string& challenge, std::int64_t user_id);
  // A refresh token of the user (as a previous login would have left it).
  std::string add_refresh_token(std::int64_t user_id);
  // Forgets every refresh token: the next renewal is refused.
  void revoke_refresh_tokens();
  // The user an Authorization header names, if any.
  std::optional<std::int64_t> user_of(const recorded_request& req, platform_model& model);

  void set_public_config(const std::string& json);
  void set_notices(const std::string& json);
  // A picture the platform serves at the path (under "/img/news/"); others answer 404.
  void set_news_picture(const std::string& path, const std::string& bytes);
  void set_language(std::int64_t user_id, const std::string& language);
  // The root folder ids the account record lists for the user (by default 1 and 2).
  void set_roots(std::int64_t user_id, std::vector<std::int64_t> roots);
  // Notice ids acknowledged so far, one list per request.
  std::vector<std::vector<std::string>> acknowledged();
  // The access and refresh tokens handed out by "/oauth2/token", oldest first.
  std::vector<std::pair<std::string, std::string>> issued();

  // The S256 challenge of a verifier: SHA-256, base64url without padding.
  static std::string challenge_of(const std::string& verifier);

 private:
  struct pending_code {
    std::string challenge;
    std::int64_t user_id = 0;
    std::chrono::steady_clock::time_point made;
  };
  response token_route(const recorded_request& req, platform_model& model);
  std::string account_json(const user& u);
  std::string new_token(const char* prefix);

  platform_model* installed_model = nullptr;  // the installed server's, which keeps the refresh tokens

  std::mutex mutex;
  std::map<std::string, pending_code> codes;
  std::map<std::int64_t, std::string> languages;
  std::map<std::int64_t, std::vector<std::int64_t>> roots;
  std::vector<std::vector<std::string>> acks;
  std::vector<std::pair<std::string, std::string>> handed_out;
  std::map<std::string, std::string> news_pictures;
  std::string public_config =
      R"({"features":{"lock_read":true,"watermark":false},"corvane":{"init_thread":2,"presync_thread":2,)"
      R"("sync_thread":2,"server":true,"rights":true},"config":{"dlink_min_length":32}})";
  std::string notices = R"({"notices":[]})";
};

}  // namespace fakeplatform
