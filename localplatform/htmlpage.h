#pragma once
// Pieces of the platform's two web pages (the sign-in of the browser login and the page of
// files): HTML escaping, a page with the headers a browser page needs, form fields of both
// encodings, cookies and redirects.
#include <optional>
#include <string>
#include <vector>

#include "fakeplatform.h"

namespace fakeplatform {

// Text safe inside HTML elements and quoted attributes.
std::string html_escape(const std::string& text);
// Every byte but unreserved ones percent-encoded (RFC 3986), for a query value.
std::string url_encode(const std::string& text);

// A whole HTML page with that title and body; never cached, never framed, no scripts.
response html_page(int status, const std::string& title, const std::string& body);
// 303 to a path of this server (after a form), or 302 to any address (the login's hand-over).
response see_other(const std::string& location);
response found(const std::string& location);

// A field of an "application/x-www-form-urlencoded" body; none when absent.
std::optional<std::string> form_field(const std::string& body, const std::string& name);

// One part of a "multipart/form-data" body.
struct form_part {
  std::string name;
  std::optional<std::string> filename;  // set for a file field
  std::string data;
};
// The parts, or none when the body or its Content-Type is not well-formed multipart.
std::optional<std::vector<form_part>> multipart_parts(const std::string& content_type, const std::string& body);

// The value of a cookie of the request's Cookie headers; empty when absent.
std::string cookie_value(const recorded_request& req, const std::string& name);
// Login and password of an "Authorization: Basic" header.
std::optional<std::pair<std::string, std::string>> basic_credentials(const recorded_request& req);

}  // namespace fakeplatform
