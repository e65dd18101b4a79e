// Logins and tokens: the password login, the OAuth code exchange and renewal, the token check.
#include <rapidjson/document.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "api/apifunctions.h"
#include "api/callstack.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/translations.h"
#include "store/configurationmanager.h"

namespace {

// A URL-encoded form. Every byte but the unreserved ones is escaped, so a "+" in a token
// never reaches the platform as a blank.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& items) {
  // The pairs keep their order: a = "1+2" and b = "x" give "a=1%2B2&b=x". An empty list gives an
  // empty body.
  std::string body;
  for (const auto& [name, value] : items) {
    if (!body.empty()) body += '&';
    body += percent_encode(name) + "=" + percent_encode(value);
  }
  return body;
}

// Folds a failed transfer into status 0, so the switches below need no separate test for it. A 200
// from a transfer that did not complete is read as 0 too.
int status_of(const http_response& answer) { return answer.transfer_state == 0 ? answer.http_status : 0; }

// The two tokens of a "/oauth2/token" answer, when it holds both.
bool read_token_pair(const std::string& body, QString& access, QString& refresh) {
  // Invalid JSON gives a null document, whose object() is empty, so a broken body and one that is
  // not an object both fail the test below without checks of their own. The outputs are written
  // only after that test, so a false result leaves them as they were.
  const QJsonObject o = QJsonDocument::fromJson(QByteArray(body.data(), static_cast<int>(body.size()))).object();
  if (!o.contains(QLatin1String("access_token")) || !o.contains(QLatin1String("refresh_token"))) return false;
  access = o.value(QLatin1String("access_token")).toString();
  refresh = o.value(QLatin1String("refresh_token")).toString();
  return true;
}

// The refusals of a "/oauth2/token" request; 400 counts as a refusal only for a renewal.
auth_result token_refusal(int status, bool renewal) {
  // For a renewal, 400 falls through to 401 and means refused; for a code exchange it is just
  // failed. Statuses without a case, among them 0 for no answer and the 5xx range, give failed, so
  // a passing outage is not reported as a rejected token.
  switch (status) {
    case 400:
      if (!renewal) return auth_result::failed;
      [[fallthrough]];
    case 401:
      log_error("[API] (401) Le token est invalide");
      return auth_result::refused;
    case 402:
      log_error(get_message("CV2_PAYMENT_REQUIRED"));
      return auth_result::payment_required;
    case 410:
      log_error("[API] (410) L'utilisateur a ete supprime");
      return auth_result::user_deleted;
    default:
      return auth_result::failed;
  }
}

}  // namespace

namespace jsonparsing {

// An empty string stands for each failure: broken JSON, no object, no "token" or a token that is
// not a string. authenticate() relies on this and treats an empty token as a failed login.
std::string get_token(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  // The order matters: HasMember() needs an object, and operator[] needs the member to exist, or
  // rapidjson asserts.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("token") || !doc["token"].IsString()) return {};
  return std::string(doc["token"].GetString(), doc["token"].GetStringLength());
}

}  // namespace jsonparsing

// A successful login hands the token to set_token(), but unlike request_access_token() it writes
// nothing to the configuration. With any other outcome set_token() is not called.
auth_result apifunctions::authenticate(const std::string& id, const std::string& user, const std::string& password) {
  return passing_call_stack("apifunctions::authenticate()", [&] {
    json_body body;
    body.add_string("user", user);
    body.add_string("password", password);
    // The member is left out altogether when there is no id, rather than sent as an empty string.
    if (!id.empty()) body.add_string("id", id);
    std::unique_ptr<http_response> answer =
        api.request("/api/auth", 2, nullptr, body.to_string(), nullptr, basic_http_client::content_json);
    switch (status_of(*answer)) {
      case 200: {
        const std::string token = jsonparsing::get_token(answer->body);
        // A 200 alone is not a login: without a usable token the result is failed.
        if (token.empty()) {
          log_error(get_message("CV2_AUTHENTICATION_ERROR2"));
          return auth_result::failed;
        }
        log_info("[API] Le token est valide");
        set_token(token);
        return auth_result::ok;
      }
      // Kept apart from 401 so that the caller can tell a deleted user from a wrong login or
      // password.
      case 410:
        log_error("[API] (410) L'utilisateur a ete supprime");
        return auth_result::user_deleted;
      case 402:
        log_error(get_message("CV2_PAYMENT_REQUIRED"));
        return auth_result::payment_required;
      case 401:
        log_error("[API] (401) Le token, le login ou le mot de passe est incorrect");
        return auth_result::refused;
      default:
        return auth_result::failed;
    }
  });
}

