#pragma once
// Small pieces shared by the double's routes.
#include <optional>
#include <string>

#include "fakeplatform.h"

namespace fakeplatform {

// The model user whose token the request's "Authorization: Bearer" line carries.
std::optional<user> bearer_user(const recorded_request& req, platform_model& model);
response unauthorized();
// {"error": message}
response error_answer(int status, const std::string& message);
std::string md5_hex(const std::string& bytes);

}  // namespace fakeplatform
