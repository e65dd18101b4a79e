#pragma once
// The platform client's answers to what the lower libraries ask (fs/platformqueries.h): each
// call on a fresh copy of the client that `current` hands out, so they may run on any thread.
// When it hands out none there is no platform to ask: the answers are those of no service.
#include <functional>
#include <optional>

#include "api/apifunctions.h"
#include "fs/platformqueries.h"

class ClientPlatformQueries final : public PlatformQueries {
 public:
  explicit ClientPlatformQueries(std::function<std::optional<apifunctions>()> current) : current(std::move(current)) {}

  genericcontainer<std::string> folderFields(std::int64_t folder_id, int depth,
                                             const std::list<std::string>& fields) override;
  std::unique_ptr<FolderInfoCustom> folderInfos(std::uint64_t folder_id, int depth) override;
  parent_answer fileParentId(std::uint64_t file_id) override;
  parent_answer folderParentId(std::uint64_t folder_id) override;
  std::optional<quotainfo> quota(std::optional<std::uint64_t> folder_id) override;
  void downloadAccountPicture(const QString& file) override;

 private:
  std::function<std::optional<apifunctions>()> current;
};
