/*
 * Turns a request's bearer token into a user of the model, and builds the JSON error answers, with
 * unauthorized() as the fixed 401 case. It also gives the MD5 of a byte string as lower-case hex.
 */
#include "routehelpers.h"

#include <openssl/evp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace fakeplatform {

std::optional<user> bearer_user(const recorded_request& req, platform_model& model) {
  const std::string line = req.header("Authorization");
  const std::string prefix = "Bearer ";
  // The match is case-sensitive and includes the space. A line shorter than the prefix compares
  // unequal, so substr below never starts past its end.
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
    // High half first: the byte 0x4f becomes "4f", and the 16 bytes of an MD5 become 32
    // characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace fakeplatform
