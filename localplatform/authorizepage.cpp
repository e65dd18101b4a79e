/*
 * Shows a sign-in form and turns a correct login into a one-time code for the client. GET reads
 * the client's parameters from the query, checks them and writes them into the form as hidden
 * fields. POST reads them back from the form and checks them again, so nothing is remembered
 * between the two requests. The code is then stored in the account service, where the token route
 * later redeems it.
 */
#include "authorizepage.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "credentials.h"
#include "htmlpage.h"

namespace fakeplatform {

namespace {

// A refused sign-in waits this long, so guessing a password is slow.
constexpr std::chrono::milliseconds refusal_pause{700};

struct authorize_request {
  std::string challenge;
  std::string state;
  // Tells an empty state from an absent one: "state=" must be sent back, while a request without
  // it gets none.
  bool has_state = false;
};

// The client's parameters, from the query (GET) or the form (POST); the text of what is wrong
// with them when they are not the platform's client's.
std::variant<authorize_request, std::string> read_request(const std::function<std::optional<std::string>(const char*)>& get) {
  // The getter hides whether values come from the query or the form, so both requests pass the
  // same checks. A missing value is treated as empty and fails the comparison, and the first
  // mismatch decides the text shown.
  if (get("client_id").value_or("") != account_service::client_id) return std::string("This application is not known to the platform.");
  if (get("redirect_uri").value_or("") != account_service::redirect_uri)
    return std::string("The address to return to is not the application's.");
  if (get("response_type").value_or("") != "code") return std::string("Only an authorisation code can be asked for.");
  authorize_request r;
  // Only the presence of the challenge is checked here; whether it fits the client's verifier is
  // decided when the code is exchanged.
  r.challenge = get("code_challenge").value_or("");
  if (r.challenge.empty() || get("code_challenge_method").value_or("") != "S256")
    return std::string("The request carries no S256 code challenge.");
  if (auto state = get("state")) {
    r.state = *state;
    r.has_state = true;
  }
  return r;
}

// The value may come straight from the request and is escaped to stay inside the attribute. The
// name is not escaped, so it must be a plain literal.
std::string hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + html_escape(value) + "\">";
}

response sign_in_form(int status, const authorize_request& r, const std::string& login, const std::string& error) {
  std::string body = "<h1>Sign in to the local platform</h1>\n<p class=\"note\">QueltDadaz asks to use your account.</p>\n";
  if (!error.empty()) body += "<p class=\"error\">" + html_escape(error) + "</p>\n";
  body += "<form method=\"post\" action=\"/oauth2/authorize\">\n";
  body += hidden("client_id", account_service::client_id) + hidden("response_type", "code") +
          hidden("redirect_uri", account_service::redirect_uri) + hidden("code_challenge", r.challenge) +
          hidden("code_challenge_method", "S256");
  if (r.has_state) body += hidden("state", r.state);
  // After a refusal the login is filled in again, but the password field starts out empty.
  body += "\n<p><label>Login <input type=\"text\" name=\"login\" autocomplete=\"username\" value=\"" +
          html_escape(login) + "\" autofocus></label></p>\n";
  body += "<p><label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\">"
          "</label></p>\n<p><button type=\"submit\">Sign in</button></p>\n</form>";
  return html_page(status, "Sign in", body);
}

// Parameter errors end on this page and are not sent to the redirect address.
response refused(const std::string& why) {
  return html_page(400, "Sign-in refused", "<h1>Sign-in refused</h1>\n<p class=\"error\">" + html_escape(why) + "</p>");
}

}  // namespace

void install_authorize_page(server& s, account_service& accounts) {
  s.add_route("GET", "/oauth2/authorize", [](const recorded_request& req, platform_model&) {
    auto asked = read_request([&](const char* name) -> std::optional<std::string> {
      return form_field(req.query, name);
    });
    if (auto* why = std::get_if<std::string>(&asked)) return refused(*why);
    return sign_in_form(200, std::get<authorize_request>(asked), "", "");
  });
  s.add_route("POST", "/oauth2/authorize", [&accounts](const recorded_request& req, platform_model& model) {
    auto asked = read_request([&](const char* name) { return form_field(req.body, name); });
    // Checked before the password, so a form with altered parameters gets no code even with a
    // correct login.
    if (auto* why = std::get_if<std::string>(&asked)) return refused(*why);
    const authorize_request& r = std::get<authorize_request>(asked);
    const std::string login = form_field(req.body, "login").value_or("");
    const auto u = model.user_with_password(login, form_field(req.body, "password").value_or(""));
    if (!u) {
      // Blocks the thread that handles this request; other threads are not held up by the sleep
      // itself.
      std::this_thread::sleep_for(refusal_pause);
      return sign_in_form(401, r, login, "Wrong login or password.");
    }
    const std::string code = random_hex(20);
    // Must be stored before the browser is sent away, because the client may redeem the code at
    // once.
    accounts.add_code(code, r.challenge, u->id);
    // The redirect address has no query of its own, so "?" can start one. State "a&b" must be
    // encoded, or the client would read "b" as a separate parameter.
    std::string to = std::string(account_service::redirect_uri) + "?code=" + url_encode(code);
    if (r.has_state) to += "&state=" + url_encode(r.state);
    return found(to);
  });
}

}  // namespace fakeplatform
