/*
 * Finds out which proxy, if one is needed, a given url should be reached through, and sets it on
 * an API object or HTTP client. Candidates come from the user's settings, the registry, the system
 * or libproxy, and are written one after another into the shared record `work`. A trial request
 * then shows whether the candidate in `work` leads to the expected server. Whatever the last step
 * leaves in `work` is what the caller's client receives, so the order of the steps matters.
 */
#include "api/proxyresolution.h"

#include <proxy.h>

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

#include "api/apifunctions.h"
#include "oscompat/registry.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"

namespace {

namespace registry = oscompat::registry;

const char* const kInternetSettings = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The numbers are the record's proxy types. Plain "socks" counts as "socks5" (4), and an unknown
// or empty name falls back to 1, the type of "http".
int type_of_name(const std::string& name) {
  static const std::map<std::string, int> table = {{"http", 1},    {"https", 1},   {"socks4", 2}, {"socks4a", 3},
                                                   {"socks5", 4},  {"socks5h", 5}, {"socks", 4}};
  auto it = table.find(name);
  return it == table.end() ? 1 : it->second;
}

QString endpoint(const proxysettings& p) {
  return QString("proxy=%1:%2").arg(QString::fromStdString(p.host)).arg(p.port);
}

}  // namespace

// The settings are copied into `work`, so trying candidates never alters the caller's record.
proxy_resolution::proxy_resolution(const proxysettings& settings, std::string header)
    : work(settings), proof_header(std::move(header)) {}

bool proxy_resolution::apply_to_api(const proxysettings& settings, apifunctions& api, const std::string& url,
                                    const std::string& header) {
  proxy_resolution r(settings, header);
  if (!r.resolve(url)) {
    // False covers both "no proxy wanted" and "none worked"; clearing keeps a proxy set earlier
    // from staying in use.
    api.clear_proxy();
    return false;
  }
  api.set_proxy(r.work.host, r.work.port, r.work.type, r.work.user, r.work.password);
  return true;
}

bool proxy_resolution::apply_to_client(const proxysettings& settings, basic_http_client& client,
                                       const std::string& url, const std::string& header) {
  proxy_resolution r(settings, header);
  if (!r.resolve(url)) {
    client.clear_proxy();
    return false;
  }
  client.set_proxy(r.work.host, r.work.port, r.work.type, r.work.user, r.work.password);
  return true;
}

bool proxy_resolution::resolve(const std::string& url) {
  if (!work.useproxy) {
    log_info("[PROXY] Parametres de connexion : aucun proxy defini");
    return false;
  }
  return work.proxyauto ? resolve_system(url) : resolve_manual(url);
}

bool proxy_resolution::resolve_manual(const std::string& url) {
  if (work.type == 6) {
    // Taken before the lookup, which may overwrite host and port, so the warning names the
    // settings as they were given.
    const QString where = endpoint(work);
    if (!resolve_with_autoconfig(url)) {
      log_warning(QString("[PROXY] Échec configuration PAC, %1").arg(where));
      return false;
    }
    // The script's answer was tested; a direct answer means no proxy.
    return work.useproxy;
  }
  // No SOCKS fallback here: the type the user chose is the only one tried.
  if (test_proxy(url, false)) {
    work.useproxy = true;
    log_info(QString("[PROXY] Configuration utilisateur OK, %1").arg(endpoint(work)));
    return true;
  }
  work.useproxy = false;
  log_warning(QString("[PROXY] Configuration utilisateur invalide, %1").arg(endpoint(work)));
  return false;
}

bool proxy_resolution::resolve_system(const std::string& url) {
  // True from a source means the question is settled, not that a proxy was found; `useproxy` tells
  // which. A registry that says "disabled" therefore ends the search with a direct connection, and
  // the later sources are not asked.
  if (read_registry_proxy(url) || read_system_proxy(url) || resolve_with_autoconfig(url)) {
    if (work.useproxy) {
      log_info(QString("[PROXY] Configuration système utilisée, %1").arg(endpoint(work)));
      return true;
    }
    log_info("[PROXY] Configuration système utilisée, pas de proxy");
    return false;
  }
  log_warning(QString("[PROXY] Échec détection configuration système"));
  return false;
}

bool proxy_resolution::read_registry_proxy(const std::string& url) {
  std::uint32_t enabled = 0;
  // An unreadable value is not the same as a disabled proxy: false passes the question to the next
  // source.
  if (registry::get_dword(registry::hive::current_user, kInternetSettings, "ProxyEnable", &enabled) !=
      registry::ERROR_SUCCESS)
    return false;
  if (enabled == 0) {
    work.useproxy = false;
    return true;
  }
  std::string servers;
  if (registry::get_string(registry::hive::current_user, kInternetSettings, "ProxyServer", &servers) !=
      registry::ERROR_SUCCESS)
    return false;
  // The value may list one proxy per protocol. With "http=gate:8080;socks=relay:1080", gate is
  // tried as type 1 first, then relay starting from type 4, and the first that passes stays in
  // `work`.
  for (const QString& part : QString::fromStdString(servers).split(';')) {
    if (parse_proxy_string(part.toStdString()) && test_proxy(url, true)) return true;
  }
  return false;
}

