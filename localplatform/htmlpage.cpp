/*
 * Turns raw request text into values for the platform's pages and builds the HTML and redirect
 * responses they answer with. On the way in, bodies and headers are cut up by position: form
 * bodies at "&", multipart bodies at their boundary, header parameters and cookies at ";", with
 * trim and iequal_prefix tidying and matching the pieces. On the way out, html_page wraps a body
 * in the shared style and headers, and found builds on it. The functions keep no state between
 * calls, and input that does not parse yields an empty optional or string.
 */
#include "htmlpage.h"

#include <openssl/evp.h>

#include <cctype>

namespace fakeplatform {

namespace {

// Sent inside the page itself: the policy html_page sets admits inline styles only, so a linked
// sheet would not load.
const char* const style =
    "body{font-family:sans-serif;margin:2em auto;max-width:60em;padding:0 1em;color:#222}"
    "h1{font-size:1.4em}table{border-collapse:collapse;width:100%}"
    "td,th{padding:.3em .6em;border-bottom:1px solid #ddd;text-align:left}"
    "form.inline{display:inline}.error{color:#a00}.note{color:#555}"
    "input[type=text],input[type=password]{padding:.2em}";

// Strips blanks and tabs but not line breaks; text of nothing else gives an empty string.
std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Ignores case and compares only the start, so callers that need a whole name check its length
// too.
bool iequal_prefix(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The value of `name=` among the ";"-separated parameters of a header, quotes removed.
std::optional<std::string> header_parameter(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = at;
    bool quoted = false;
    // A ";" inside quotes does not end the item: name="a;b" stays one parameter.
    while (end < header.size() && (quoted || header[end] != ';')) {
      if (header[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string item = trim(header.substr(at, end - at));
    at = end + 1;
    const std::size_t eq = item.find('=');
    // The length check makes the prefix match exact: looking for "name", an item "name*=x" has a
    // five-character key and is passed over.
    if (eq == std::string::npos || !iequal_prefix(item, name) || trim(item.substr(0, eq)).size() != name.size())
      continue;
    std::string value = trim(item.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

}  // namespace

// Works byte by byte in one pass, so the "&" of an entity just written is not escaped again.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string url_encode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 valid for isalnum and as an index into hex: byte 0xC3
  // becomes "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The title is escaped here but the body goes in as given, so callers must escape any text they
// put into it.
response html_page(int status, const std::string& title, const std::string& body) {
  response r = response::text(status, "text/html; charset=utf-8",
                              "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                                  "</title><style>" + style + "</style></head><body>\n" + body + "\n</body></html>\n");
  r.set_header("Cache-Control", "no-store");
  r.set_header("X-Frame-Options", "DENY");
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Referrer-Policy", "no-referrer");
  r.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  return r;
}

// A 303 makes the browser fetch the location with GET, so reloading the result does not post the
// form again.
response see_other(const std::string& location) {
  response r;
  r.status = 303;
  r.set_header("Location", location);
  r.set_header("Cache-Control", "no-store");
  return r;
}

response found(const std::string& location) {
  response r = html_page(302, "Signed in", "<p><a href=\"" + html_escape(location) + "\">Continue</a></p>");
  r.set_header("Location", location);
  return r;
}

// Finds whether the field is present by its encoded name, then leaves decoding the value to
// query_param. An item without "=" counts as present.
std::optional<std::string> form_field(const std::string& body, const std::string& name) {
  recorded_request r;
  r.query = body;
  // query_param answers "" for a field that is absent as for one that is empty.
  const std::string key = url_encode(name);
  std::size_t at = 0;
  while (at <= body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string item = body.substr(at, end - at);
    const std::size_t eq = item.find('=');
    if (item.substr(0, eq) == key) return r.query_param(name);
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::vector<form_part>> multipart_parts(const std::string& content_type, const std::string& body) {
  if (!iequal_prefix(content_type, "multipart/form-data")) return std::nullopt;
  const auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string dash = "--" + *boundary;
  const std::string delimiter = "\r\n" + dash;
  // From here on, `at` stands just behind a delimiter, where either "--" or a line break must
  // follow. The first delimiter may open the body and so lack the line break before it.
  std::size_t at = body.compare(0, dash.size(), dash) == 0 ? dash.size() : std::string::npos;
  if (at == std::string::npos) {
    // A preamble before the first delimiter.
    at = body.find(delimiter);
    if (at == std::string::npos) return std::nullopt;
    at += delimiter.size();
  }
  std::vector<form_part> parts;
  for (;;) {
    if (body.compare(at, 2, "--") == 0) return parts;  // the closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return std::nullopt;
    form_part part;
    bool named = false;
    for (std::size_t line = at; line < head_end;) {
      std::size_t eol = body.find("\r\n", line);
      if (eol == std::string::npos || eol > head_end) eol = head_end;
      const std::string header = body.substr(line, eol - line);
      line = eol + 2;
      const std::size_t colon = header.find(':');
      // 19 is the length of "content-disposition"; other headers of the part are skipped.
      if (colon == std::string::npos || !iequal_prefix(header, "content-disposition") ||
          trim(header.substr(0, colon)).size() != 19)
        continue;
      const std::string value = header.substr(colon + 1);
      if (auto n = header_parameter(value, "name")) {
        part.name = *n;
        named = true;
      }
      // Stays unset for a plain field, while filename="" gives a set but empty name.
      part.filename = header_parameter(value, "filename");
    }
    const std::size_t data_start = head_end + 4;
    // The delimiter includes the line break before the dashes, so that break is not part of the
    // data. Empty data is found too, as the search starts right at data_start.
    const std::size_t data_end = body.find(delimiter, data_start);
    // One unnamed or unterminated part rejects the whole body; parts already read are dropped.
    if (data_end == std::string::npos || !named) return std::nullopt;
    part.data = body.substr(data_start, data_end - data_start);
    parts.push_back(std::move(part));
    at = data_end + delimiter.size();
  }
}

std::string cookie_value(const recorded_request& req, const std::string& name) {
  for (const auto& h : req.headers) {
    // Length and prefix together compare the whole header name, ignoring case; the cookie's own
    // name below is matched exactly.
    if (h.name.size() != 6 || !iequal_prefix(h.name, "cookie")) continue;
    std::size_t at = 0;
    while (at < h.value.size()) {
      std::size_t end = h.value.find(';', at);
      if (end == std::string::npos) end = h.value.size();
      const std::string item = trim(h.value.substr(at, end - at));
      at = end + 1;
      const std::size_t eq = item.find('=');
      // Cuts at the first "=" only, so a value may contain more of them; the first cookie of that
      // name wins.
      if (eq != std::string::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
    }
  }
  return {};
}

std::optional<std::pair<std::string, std::string>> basic_credentials(const recorded_request& req) {
  const std::string line = req.header("Authorization");
  if (!iequal_prefix(line, "basic ")) return std::nullopt;
  const std::string coded = trim(line.substr(6));
  // Each four coded characters decode to three bytes, padding included, so the buffer must hold
  // the unshortened result.
  std::string plain(3 * (coded.size() / 4) + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                reinterpret_cast<const unsigned char*>(coded.data()), static_cast<int>(coded.size()));
  if (n < 0 || coded.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding's bytes as zeros.
  std::size_t size = static_cast<std::size_t>(n);
  // Takes off one byte for each trailing "=": "YTo=" decodes to 3 bytes, less 1 leaves "a:", a
  // login with an empty password.
  for (std::size_t i = coded.size(); i > 0 && coded[i - 1] == '=' && size > 0; --i) --size;
  plain.resize(size);
  // The first colon separates the two, so a password may contain colons: "a:b:c" gives "a" and
  // "b:c".
  const std::size_t colon = plain.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(plain.substr(0, colon), plain.substr(colon + 1));
}

}  // namespace fakeplatform
