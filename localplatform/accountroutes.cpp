/*
 * Serves the account record, the platform's notices and settings, and the exchange of passwords,
 * codes and refresh tokens for access. Tests prepare answers through the setters, and the handlers
 * registered by install read the same fields, with one mutex guarding them. Access and refresh
 * tokens live in the model instead, so other routes accept what the token route hands out. Sign-in
 * codes stay here: add_code stores one with its challenge, and the token route consumes it.
 * Install must run before refresh tokens are added or revoked, since it supplies the model they go
 * to.
 */
#include "accountroutes.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "credentials.h"
#include "routehelpers.h"

namespace fakeplatform {

namespace {

// A form body has the same shape as a query string, so it is put into a throwaway request and read
// by the query parser.
std::string form_value(const std::string& body, const std::string& name) {
  recorded_request r;
  r.query = body;
  return r.query_param(name);
}

// Standard base64 with two characters swapped and the padding cut. The extra byte in the buffer is
// for the NUL that EVP_EncodeBlock writes after the text. For 32 bytes it reserves 45, gets 44
// characters back, and drops one "=" to leave 43.
std::string base64url(const unsigned char* bytes, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// A flat JSON object of string, bool, null and small array members, written compactly.
class json_writer {
 public:
  // The object is opened here and closed by text(), so text() must be the last call and may be
  // made only once.
  json_writer() : w(out) { w.StartObject(); }
  json_writer& str(const char* k, const std::string& v) {
    w.Key(k);
    w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
    return *this;
  }
  json_writer& flag(const char* k, bool v) {
    w.Key(k);
    w.Bool(v);
    return *this;
  }
  json_writer& null(const char* k) {
    w.Key(k);
    w.Null();
    return *this;
  }
  json_writer& numbers(const char* k, const std::vector<std::int64_t>& v) {
    w.Key(k);
    w.StartArray();
    for (std::int64_t n : v) w.Int64(n);
    w.EndArray();
    return *this;
  }
  std::string text() {
    w.EndObject();
    return std::string(out.GetString(), out.GetSize());
  }

 private:
  // Must stay declared before the writer, which is constructed on top of it.
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w;
};

// A value that is not an object, a missing member and a member of another type all give an empty
// string, so callers need no checks of their own.
std::string string_member(const rapidjson::Value& o, const char* name) {
  if (!o.IsObject() || !o.HasMember(name) || !o[name].IsString()) return {};
  return std::string(o[name].GetString(), o[name].GetStringLength());
}

// The code is pasted in without escaping, so it must not contain quotes or backslashes.
response error(int status, const std::string& code) {
  return response::json(status, "{\"error\":\"" + code + "\"}");
}

}  // namespace

// A SHA-256 digest has 32 bytes, so the result is 43 characters long. The token route runs the
// client's verifier through this and compares the text with the stored challenge.
std::string account_service::challenge_of(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

// Random, since a person's platform hands them out too; the "+x/y" tail makes every client
// send them encoded where they must be.
std::string account_service::new_token(const char* prefix) { return prefix + random_hex(16) + "+x/y"; }

// Adding the same code again replaces its challenge and user and restarts its age, which the token
// route checks.
void account_service::add_code(const std::string& code, const std::string& challenge, std::int64_t user_id) {
  std::lock_guard<std::mutex> lock(mutex);
  codes[code] = {challenge, user_id, std::chrono::steady_clock::now()};
}

// Uses the installed model without a check, so the service must have been installed on a server
// first.
std::string account_service::add_refresh_token(std::int64_t user_id) {
  std::string t = new_token("refresh-");
  installed_model->add_refresh_token(t, user_id);
  return t;
}

void account_service::revoke_refresh_tokens() { installed_model->revoke_refresh_tokens(); }

// Stored as given and sent unparsed, so the caller must pass valid JSON. The lock lets a test
// change it while the server is answering.
void account_service::set_public_config(const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex);
  public_config = json;
}

void account_service::set_notices(const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex);
  notices = json;
}

void account_service::set_language(std::int64_t user_id, const std::string& language) {
  std::lock_guard<std::mutex> lock(mutex);
  languages[user_id] = language;
}

void account_service::set_roots(std::int64_t user_id, std::vector<std::int64_t> ids) {
  std::lock_guard<std::mutex> lock(mutex);
  roots[user_id] = std::move(ids);
}

// The key is compared with the whole request path, so it must include the "/img/news/" part.
void account_service::set_news_picture(const std::string& path, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  news_pictures[path] = bytes;
}

// Returns a copy made under the lock, so later requests do not change what the caller holds.
std::vector<std::vector<std::string>> account_service::acknowledged() {
  std::lock_guard<std::mutex> lock(mutex);
  return acks;
}

std::vector<std::pair<std::string, std::string>> account_service::issued() {
  std::lock_guard<std::mutex> lock(mutex);
  return handed_out;
}

std::optional<std::int64_t> account_service::user_of(const recorded_request& req, platform_model& model) {
  if (auto u = bearer_user(req, model)) return u->id;
  return std::nullopt;
}

std::string account_service::account_json(const user& u) {
  std::string language = "fr";
  std::vector<std::int64_t> account_roots{1, 2};
  {
    // The lock covers only the copying of the settings and ends with this block. The mutex is not
    // recursive, so this method must not be called by code that already holds it.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = languages.find(u.id);
    if (it != languages.end()) language = it->second;
    auto r = roots.find(u.id);
    if (r != roots.end()) account_roots = r->second;
  }
  return json_writer()
      .str("id", std::to_string(u.id))
      .str("lastname", u.name)
      .str("firstname", "")
      .str("login", u.login)
      .str("email", u.login + "@example.test")
      .numbers("roots", account_roots)
      .str("organization", "Test")
      .str("phone", "")
      .flag("active", true)
      .str("language", language)
      .null("quota")
      .null("expire")
      .flag("can_admin", false)
      .text();
}

// Trades a code or a refresh token for a new pair of tokens. The client id is checked first, then
// the grant decides which proof is needed; both ways end with a user id, for which the pair is
// made.
response account_service::token_route(const recorded_request& req, platform_model& model) {
  if (form_value(req.body, "client_id") != client_id) return error(401, "invalid_client");
  const std::string grant = form_value(req.body, "grant_type");
  std::int64_t user_id = 0;
  // Held to the end, because both the codes and the list of issued pairs are touched. Nothing
  // called below may lock this mutex again.
  std::lock_guard<std::mutex> lock(mutex);
  if (grant == "authorization_code") {
    auto it = codes.find(form_value(req.body, "code"));
    if (it == codes.end()) return error(400, "invalid_grant");
    const pending_code pending = it->second;
    // The code is removed before the checks, so a late request, a wrong redirect address or a
    // wrong verifier uses it up too. The copy above is needed because erasing invalidates the
    // iterator.
    codes.erase(it);
    // A code left unused for long was not the user's last sign-in.
    if (std::chrono::steady_clock::now() - pending.made > std::chrono::minutes(10)) return error(400, "invalid_grant");
    if (form_value(req.body, "redirect_uri") != redirect_uri) return error(400, "invalid_grant");
    if (challenge_of(form_value(req.body, "code_verifier")) != pending.challenge) return error(400, "invalid_grant");
    user_id = pending.user_id;
  } else if (grant == "refresh_token") {
    // A refresh token is used once.
    const auto owner = model.take_refresh_token(form_value(req.body, "refresh_token"));
    // An unknown or already used token ends here, before any new pair is made.
    if (!owner) return error(400, "invalid_grant");
    user_id = *owner;
  } else {
    return error(400, "unsupported_grant_type");
  }
  const std::string access = new_token("access-");
  const std::string refresh = new_token("refresh-");
  // Every route of the platform accepts it, as it accepts the model's own tokens.
  model.add_issued_token(access, user_id);
  // The refresh token just spent is replaced by this one, so a client must keep the newest to
  // renew again.
  model.add_refresh_token(refresh, user_id);
  handed_out.emplace_back(access, refresh);
  return response::json(
      200, json_writer().str("access_token", access).str("refresh_token", refresh).str("token_type", "Bearer").text());
}

void account_service::install(server& s) {
  installed_model = &s.platform();
  // One handler serves GET and HEAD. The user is fetched again by id because the record needs the
  // name and login; if that fails, the answer is the same 401 as for a bad token.
  auto account = [this](const recorded_request& req, platform_model& model) {
    auto id = user_of(req, model);
    if (!id) return error(401, "invalid_token");
    auto u = model.find_user(*id);
    if (!u) return error(401, "invalid_token");
    return response::json(200, account_json(*u));
  };
  s.add_route("GET", "/api/account", account);
  s.add_route("HEAD", "/api/account", account);
  s.add_route("GET", "/api/publicconfig", [this](const recorded_request&, platform_model&) {
    std::lock_guard<std::mutex> lock(mutex);
    return response::json(200, public_config);
  });
  s.add_route("GET", "/api/platform-notices/status/dadaz", [this](const recorded_request& req, platform_model& model) {
    if (!user_of(req, model)) return error(401, "invalid_token");
    std::lock_guard<std::mutex> lock(mutex);
    return response::json(200, notices);
  });
  s.add_route("GET", "/img/news/*", [this](const recorded_request& req, platform_model&) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = news_pictures.find(req.path);
    if (found == news_pictures.end()) return error(404, "not_found");
    return response::text(200, "image/png", found->second);
  });
  s.add_route("POST", "/api/platform-notices/acknowledge", [this](const recorded_request& req, platform_model& model) {
    if (!user_of(req, model)) return error(401, "invalid_token");
    rapidjson::Document doc;
    doc.Parse(req.body.data(), req.body.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ids") || !doc["ids"].IsArray())
      return error(400, "bad_request");
    std::vector<std::string> ids;
    // Entries that are not strings are skipped without an error: ["a",3] is recorded as one list
    // holding "a". A list left empty is recorded too, which keeps one entry per accepted request.
    for (const auto& id : doc["ids"].GetArray())
      if (id.IsString()) ids.emplace_back(id.GetString(), id.GetStringLength());
    std::lock_guard<std::mutex> lock(mutex);
    acks.push_back(ids);
    response r;
    r.status = 204;
    return r;
  });
  s.add_route("POST", "/api/auth", [](const recorded_request& req, platform_model& model) {
    rapidjson::Document doc;
    doc.Parse(req.body.data(), req.body.size());
    if (doc.HasParseError() || !doc.IsObject()) return error(400, "bad_request");
    auto u = model.user_with_password(string_member(doc, "user"), string_member(doc, "password"));
    if (!u) return error(401, "invalid_credentials");
    // Hands back the token the model already has for the user; unlike the token route, it creates
    // nothing and records nothing.
    return response::json(200, json_writer().str("token", u->token).text());
  });
  s.add_route("POST", "/oauth2/token", [this](const recorded_request& req, platform_model& model) { return token_route(req, model); });
  // Any answer that carries the version header proves the platform was reached.
  s.add_route("GET", "/proxy_detect", [](const recorded_request&, platform_model&) { return response::json(200, "{}"); });
}

}  // namespace fakeplatform