// Trades the authorization code for a token pair. The verifier is the PKCE secret, which must
// belong to the login that produced the code. The two output strings change only on success.
auth_result apifunctions::request_access_token(const QString& code, const QString& verifier, QString& access_token,
                                               QString& refresh_token) {
  return passing_call_stack("apifunctions::request_access_token()", [&] {
    const std::string body = form_body({{"client_id", oauth_constants::client_id},
                                        {"grant_type", "authorization_code"},
                                        {"code", code.toStdString()},
                                        {"code_verifier", verifier.toStdString()},
                                        {"redirect_uri", oauth_constants::redirect_uri}});
    std::unique_ptr<http_response> answer =
        api.request("/oauth2/token", 2, nullptr, body, nullptr, basic_http_client::content_form);
    switch (status_of(*answer)) {
      case 200: {
        log_info("[API] (200) Token rafraichi avec succes");
        QString access;
        QString refresh;
        // The tokens are read into locals first; this return therefore leaves the caller's
        // strings, the token in use and the configuration as they were.
        if (!read_token_pair(answer->body, access, refresh)) return auth_result::failed;
        access_token = access;
        refresh_token = refresh;
        set_token(access.toStdString());
        // Both tokens are stored together, as the refresh token is what refresh_access_token()
        // needs for a later renewal.
        configurationmanager::getInstance()->setAccessToken(access.toStdString());
        configurationmanager::getInstance()->setRefreshToken(refresh.toStdString());
        return auth_result::ok;
      }
      default:
        // false marks a code exchange, for which 400 gives failed and not refused.
        return token_refusal(status_of(*answer), false);
    }
  });
}

// refresh_token is both input and output: it is sent to the platform, then overwritten by its
// successor. Unlike request_access_token(), this method neither calls set_token() nor writes to
// the configuration, so after a success the new pair exists only in the two arguments and the
// caller has to put it to use.
auth_result apifunctions::refresh_access_token(QString& access_token, QString& refresh_token) {
  return passing_call_stack("apifunctions::refresh_access_token()", [&] {
    const std::string body = form_body({{"client_id", oauth_constants::client_id},
                                        {"grant_type", "refresh_token"},
                                        {"refresh_token", refresh_token.toStdString()}});
    std::unique_ptr<http_response> answer =
        api.request("/oauth2/token", 2, nullptr, body, nullptr, basic_http_client::content_form);
    switch (status_of(*answer)) {
      case 200: {
        log_info("[API] (200) Token rafraichi avec succes");
        QString access;
        QString refresh;
        // An answer without both tokens renews nothing.
        if (!read_token_pair(answer->body, access, refresh)) return auth_result::failed;
        // Reached only with both tokens in hand, so after any failure the old refresh token is
        // still there for another attempt.
        access_token = access;
        refresh_token = refresh;
        return auth_result::ok;
      }
      default:
        // true marks a renewal, so a 400 is reported as refused, like a 401.
        return token_refusal(status_of(*answer), true);
    }
  });
}

// Judges the token by the status alone: the query names just the account id, and the body is not
// read. A 200 also passes on the version header when there is one.
accountinfos::accountreturntype apifunctions::check_token() {
  return passing_call_stack("apifunctions::check_token()", [&] {
    std::unique_ptr<http_response> answer = api.request("/api/account?_query=account.id", 0, nullptr, std::string(),
                                                        nullptr, basic_http_client::content_json);
    switch (status_of(*answer)) {
      case 200: {
        std::string version;
        if (find_header_value(final_header_block(answer->header_lines), "X-Fenwaldtech-Version", &version))
          set_platform_version_text(version);
        return accountinfos::ok;
      }
      case 401:
        log_error("[API] (401) get_account_infos token invalide");
        return accountinfos::invalid_token;
      case 402:
        log_info(get_message("CV2_PAYMENT_REQUIRED_NO_TOKEN"));
        return accountinfos::payment_required;
      // As in get_account_infos(), 403 counts as an invalid token.
      case 403:
        log_info("[API] (403) get_account_infos acces non autorise");
        return accountinfos::invalid_token;
      case 503:
        log_info("[ERROR] La plateforme est indisponible. Code 503");
        return accountinfos::unavailable;
      case 0:
        return accountinfos::no_answer;
      // 400 and 302 end here as unhandled, while get_account_infos() maps them to invalid_token
      // and platform_deleted.
      default:
        return accountinfos::unhandled;
    }
  });
}
