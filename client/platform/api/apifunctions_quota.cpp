// Quotas, one right on a folder, the root folders, and whether a folder can still be reached.
#include <rapidjson/document.h>

#include "api/apifunctions.h"
#include "api/jsonparsing_quota.h"

namespace {

// Each right is one bit.
struct right_name {
  // The value a caller passes as `right`; `name` is the member looked up in the platform's answer.
  int bit;
  const char* name;
};
// Entries are matched by equality, not as a mask: 2 finds "Write", while 3 (1 and 2 together)
// finds nothing and get_rights_list returns false without a request.
constexpr right_name right_names[] = {{0, "None"},   {1, "Read"},    {2, "Write"}, {4, "Download"},
                                      {8, "Edit"},   {16, "Delete"}, {32, "Share"}};

// Status 0 stands for a failed transfer, so it can never pass the tests for 200 below.
int status_of(const http_response& r) { return r.transfer_state == 0 ? r.http_status : 0; }

}  // namespace

std::pair<ApiResponse, std::optional<quotainfo>> apifunctions::get_quota(std::int64_t folder_id) {
  std::string path = "/api/quotas";
  // Folder 0 and the virtual roots are asked without the folder parameter; every other id is named
  // in the query.
  if (folder_id != 0 && !is_virtual_root_id(folder_id)) path += "?folder=" + std::to_string(folder_id);
  auto r = rest_call("get_quota", path, 1, std::string());
  if (status_of(*r) != 200) return {ApiResponse::unknown_error, std::nullopt};
  auto quota = jsonparsing::get_quota(r->body);
  // A 200 whose body gives no quota is reported like a failed call, so the optional is filled
  // exactly when the response is ok.
  if (!quota) return {ApiResponse::unknown_error, std::nullopt};
  return {ApiResponse::ok, std::move(quota)};
}

bool apifunctions::get_rights_list(std::int64_t folder_id, int right) {
  const char* name = nullptr;
  for (const auto& entry : right_names)
    if (entry.bit == right) name = entry.name;
  if (!name) return false;
  auto r = rest_call("get_rights_list", "/api/rights/" + std::to_string(folder_id), 1, std::string());
  if (status_of(*r) != 200) return false;
  rapidjson::Document doc;
  doc.Parse(r->body.data(), r->body.size());
  // The order matters: the document must be a non-empty array before doc[0] may be read, and an
  // object before FindMember.
  if (doc.HasParseError() || !doc.IsArray() || doc.Empty() || !doc[0].IsObject()) return false;
  auto it = doc[0].FindMember(name);
  // A missing or non-boolean member counts as the right not being held.
  return it != doc[0].MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

bool apifunctions::get_roots(std::list<std::shared_ptr<FolderInfoCustom>>& roots) {
  auto r = rest_call("get_roots", "/api/roots?mode", 1, std::string());
  if (status_of(*r) != 200) return false;
  return jsonparsing::get_roots(r->body, roots);
}

ApiResponse apifunctions::check_folder_access(std::int64_t folder_id) {
  const std::string path = folder_id == 0 || is_virtual_root_id(folder_id)
                               ? std::string("/api/folders?depth=0&_query=folder.id")
                               : "/api/folder/" + std::to_string(folder_id) + "?depth=0&_query=folder.id";
  auto r = rest_call("check_folder_access", path, 0, std::string());
  // Only the status matters and the body is not read. A failed transfer gives unknown_error, which
  // keeps a lost connection apart from a folder answered as not_found.
  switch (status_of(*r)) {
    case 200: return ApiResponse::ok;
    case 401: return ApiResponse::unauthorized;
    case 402: return ApiResponse::payment_required;
    case 403: return ApiResponse::forbidden;
    case 404: return ApiResponse::not_found;
    case 507: return ApiResponse::insufficient_storage;
    default: return ApiResponse::unknown_error;
  }
}
