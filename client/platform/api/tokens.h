#pragma once
// Results and constants of the login and token calls.
#include <string>

// The result of the password login and of the two OAuth token requests (4 is never made).
enum class auth_result { ok = 0, refused = 1, user_deleted = 2, payment_required = 3, failed = 5 };

namespace oauth_constants {
// Identifies the program to the platform's OAuth service (a public client: no secret).
inline constexpr const char* client_id = "7c1e04b9a63fd28e5b0c7a14f9e62d3b8a05c71e4f93d26b0a8c5e17f4b92d6a";
inline constexpr const char* redirect_uri = "fw-drive://oauth";
}  // namespace oauth_constants

namespace jsonparsing {
// The string "token" of a login answer; empty when there is none.
std::string get_token(const std::string& body);
}  // namespace jsonparsing
