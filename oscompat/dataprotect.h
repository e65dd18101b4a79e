#pragma once
// Stands in for the Windows per-user data protection (CryptProtectData / CryptUnprotectData):
// AES-256-GCM under a random per-user key kept in a 0600 file of the config folder.
#include <string>

namespace oscompat {

// Full path of the per-user key file (in app_config_dir(), outside every database).
std::string data_protection_key_path();

// Encrypts `plain` for the current user into an opaque blob. The key is created on first
// use. On failure `blob` is left untouched and the result is false.
bool protect_data(const std::string& plain, std::string& blob);

// Reverses protect_data. A blob that was altered, made under another key or is not a
// blob at all gives false, with `plain` left untouched.
bool unprotect_data(const std::string& blob, std::string& plain);

}  // namespace oscompat
