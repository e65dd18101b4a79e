#pragma once
// Services of the platform client that the file layer calls. That library sits above this one
// and installs the hooks when it starts; tests install their own.
// A hook is copied under a lock and called outside it, so it may be replaced while in use.
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "fs/fileinfo.h"
#include "runtime/genericcontainer.h"

namespace hooks {

struct apifunctions {
  // Asks the platform, through a copy of the current client, for the listed fields of a folder
  // (GET "/api/folder/<id>?depth=<depth>&_query=..."); the answer kind goes to "return_value",
  // each field present to its own key ("can_write", "can_delete" as bools).
  using GetFolderFields = std::function<void(genericcontainer<std::string>& out,
                                             std::int64_t folder_id, int depth,
                                             const std::list<std::string>& fields)>;
  static void install_get_folder_fields(GetFolderFields fn);
  // Not installed: `out` is left as it is.
  static void get_folder_fields(genericcontainer<std::string>& out, std::int64_t folder_id,
                                int depth, const std::list<std::string>& fields);

  // Downloads the account's picture into `file` through a copy of the current client
  // (GET "/api/account/picture"; the file is written only for a checked 200 answer). The
  // outcome is not reported.
  using DownloadAccountPicture = std::function<void(const QString& file)>;
  static void install_download_account_picture(DownloadAccountPicture fn);
  // Not installed: nothing happens.
  static void download_account_picture(const QString& file);

  // The platform's answer to GET "/api/quotas" (with "?folder=<id>" when an id is given).
  struct quotas {
    std::uint64_t platform_used = 0;
    std::optional<std::uint64_t> platform_quota;
    std::uint64_t user_used = 0;
    std::optional<std::uint64_t> user_quota;
    std::uint64_t folder_used = 0;
    std::optional<std::uint64_t> folder_quota;
    std::optional<std::uint64_t> folder_id;
  };
  // Answer code (0 answered, 1 not found, 2 forbidden, 11 the request failed) and a value.
  struct parent_answer {
    int code = 11;
    std::optional<std::uint64_t> parent_id;
  };
  using GetQuota = std::function<std::optional<quotas>(std::optional<std::uint64_t> folder_id)>;
  // A remote folder's record (GET "/api/folder/<id>?depth=<depth>"); null when the request fails.
  using GetFolderInfos = std::function<std::unique_ptr<FolderInfoCustom>(std::uint64_t folder_id, int depth)>;
  using GetParentId = std::function<parent_answer(std::uint64_t id)>;
  static void install_get_quota(GetQuota fn);
  static void install_get_folder_infos(GetFolderInfos fn);
  static void install_get_file_parent_id(GetParentId fn);
  static void install_get_folder_parent_id(GetParentId fn);
  // Each works on its own copy of the current client. Not installed: no answer (code 11).
  static std::optional<quotas> get_quota(std::optional<std::uint64_t> folder_id);
  static std::unique_ptr<FolderInfoCustom> get_folder_infos(std::uint64_t folder_id, int depth);
  static parent_answer get_file_parent_id(std::uint64_t file_id);
  static parent_answer get_folder_parent_id(std::uint64_t folder_id);
};

}  // namespace hooks
