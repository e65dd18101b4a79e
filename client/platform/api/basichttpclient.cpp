/*
 * Runs single HTTP exchanges against a base address, with the data in memory or in a local file.
 * The three transfer methods share one path: build the headers, install the progress callback for
 * the preparation, run the transfer, then take the response and check its headers. The callback
 * feeds the timer and watches for an interruption, which it stores in the client; request and
 * upload_file throw it again once the transfer has ended. This state belongs to the object, so one
 * client must not run two transfers at once.
 */
#include "api/basichttpclient.h"

#include <rapidjson/document.h>

#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "runtime/applogger.h"
#include "runtime/syshelpers.h"
#include "store/configurationmanager.h"
#include "transfer/transfertimer.h"

namespace {

// Serves the log line in request only; the transport is handed the number itself.
const char* method_name(int method) {
  switch (method) {
    case 0: return "HEAD";
    case 1: return "GET";
    case 2: return "POST";
    case 3: return "PUT";
    case 4: return "DEL";
    default: return "???";
  }
}

}  // namespace

basic_http_client::basic_http_client() = default;

// progress is left out of the copy: it points to its own client, and install_progress_only fills
// it before each transfer.
basic_http_client::basic_http_client(const basic_http_client& other)
    : http_transport(other),
      token(other.token),
      base_url(other.base_url),
      interruptible(other.interruptible),
      required_headers(other.required_headers) {
  interrupted = other.interrupted;
}

basic_http_client& basic_http_client::operator=(const basic_http_client& other) {
  if (this == &other) return *this;
  http_transport::operator=(other);
  token = other.token;
  base_url = other.base_url;
  interruptible = other.interruptible;
  interrupted = other.interrupted;
  required_headers = other.required_headers;
  return *this;
}

basic_http_client::~basic_http_client() = default;

void basic_http_client::set_base_url(const std::string& url) {
  base_url = url;
  // Paths are appended as they are, so they bring the slash: "host/" and "/api/x" give
  // "host/api/x". One trailing slash is removed, not several.
  if (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
}

void basic_http_client::set_interruptible(bool flag) {
  interruptible = flag;
  // A leftover interruption would make the next transfer's callback act on it without checking the
  // thread.
  interrupted = false;
}

void basic_http_client::add_required_header(const std::string& name, const std::string& expected) {
  // The name is compared without regard to case. An empty expected value only asks for the header
  // to be present.
  required_headers.emplace_back(name, expected);
}

std::string basic_http_client::account_header() {
  // Read again for each request, so a changed user name is used at once. User u1 on machine pc1
  // gives "u1 (pc1)" after the header name.
  const configuration current = configurationmanager::getInstance()->getConfiguration();
  return "X-Corvane-Account: " + current.username + " (" + computer_name() + ")";
}

http_callbacks basic_http_client::install_progress_only(transfertimer* timer, bool download) {
  http_callbacks saved = get_callbacks();
  // The table below holds the address of this member, so it must not be refilled before the
  // transfer ends. The count of reported bytes restarts at 0.
  progress = progress_context{this, timer, download, 0};
  http_callbacks table;
  table.progress_function = &basic_http_client::progress_callback;
  table.progress_data = &progress;
  // Replaces the caller's whole table. Callers must put the returned one back after the
  // preparation, whether it succeeded or not.
  set_callbacks(table);
  return saved;
}

void basic_http_client::rethrow_interruption(const std::string& name) {
  // The stored exception is emptied before the throw, so it cannot be raised a second time.
  corvaneexception copy = stored_interruption;
  stored_interruption = corvaneexception();
  throw corvaneexception::add_call_stack(copy, name);
}

std::unique_ptr<http_response> basic_http_client::request(const std::string& path, int method,
                                                          const std::vector<std::string>* extra_headers,
                                                          const std::string& body, transfertimer* timer,
                                                          int content_kind) {
  std::vector<std::string> headers;
  if (extra_headers) headers = *extra_headers;
  if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
  // Other kinds add neither header. Content-Type goes out only with a body, so an empty POST has
  // none.
  if (content_kind == content_json) {
    headers.push_back("Accept: application/json");
    if (!body.empty()) headers.push_back("Content-Type: application/json; charset=utf-8");
  } else if (content_kind == content_form) {
    headers.push_back("Accept: application/x-www-form-urlencoded");
    if (!body.empty()) headers.push_back("Content-Type: application/x-www-form-urlencoded");
  }
  headers.push_back(account_header());

  // A timer means a download is measured. Without one the direction is upload: an interruption
  // ends the transfer while the body is going out, but lets an answer already arriving come in
  // full.
  http_callbacks saved = install_progress_only(timer, timer != nullptr);
  int id = 0;
  if (!prepare_in_memory(&id, base_url + path, method, &headers, body)) {
    log_info(std::string("[Mis] basic_http_client::request : Impossible de gnrer la requete"));
    set_callbacks(saved);
    // request never returns null: a failed preparation gives a blank response.
    return std::make_unique<http_response>();
  }
  set_callbacks(saved);
  perform_all();
  std::unique_ptr<http_response> answer = take_response(id);
  if (!answer) answer = std::make_unique<http_response>();
  // Cleared before the test below can throw, so the next request starts without the old
  // interruption. A transfer that reached its end despite one returns its answer normally.
  interrupted = false;

  if (answer->transfer_state == 2) {
    answer.reset();
    rethrow_interruption("basic_http_client::request()");
  }
  if (answer->transfer_state == 0) {
    std::string error;
    // Bad headers are only noted in error_message; status and body stay available to the caller,
    // unlike in upload_file.
    if (!check_response_headers(answer->header_lines, &error)) {
      log_info("[Mis] basic_http_client::request " + std::string(method_name(method)) + " " + path +
               " : " + error);
      answer->error_message = error;
    }
  }
  // Comparing these ten characters first spares ordinary bodies the parsing. {"error":"denied"}
  // puts denied in error_message, in place of any header error; {"error":5} does not match.
  if (answer->body.compare(0, 10, "{\"error\":\"") == 0) {
    rapidjson::Document doc;
    doc.Parse(answer->body.data(), answer->body.size());
    std::string text;
    if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("error") && doc["error"].IsString())
      text.assign(doc["error"].GetString(), doc["error"].GetStringLength());
    answer->error_message = text;
  }
  return answer;
}

