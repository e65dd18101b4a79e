#pragma once
// The file layer's services for tests: fixed answers. The lower code keeps a handed service for
// the process, so these live for the process too; a case that hands one of its own hands these
// back at its end.
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "fs/lockstates.h"
#include "fs/platformfeatures.h"
#include "fs/platformqueries.h"

namespace filelayer_test {

struct Features final : PlatformFeatures {
  std::optional<bool> rights_value;
  int depth = -1;
  std::optional<bool> rights() override { return rights_value; }
  int forcedDepth() override { return depth; }
};

// A registry that holds no lock.
struct NoLocks final : LockStates {
  int lockState(const std::string&) override { return 1; }
  void toggleHandle(const std::string&, bool) override {}
  bool removeLock(const std::string&) override { return true; }
};

// Hands the process's fixed features; without arguments those of no configuration received.
inline void hand_features(std::optional<bool> rights = std::nullopt, int depth = -1) {
  static Features features;
  features.rights_value = rights;
  features.depth = depth;
  platform_features::use(&features);
}

inline void hand_no_locks() {
  static NoLocks locks;
  lock_states::use(&locks);
}

// The platform's answers a case sets; one it leaves unset is that of no platform to ask.
struct Queries final : PlatformQueries {
  using Fields = std::function<void(genericcontainer<std::string>& out, std::int64_t folder_id, int depth,
                                    const std::list<std::string>& fields)>;
  using Infos = std::function<std::unique_ptr<FolderInfoCustom>(std::uint64_t folder_id, int depth)>;
  using Parent = std::function<parent_answer(std::uint64_t id)>;
  using Quota = std::function<std::optional<quotainfo>(std::optional<std::uint64_t> folder_id)>;
  using Picture = std::function<void(const QString& file)>;

  void on_folder_fields(Fields f) { fields = std::move(f); }
  void on_folder_infos(Infos f) { infos = std::move(f); }
  void on_file_parent(Parent f) { file_parent = std::move(f); }
  void on_folder_parent(Parent f) { folder_parent = std::move(f); }
  void on_quota(Quota f) { quotas = std::move(f); }
  void on_picture(Picture f) { picture = std::move(f); }
  void reset() { *this = Queries(); }

  genericcontainer<std::string> folderFields(std::int64_t folder_id, int depth,
                                             const std::list<std::string>& asked) override {
    genericcontainer<std::string> out;
    if (fields) fields(out, folder_id, depth, asked);
    return out;
  }
  std::unique_ptr<FolderInfoCustom> folderInfos(std::uint64_t folder_id, int depth) override {
    return infos ? infos(folder_id, depth) : nullptr;
  }
  parent_answer fileParentId(std::uint64_t id) override { return file_parent ? file_parent(id) : parent_answer{}; }
  parent_answer folderParentId(std::uint64_t id) override {
    return folder_parent ? folder_parent(id) : parent_answer{};
  }
  std::optional<quotainfo> quota(std::optional<std::uint64_t> folder_id) override {
    return quotas ? quotas(folder_id) : std::nullopt;
  }
  void downloadAccountPicture(const QString& file) override {
    if (picture) picture(file);
  }

 private:
  Fields fields;
  Infos infos;
  Parent file_parent, folder_parent;
  Quota quotas;
  Picture picture;
};

// The process's queries, handed; what a case sets stays until it resets them.
inline Queries& handed_queries() {
  static Queries queries;
  platform_queries::use(&queries);
  return queries;
}

}  // namespace filelayer_test