bool proxy_resolution::read_system_proxy(const std::string& url) {
  const QNetworkProxyQuery query(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
  QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
  // The environment names no proxy with a "no proxy" entry rather than an empty list.
  proxies.erase(std::remove_if(proxies.begin(), proxies.end(),
                               [](const QNetworkProxy& p) { return p.type() == QNetworkProxy::NoProxy; }),
                proxies.end());
  if (proxies.isEmpty()) {
    // No proxy left after the filter is a final answer, taken without a trial request.
    work.useproxy = false;
    return true;
  }
  for (const QNetworkProxy& p : proxies) {
    if (p.type() == QNetworkProxy::HttpProxy || p.type() == QNetworkProxy::HttpCachingProxy)
      work.type = 1;
    else if (p.type() == QNetworkProxy::Socks5Proxy)
      work.type = 4;
    work.host = p.hostName().toStdString();
    work.port = p.port();
    work.user = p.user().toStdString();
    work.password = p.password().toStdString();
    work.useproxy = true;
    if (test_proxy(url, true)) return true;
  }
  // Each candidate switched this on, so it has to be taken back once all have failed.
  work.useproxy = false;
  return false;
}

bool proxy_resolution::resolve_with_autoconfig(const std::string& url) {
  // A host already present in the record ends this step before libproxy is asked.
  if (!work.host.empty()) return false;
  std::unique_ptr<pxProxyFactory, void (*)(pxProxyFactory*)> factory(px_proxy_factory_new(), px_proxy_factory_free);
  if (!factory) return false;
  char** answer = px_proxy_factory_get_proxies(factory.get(), url.c_str());
  if (!answer) return false;
  std::vector<std::string> list;
  // The array ends with a null pointer; its strings are copied because libproxy's own are freed
  // next.
  for (char** p = answer; *p; ++p) list.emplace_back(*p);
  px_proxy_factory_free_proxies(answer);
  if (list.empty()) return false;
  if (list.size() == 1 && list.front() == "direct://") {
    // With `useproxy` off the trial goes out directly, so "direct" is accepted only if the server
    // answers without a proxy.
    work.useproxy = false;
    return test_proxy(url, false);
  }
  QStringList joined;
  for (const auto& entry : list) joined << QString::fromStdString(entry);
  const QString text = joined.join(';').replace(' ', ';');
  for (const QString& part : text.split(';')) {
    if (part == QLatin1String("direct://")) {
      // A later proxy entry turns this on again when it is parsed.
      work.useproxy = false;
      if (test_proxy(url, false)) return true;
      continue;
    }
    if (parse_proxy_string(part.toStdString()) && test_proxy(url, false)) return true;
  }
  log_warning(QString::fromStdString(get_message("CV2_AUTO_PROXY_WINHTTP_FAILED", text.toStdString())));
  return false;
}

bool proxy_resolution::parse_proxy_string(const std::string& text) {
  static const QRegularExpression type_re(QStringLiteral("^(?<type>\\w+)=(?<rest>.*)"));
  static const QRegularExpression scheme_re(QStringLiteral("^(?<scheme>\\w+)://(?<rest>.*)"));
  static const QRegularExpression user_re(QStringLiteral("(?<userinfo>.*)@(?<rest>.*)"));
  QString rest = QString::fromStdString(text);
  QString type_name;
  QString scheme;
  QString user;
  QString password;
  bool named = false;
  if (auto m = type_re.match(rest); m.hasMatch()) {
    type_name = m.captured("type");
    named = true;
    rest = m.captured("rest");
  }
  if (auto m = scheme_re.match(rest); m.hasMatch()) {
    scheme = m.captured("scheme");
    rest = m.captured("rest");
  }
  if (auto m = user_re.match(rest); m.hasMatch()) {
    const QStringList info = m.captured("userinfo").split(':');
    user = info.first();
    if (info.size() >= 2) password = info.last();
    rest = m.captured("rest");
  }
  QString host;
  // "gate" alone keeps port 1080, while a port that is not a number, as in "gate:x", becomes 0.
  int port = 1080;
  if (!rest.contains(':')) {
    host = rest;
  } else {
    const QStringList parts = rest.split(':');
    host = parts.first();
    bool ok = false;
    port = parts.last().toInt(&ok, 10);
    if (!ok) port = 0;
  }
  // Nothing has been written to `work` yet, so a text without a host leaves the previous candidate
  // untouched.
  if (host.isEmpty()) return false;
  work.host = host.toStdString();
  work.port = port;
  work.user = user.toStdString();
  work.password = password.toStdString();
  work.type = type_of_name((named ? type_name : scheme).toStdString());
  work.useproxy = true;
  return true;
}

// With the fallback, a SOCKS candidate is tried as each of the four SOCKS types, 4 first,
// whichever one was named. The type that succeeds remains in `work.type` and is the one handed on
// to the client.
bool proxy_resolution::test_proxy(const std::string& url, bool socks_fallback) {
  std::vector<int> candidates;
  if (socks_fallback && work.type >= 2 && work.type <= 5)
    candidates = {4, 5, 3, 2};
  else
    candidates = {work.type};
  http_transport transport;
  for (int type : candidates) {
    work.type = type;
    if (work.useproxy) {
      transport.set_fixed_timeout(15);
      transport.set_proxy(work.host, work.port, work.type, work.user, work.password);
    }
    int id = 0;
    // A request that cannot be prepared ends the whole test, whereas a missing answer only moves
    // on to the next type.
    if (!transport.prepare_in_memory(&id, url, 1, nullptr, std::string())) return false;
    transport.perform_all();
    std::unique_ptr<http_response> answer = transport.take_response(id);
    if (!answer) continue;
    // An answer alone proves little, since a proxy can reply with a page of its own. One header
    // line must begin with `proof_header`, compared case-sensitively.
    for (const auto& line : final_header_block(answer->header_lines))
      if (line.compare(0, proof_header.size(), proof_header) == 0) return true;
  }
  return false;
}
