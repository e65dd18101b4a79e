/*
 * Makes random texts and digests with OpenSSL and builds and checks password hashes. A hash text
 * carries its own round count and salt, so password_matches can repeat the derivation from the
 * stored text alone and compare the results with same_secret.
 */
#include "credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace fakeplatform {

namespace {

// Written into new hashes; checking uses the number stored in the hash, so changing this leaves
// existing ones usable.
constexpr int password_rounds = 200000;

std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: byte 175 gives 10 and 15, so "af".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string pbkdf2(const std::string& password, const std::string& salt, int rounds) {
  unsigned char digest[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                        EVP_sha256(), sizeof digest, digest) != 1)
    throw std::runtime_error("password hash failed");
  return hex_of(digest, sizeof digest);
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("no random bytes");
  return hex_of(buffer.data(), buffer.size());
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

std::string password_hash(const std::string& password) {
  // The 32 hexadecimal digits themselves serve as the salt, not the 16 bytes behind them; checking
  // passes the same text.
  const std::string salt = random_hex(16);
  return "pbkdf2-sha256$" + std::to_string(password_rounds) + "$" + salt + "$" +
         pbkdf2(password, salt, password_rounds);
}

bool password_matches(const std::string& hash, const std::string& password) {
  const std::string scheme = "pbkdf2-sha256$";
  if (hash.compare(0, scheme.size(), scheme) != 0) return false;
  const std::size_t a = scheme.size();
  const std::size_t b = hash.find('$', a);
  // In "pbkdf2-sha256$200000$ab$cd" a is 14, b is 20 and c is 23, leaving "ab" as salt and "cd" as
  // digest.
  const std::size_t c = b == std::string::npos ? b : hash.find('$', b + 1);
  if (c == std::string::npos) return false;
  int rounds = 0;
  try {
    rounds = std::stoi(hash.substr(a, b - a));
  } catch (const std::exception&) {
    return false;
  }
  // Bounds the work that a stored text can demand.
  if (rounds < 1 || rounds > 10000000) return false;
  return same_secret(pbkdf2(password, hash.substr(b + 1, c - b - 1), rounds), hash.substr(c + 1));
}

bool same_secret(const std::string& a, const std::string& b) {
  // The sizes must match first, as the comparison reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace fakeplatform
