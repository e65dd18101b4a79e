#pragma once
// What the file layer and the store ask the platform through the platform client above them: a
// folder's fields and record, an object's parent, the quotas and the account's picture. The
// program's composition root hands the platform client's (platform_queries::use); tests hand
// their own.
#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "fs/fileinfo.h"
#include "runtime/genericcontainer.h"

// The platform's answer to GET "/api/quotas" (with "?folder=<id>" when an id is given): the
// storage the platform, the user and a folder may use and use; an absent quota is no limit.
struct quotainfo {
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

class PlatformQueries {
 public:
  virtual ~PlatformQueries() = default;
  // The listed fields of a folder (GET "/api/folder/<id>?depth=<depth>&_query=..."): the answer
  // kind under "return_value", each field present under its own key ("can_write", "can_delete"
  // as bools).
  virtual genericcontainer<std::string> folderFields(std::int64_t folder_id, int depth,
                                                     const std::list<std::string>& fields) = 0;
  // A remote folder's record (GET "/api/folder/<id>?depth=<depth>"); null when the request fails.
  virtual std::unique_ptr<FolderInfoCustom> folderInfos(std::uint64_t folder_id, int depth) = 0;
  virtual parent_answer fileParentId(std::uint64_t file_id) = 0;
  virtual parent_answer folderParentId(std::uint64_t folder_id) = 0;
  // No value when the platform did not answer.
  virtual std::optional<quotainfo> quota(std::optional<std::uint64_t> folder_id) = 0;
  // Downloads the account's picture into `file` (GET "/api/account/picture"; the file is written
  // only for a checked 200 answer). The outcome is not reported.
  virtual void downloadAccountPicture(const QString& file) = 0;
};

namespace platform_queries {
// Handed once for the process; a missing one is refused (std::invalid_argument).
void use(PlatformQueries* queries);
// Null before it is handed.
PlatformQueries* handed();
// The handed one's answers. Before it is handed: `out` is left as it is, no record, no answer
// (code 11), no quota, and no picture is fetched.
void folder_fields(genericcontainer<std::string>& out, std::int64_t folder_id, int depth,
                   const std::list<std::string>& fields);
std::unique_ptr<FolderInfoCustom> folder_infos(std::uint64_t folder_id, int depth);
parent_answer file_parent_id(std::uint64_t file_id);
parent_answer folder_parent_id(std::uint64_t folder_id);
std::optional<quotainfo> quota(std::optional<std::uint64_t> folder_id);
void download_account_picture(const QString& file);
}  // namespace platform_queries
