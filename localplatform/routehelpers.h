#pragma once
// Small pieces shared by the double's routes.
#include <cstdint>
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
// A decimal id (with an optional minus sign); none for any other text.
std::optional<std::int64_t> parse_route_id(const std::string& text);
// The route's "{id}" segment read as an id.
std::optional<std::int64_t> route_id(const recorded_request& req);
// A name the platform takes for a file or folder.
bool valid_name(const std::string& name);
// The folder when it exists and is not deleted.
std::optional<folder> live_folder(platform_model& m, std::int64_t id);

}  // namespace fakeplatform
