/*
 * Turns the raw parts of a request into what the route handlers work with: its bearer token into a
 * user, its id segment into a number, a folder id into a live folder. A lookup that finds nothing
 * gives an empty optional, so the caller picks the answer, which error_answer can build as JSON.
 */
#include "routehelpers.h"

#include <openssl/evp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>

namespace fakeplatform {

std::optional<user> bearer_user(const recorded_request& req, platform_model& model) {
  const std::string line = req.header("Authorization");
  const std::string prefix = "Bearer ";
  // The comparison minds case. A missing header reads as an empty line and fails here too.
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return model.user_by_token(line.substr(prefix.size()));
}

response unauthorized() { return error_answer(401, "invalid token"); }

response error_answer(int status, const std::string& message) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("error");
  w.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
  w.EndObject();
  return response::json(status, std::string(out.GetString(), out.GetSize()));
}

std::string md5_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3a gives "3a".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::optional<std::int64_t> parse_route_id(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  const std::size_t start = text[0] == '-' ? 1 : 0;
  // A lone "-" has no digits: start and size are both 1, so it is refused here and stoll does not
  // get to throw on it.
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  return std::stoll(text);
}

std::optional<std::int64_t> route_id(const recorded_request& req) {
  auto it = req.params.find("id");
  return it == req.params.end() ? std::nullopt : parse_route_id(it->second);
}

bool valid_name(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\:*?\"<>|") == std::string::npos;
}

std::optional<folder> live_folder(platform_model& m, std::int64_t id) {
  auto f = m.find_folder(id);
  if (!f || f->deleted) return std::nullopt;
  return f;
}

}  // namespace fakeplatform
