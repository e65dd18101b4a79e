#pragma once
// Lock, quota, rights, root and folder-access routes of the test double over its model: GET
// "/api/locks/{folder}", PUT and DELETE "/api/lock/{file}", GET "/api/quotas" (with
// "?folder="), GET "/api/rights/{folder}", GET "/api/roots", and HEAD "/api/folder/{id}" and
// "/api/folders".
// Each request must carry the bearer token of a model user.
#include <cstdint>
#include <optional>

namespace fakeplatform {

class server;
class platform_model;

void add_access_routes(server& srv);

// Bytes of the current versions of the live files anywhere below the folder; with an owner,
// of that user's files only.
std::uint64_t stored_bytes_below(platform_model& model, std::int64_t folder_id,
                                 std::optional<std::int64_t> owner = std::nullopt);

}  // namespace fakeplatform