bool basic_http_client::download_to_file(const std::string& path, const std::string& local_path) {
  std::vector<std::string> headers;
  if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
  headers.push_back("Content-Type: application/json; charset=utf-8");
  headers.push_back("Accept: application/json");
  headers.push_back(account_header());

  // Compression is a setting of the whole client, so it is switched off for this preparation only
  // and restored even when that fails.
  const bool saved_compression = compression;
  compression = false;
  http_callbacks saved = install_progress_only(nullptr, true);
  int id = 0;
  const bool prepared = prepare_download_to_file(&id, base_url + path, 1, &headers, std::string(), local_path);
  set_callbacks(saved);
  compression = saved_compression;
  if (!prepared) return false;
  perform_all();
  std::unique_ptr<http_response> answer = take_response(id);
  // Exactly 200 is needed: a 204 or a 206 gives false even when the transfer itself went well.
  return answer && answer->http_status == 200 && check_response_headers(answer->header_lines, nullptr);
}

std::unique_ptr<http_response> basic_http_client::upload_file(const std::string& path, int method,
                                                              const std::vector<std::string>* extra_headers,
                                                              const std::string& local_path) {
  std::vector<std::string> headers;
  if (extra_headers) headers = *extra_headers;
  if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
  headers.push_back("Accept: application/json");
  headers.push_back(account_header());

  http_callbacks saved = install_progress_only(nullptr, false);
  int id = 0;
  if (!prepare_upload_from_file(&id, base_url + path, method, &headers, local_path)) {
    set_callbacks(saved);
    return std::make_unique<http_response>();
  }
  set_callbacks(saved);
  perform_all();
  std::unique_ptr<http_response> answer = take_response(id);
  if (!answer) answer = std::make_unique<http_response>();
  // The interruption is thrown only if it ended the transfer. When the whole file had already gone
  // out, the flag is cleared and the answer is handled as usual.
  if (interruptible && interrupted) {
    interrupted = false;
    if (answer->transfer_state == 2) {
      answer.reset();
      rethrow_interruption("basic_http_client::upload_file()");
    }
  }
  if (check_response_headers(answer->header_lines, nullptr)) return answer;
  // An answer with bad headers is withheld whole. Only a non-zero transfer_state is carried over,
  // so the caller can still see that the transfer itself failed.
  auto empty = std::make_unique<http_response>();
  if (answer->transfer_state != 0) empty->transfer_state = answer->transfer_state;
  return empty;
}

