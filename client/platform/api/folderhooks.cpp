/*
 * Connects the file layer's hooks to the platform client: install fills four hooks with lambdas,
 * and each lambda asks the captured source for a client, forwards the call and adapts the answer.
 * The source is captured by value, so it lives as long as the hooks hold the lambdas. remove
 * empties the same four hooks.
 */
#include "api/folderhooks.h"

#include "fs/fshooks.h"

namespace folder_hooks {

namespace {

// The parent id is filled in only for an ok answer; otherwise the code alone tells what happened.
hooks::apifunctions::parent_answer parent_answer_of(const std::pair<std::int64_t, ApiResponse>& answer) {
  hooks::apifunctions::parent_answer out;
  out.code = static_cast<int>(answer.second);
  if (answer.second == ApiResponse::ok) out.parent_id = static_cast<std::uint64_t>(answer.first);
  return out;
}

}  // namespace

void install(std::function<apifunctions()> current) {
  hooks::apifunctions::install_get_folder_fields(
      [current](genericcontainer<std::string>& out, std::int64_t folder_id, int depth,
                const std::list<std::string>& fields) {
        apifunctions client = current();
        out = client.get_folder_fields(folder_id, depth, fields);
      });
  hooks::apifunctions::install_get_folder_infos([current](std::uint64_t folder_id, int depth) {
    apifunctions client = current();
    // The unsigned id becomes signed again here: 18446744073709551614 is -2. Only the tree goes
    // on, not the pair's second half.
    return client.get_folder_infos(static_cast<std::int64_t>(folder_id), depth, ListStructure).first;
  });
  hooks::apifunctions::install_get_file_parent_id([current](std::uint64_t file_id) {
    apifunctions client = current();
    return parent_answer_of(client.get_file_parent_id(static_cast<std::int64_t>(file_id)));
  });
  hooks::apifunctions::install_get_folder_parent_id([current](std::uint64_t folder_id) {
    apifunctions client = current();
    return parent_answer_of(client.get_folder_parent_id(static_cast<std::int64_t>(folder_id)));
  });
}

void remove() {
  hooks::apifunctions::install_get_folder_fields(nullptr);
  hooks::apifunctions::install_get_folder_infos(nullptr);
  hooks::apifunctions::install_get_file_parent_id(nullptr);
  hooks::apifunctions::install_get_folder_parent_id(nullptr);
}

}  // namespace folder_hooks
