#pragma once
// The platform's page of files, at its address ("/"): a person signs in with an account's login
// and password and sees that account's folders and files, and downloads, uploads, renames and
// deletes files there. Tools may send the login and password as HTTP Basic credentials on every
// request instead; a browser's session is a cookie, and its forms carry the session's own
// token, so another site cannot post them.
//
// Changes are made in the name of another account (`acting`): a client of the signed-in
// account takes them as another person's changes, as it takes the control interface's, never
// as the platform's echo of its own uploads.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakeplatform.h"

namespace fakeplatform {

class files_page {
 public:
  explicit files_page(std::int64_t acting) : acting(acting) {}
  // Registers "/" and the routes under "/page/"; the page must outlive the server.
  void install(server& s);

 private:
  struct session {
    std::int64_t user_id = 0;
    std::string form_token;
    std::chrono::steady_clock::time_point expires;
  };
  struct visitor {
    user account;
    std::string form_token;  // empty for Basic credentials, which need none
  };
  // The signed-in account of the request; none when it carries no valid session or credentials.
  std::optional<visitor> visitor_of(const recorded_request& req, platform_model& m);
  // A form posted by the visitor: a session's form must carry its token.
  static bool form_allowed(const visitor& v, const std::optional<std::string>& token);

  response listing(const visitor& v, const recorded_request& req, platform_model& m);
  response sign_in(const recorded_request& req, platform_model& m);
  response sign_out(const recorded_request& req, platform_model& m);
  response upload(const recorded_request& req, platform_model& m);
  response rename(const recorded_request& req, platform_model& m);
  response remove(const recorded_request& req, platform_model& m);
  response download(const recorded_request& req, platform_model& m);

  std::int64_t acting;
  std::mutex mutex;
  std::map<std::string, session> sessions;  // by the SHA-256 of the cookie's value
};

}  // namespace fakeplatform
