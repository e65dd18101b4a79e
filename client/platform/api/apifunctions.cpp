/*
 * Sets up and copies the pair of HTTP clients behind the platform calls, and builds and prints
 * request bodies. The default and host constructors go through configure, which gives `api` an
 * adaptive time-out and compression, and `transfer` a fixed time-out, no compression and
 * interruption. Token and proxy changes go to both clients to keep them in step, while the token
 * is read back from `api` alone.
 */
#include "api/apifunctions.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QSysInfo>

#include <algorithm>

#include "api/platformservices.h"
#include "runtime/version.h"

// ---- json_body ----

json_body::json_body() { doc.SetObject(); }

void json_body::add_string(const std::string& name, const std::string& value) {
  names.push_back(name);
  values.push_back(value);
  // StringRef stores only a pointer and a length, so the document points into these lists. A
  // std::list never moves its elements when it grows; a vector would leave earlier members
  // dangling.
  const std::string& n = names.back();
  const std::string& v = values.back();
  doc.AddMember(rapidjson::StringRef(n.data(), n.size()), rapidjson::StringRef(v.data(), v.size()),
                doc.GetAllocator());
}

std::string json_body::to_string() const {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

QString format_body_for_log(const std::string& body, int limit) {
  QString text = QString::fromUtf8(body.data(), static_cast<int>(body.size()));
  text.replace(QLatin1String("\r"), QLatin1String("\\r"));
  text.replace(QLatin1String("\n"), QLatin1String("\\n"));
  // The limit counts characters after escaping: "a", a newline and "b" become four, so a limit of
  // 3 keeps "a\n" and adds the suffix. A negative limit never cuts.
  if (limit >= 0 && text.size() > limit) text = text.left(limit) + QStringLiteral("...(truncated)");
  return text;
}

// ---- apifunctions ----

apifunctions::apifunctions() { configure(false, std::string(), 80); }

apifunctions::apifunctions(bool use_https, const std::string& host, int port) {
  configure(use_https, host, port);
}

apifunctions::apifunctions(const apifunctions& other)
    : api(other.api),
      transfer(other.transfer),
      learned_listing_timeout(other.learned_listing_timeout),
      language(other.language),
      trash(other.trash) {}

apifunctions& apifunctions::operator=(const apifunctions& other) {
  if (this == &other) return *this;
  api = other.api;
  transfer = other.transfer;
  // Assignment keeps the longer time-out, unlike the copy constructor, which takes the other's:
  // 450 assigned from 300 stays 450.
  learned_listing_timeout = std::max(learned_listing_timeout, other.learned_listing_timeout);
  language = other.language;
  trash = other.trash;
  return *this;
}

apifunctions::~apifunctions() = default;

void apifunctions::configure(bool use_https, const std::string& host, int port) {
  language = "en";
  trash = true;
  const std::string prefix = platform_services::service_mode() ? "Corvane Serveur/" : "Corvane/";
  api.set_keepalive(15, 1);
  transfer.set_keepalive(15, 1);
  const std::string agent = prefix + quelt::kReleaseText + " x64 (" + QSysInfo::prettyProductName().toStdString() +
                            " " + QSysInfo::currentCpuArchitecture().toStdString() + ")";
  api.set_user_agent(agent);
  transfer.set_user_agent(agent);
  api.set_adaptive_timeout(30, 10, 120);
  learned_listing_timeout = 300;
  transfer.set_fixed_timeout(300);
  api.set_compression(true);
  transfer.set_compression(false);
  api.add_required_header("X-Fenwaldtech-Version", std::string());
  transfer.add_required_header("X-Fenwaldtech-Version", std::string());
  transfer.set_interruptible(true);
  // Without a host, as in the default constructor, no base address is set here.
  if (!host.empty()) {
    std::string url = (use_https ? "https://" : "http://") + host;
    // The scheme's default port is left out: https with 443 adds nothing, with 8443 it adds
    // ":8443".
    if (port != (use_https ? 443 : 80)) url += ":" + std::to_string(port);
    api.set_base_url(url);
    transfer.set_base_url(url);
  }
}

void apifunctions::set_token(const std::string& token) {
  api.set_token(token);
  transfer.set_token(token);
}

std::string apifunctions::get_token() const { return api.get_token(); }

void apifunctions::set_proxy(const std::string& host, int port, int type, const std::string& user,
                             const std::string& password) {
  api.set_proxy(host, port, type, user, password);
  transfer.set_proxy(host, port, type, user, password);
}

void apifunctions::clear_proxy() {
  api.clear_proxy();
  transfer.clear_proxy();
}

bool apifunctions::download_to_file(const std::string& path, const std::string& local_path) {
  return api.download_to_file(path, local_path);
}
