/*
 * Builds the platform's base URL, recognises loopback hosts and joins address parts without
 * doubling or losing the separator.
 */
#include "api/urljoin.h"

#include <QHostAddress>
#include <QString>

#include "store/configuration.h"

std::string base_url(const configuration& record) {
  std::string url = record.useSsl ? "https://" : "http://";
  url += record.apiHost;
  if (record.port != (record.useSsl ? 443 : 80)) url += ":" + std::to_string(record.port);
  return url;
}

bool is_loopback_host(const std::string& host) {
  QString h = QString::fromStdString(host).trimmed();
  // An IPv6 host in a URL stands in brackets, which QHostAddress does not parse. Names other than
  // localhost are not resolved and give false.
  if (h.startsWith('[') && h.endsWith(']')) h = h.mid(1, h.size() - 2);
  if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(h) && address.isLoopback();
}

url_join::url_join(std::string sep, std::string start) : separator(std::move(sep)), built(std::move(start)) {}

static bool ends_with(const std::string& s, const std::string& tail) {
  return !tail.empty() && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

url_join& url_join::append(const std::string& piece) {
  if (built.empty()) {
    built = piece;
    return *this;
  }
  // "a/" and "/b" lose one separator, "a" and "b" gain one; both give "a/b". An empty piece still
  // adds one: "a" becomes "a/".
  const bool text_ends = ends_with(built, separator);
  const bool piece_begins = !separator.empty() && piece.compare(0, separator.size(), separator) == 0;
  if (text_ends && piece_begins)
    built.erase(built.size() - separator.size());
  else if (!text_ends && !piece_begins)
    built += separator;
  built += piece;
  return *this;
}
