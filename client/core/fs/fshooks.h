#pragma once
// Services of the platform client and of the sync engine that the file layer calls. Those
// libraries sit above this one and install the hooks when they start; tests install their own.
// A hook is copied under a lock and called outside it, so it may be replaced while in use.
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>

#include "runtime/genericcontainer.h"

namespace hooks {

struct serverconfig {
  // The `rights` feature of the platform's public configuration kept from start-up; no value
  // while no configuration has been received.
  using Rights = std::function<std::optional<bool>()>;
  static void install_rights(Rights fn);
  // Not installed: no configuration received.
  static std::optional<bool> rights();
};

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
};

struct lockregistry {
  // 1 no lock on the path, 2 locked by this account, 3 locked by another user.
  using GetLockState = std::function<int(const std::string& path)>;
  static void install_get_lock_state(GetLockState fn);
  // Not installed: 1.
  static int get_lock_state(const std::string& path);
};

}  // namespace hooks
