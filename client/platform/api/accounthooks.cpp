/*
 * Fills two hook slots with lambdas that each own a copy of `current`, so they can still fetch a
 * client after install has returned.
 */
#include "api/accounthooks.h"

#include "fs/fshooks.h"

namespace account_hooks {

void install(std::function<apifunctions()> current) {
  hooks::apifunctions::install_get_quota([current](std::optional<std::uint64_t> folder_id) {
    apifunctions client = current();
    // A call without a folder id asks with 0; any response but ok becomes nullopt.
    auto answer = client.get_quota(folder_id ? static_cast<std::int64_t>(*folder_id) : 0);
    return answer.first == ApiResponse::ok ? std::move(answer.second) : std::nullopt;
  });
  hooks::apifunctions::install_download_account_picture([current](const QString& file) {
    apifunctions client = current();
    client.download_account_picture(file);
  });
}

void remove() {
  hooks::apifunctions::install_get_quota(nullptr);
  hooks::apifunctions::install_download_account_picture(nullptr);
}

}  // namespace account_hooks
