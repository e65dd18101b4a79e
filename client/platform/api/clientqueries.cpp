/*
 * Answers questions about folders, files and quota by forwarding them to a platform client fetched
 * for that one call. A method asks `current` for a client, gives an empty answer when there is
 * none, and otherwise adapts the id type and reduces the reply to what the caller needs. No state
 * is kept between calls apart from `current` itself.
 */
#include "api/clientqueries.h"

namespace {

// The id is taken over only with the code ok; after a failure parent_id keeps its default and the
// code alone tells what happened.
parent_answer parent_answer_of(const std::pair<std::int64_t, ApiResponse>& answer) {
  parent_answer out;
  out.code = static_cast<int>(answer.second);
  if (answer.second == ApiResponse::ok) out.parent_id = static_cast<std::uint64_t>(answer.first);
  return out;
}

}  // namespace

genericcontainer<std::string> ClientPlatformQueries::folderFields(std::int64_t folder_id, int depth,
                                                                  const std::list<std::string>& fields) {
  std::optional<apifunctions> client = current();
  if (!client) return {};
  return client->get_folder_fields(folder_id, depth, fields);
}

std::unique_ptr<FolderInfoCustom> ClientPlatformQueries::folderInfos(std::uint64_t folder_id, int depth) {
  std::optional<apifunctions> client = current();
  if (!client) return nullptr;
  return client->get_folder_infos(static_cast<std::int64_t>(folder_id), depth, ListStructure).first;
}

parent_answer ClientPlatformQueries::fileParentId(std::uint64_t file_id) {
  std::optional<apifunctions> client = current();
  if (!client) return {};
  return parent_answer_of(client->get_file_parent_id(static_cast<std::int64_t>(file_id)));
}

parent_answer ClientPlatformQueries::folderParentId(std::uint64_t folder_id) {
  std::optional<apifunctions> client = current();
  if (!client) return {};
  return parent_answer_of(client->get_folder_parent_id(static_cast<std::int64_t>(folder_id)));
}

std::optional<quotainfo> ClientPlatformQueries::quota(std::optional<std::uint64_t> folder_id) {
  std::optional<apifunctions> client = current();
  if (!client) return std::nullopt;
  // No folder is sent as 0, so an absent id and an explicit 0 make the same request.
  auto answer = client->get_quota(folder_id ? static_cast<std::int64_t>(*folder_id) : 0);
  return answer.first == ApiResponse::ok ? std::move(answer.second) : std::nullopt;
}

void ClientPlatformQueries::downloadAccountPicture(const QString& file) {
  if (std::optional<apifunctions> client = current()) client->download_account_picture(file);
}
