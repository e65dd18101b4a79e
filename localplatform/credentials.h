#pragma once
// Secrets of the platform's accounts: random texts for tokens, codes and passwords, the
// digests under which tokens are looked up and stored, and salted password hashes, so that
// what is kept on disk never holds a secret that opens an account.
#include <cstddef>
#include <string>

namespace fakeplatform {

// 2 * bytes lower-case hexadecimal digits from the system's random source; throws when it
// has none.
std::string random_hex(std::size_t bytes = 16);
// SHA-256 of the text as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& text);
// "pbkdf2-sha256$<rounds>$<salt>$<digest>" for the password, with a new random salt.
std::string password_hash(const std::string& password);
// Whether the password is the one the hash was made from (false for any hash it cannot read).
bool password_matches(const std::string& hash, const std::string& password);
// Equality whose time does not depend on where the texts differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace fakeplatform