bool basic_http_client::check_response_headers(const std::vector<std::string>& header_lines,
                                               std::string* error) const {
  static const QRegularExpression line_re(
      QStringLiteral("\\s*(?<key>[a-zA-Z0-9_-]+)\\s*:\\s*(?<value>.*)\\s*"));
  QMap<QString, QString> headers;
  for (const auto& line : final_header_block(header_lines)) {
    // A status line such as "HTTP/1.1 200 OK" has no colon and is skipped. Names are stored in
    // lower case, and a repeated header keeps its last value.
    QRegularExpressionMatch m = line_re.match(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
    if (m.hasMatch()) headers[m.captured("key").toLower()] = m.captured("value");
  }
  // Tested even when no header is required. A missing content type passes, since value() then
  // returns an empty string.
  if (headers.value(QStringLiteral("content-type")) == QLatin1String("text/html")) {
    if (error) *error = "erreur, reponse dans un format inattendu (HTML)";
    return false;
  }
  QStringList missing;
  QStringList invalid;
  for (const auto& [name, expected] : required_headers) {
    const QString key = QString::fromStdString(name).toLower();
    auto it = headers.constFind(key);
    if (it == headers.constEnd()) {
      // With no error text to fill, the first fault settles the result; otherwise the loop goes on
      // and collects them all.
      if (!error) return false;
      missing << "\"" + key + "\"";
      continue;
    }
    const QString want = QString::fromStdString(expected);
    if (!want.isEmpty() && it.value() != want) {
      if (!error) return false;
      invalid << "\"" + key + "\"=\"" + it.value() + "\" (\"" + want + "\" attendu)";
    }
  }
  // A null error gets here only when every required header passed, because the loop returns at the
  // first fault.
  if (!error || (missing.isEmpty() && invalid.isEmpty())) return true;
  QStringList parts;
  if (!missing.isEmpty()) parts << "headers manquants: " + missing.join(", ");
  if (!invalid.isEmpty()) parts << "headers invalides: " + invalid.join(", ");
  *error = ("erreur, " + parts.join("; ")).toUtf8().toStdString();
  return false;
}

// The transfer library calls this repeatedly with running totals. Returning 0 lets the transfer go
// on; another value ends it.
int basic_http_client::progress_callback(void* data, curl_off_t dltotal, curl_off_t dlnow,
                                         curl_off_t ultotal, curl_off_t ulnow) {
  auto* ctx = static_cast<progress_context*>(data);
  if (!ctx || !ctx->client) return 1;
  basic_http_client& client = *ctx->client;
  if (client.interruptible) {
    if (!client.interrupted) {
      // An exception must not unwind through the C library, so it is caught here and kept for
      // rethrow_interruption.
      try {
        thread_interrupts::instance()->check();
      } catch (const corvaneexception& e) {
        client.interrupted = true;
        client.stored_interruption = e;
      }
    }
    if (client.interrupted) {
      // Ends the transfer only while bytes are missing: 400 of 1000 returns 1, while 1000 of 1000
      // goes on and the finished data is kept.
      if (ctx->download && dltotal != 0 && dltotal > dlnow) return 1;
      if (!ctx->download && ultotal != 0 && ultotal > ulnow) return 1;
      // Nothing sent and no answer begun (a long poll, a request not answered yet): ending it
      // loses nothing, and a quit does not wait for it.
      if (ultotal == 0 && dltotal == 0 && dlnow == 0) return 1;
      // It goes on to its end without reports, so no pause or bandwidth limit holds it back.
      return 0;
    }
  }
  if (!ctx->timer) return 0;
  std::uint64_t count = 0;
  if (dlnow != 0 && ctx->download)
    count = static_cast<std::uint64_t>(dlnow);
  else if (ulnow != 0 && !ctx->download)
    count = static_cast<std::uint64_t>(ulnow);
  else
    return 0;
  // The library gives totals and the timer takes increments: calls with 400, 400 and 1000 report
  // 400, nothing and 600. A lower total is skipped, as the unsigned subtraction would wrap around.
  if (count > ctx->reported) {
    ctx->timer->progress(count - ctx->reported, true);
    ctx->reported = count;
  }
  return 0;
}
