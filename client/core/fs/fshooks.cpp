#include "fs/fshooks.h"

#include "runtime/hookslot.h"

namespace hooks {
namespace {

template <class Fn>
using Slot = hook_slot<Fn>;

Slot<serverconfig::Rights>& rights_slot() {
  static Slot<serverconfig::Rights> s;
  return s;
}
Slot<serverconfig::ForcedDepth>& forced_depth_slot() {
  static Slot<serverconfig::ForcedDepth> s;
  return s;
}
Slot<apifunctions::GetFolderFields>& fields_slot() {
  static Slot<apifunctions::GetFolderFields> s;
  return s;
}
Slot<apifunctions::DownloadAccountPicture>& picture_slot() {
  static Slot<apifunctions::DownloadAccountPicture> s;
  return s;
}
Slot<apifunctions::GetQuota>& quota_slot() {
  static Slot<apifunctions::GetQuota> s;
  return s;
}
Slot<apifunctions::GetFolderInfos>& folder_infos_slot() {
  static Slot<apifunctions::GetFolderInfos> s;
  return s;
}
Slot<apifunctions::GetParentId>& file_parent_slot() {
  static Slot<apifunctions::GetParentId> s;
  return s;
}
Slot<apifunctions::GetParentId>& folder_parent_slot() {
  static Slot<apifunctions::GetParentId> s;
  return s;
}
Slot<lockregistry::GetLockState>& lock_slot() {
  static Slot<lockregistry::GetLockState> s;
  return s;
}
Slot<lockregistry::ToggleHandle>& toggle_slot() {
  static Slot<lockregistry::ToggleHandle> s;
  return s;
}
Slot<lockregistry::RemoveLock>& remove_lock_slot() {
  static Slot<lockregistry::RemoveLock> s;
  return s;
}

}  // namespace

void serverconfig::install_rights(Rights fn) { rights_slot().set(std::move(fn)); }
std::optional<bool> serverconfig::rights() {
  auto fn = rights_slot().get();
  return fn ? fn() : std::nullopt;
}

void serverconfig::install_forced_depth(ForcedDepth fn) { forced_depth_slot().set(std::move(fn)); }
int serverconfig::forced_depth() {
  auto fn = forced_depth_slot().get();
  return fn ? fn() : -1;
}

void apifunctions::install_get_folder_fields(GetFolderFields fn) { fields_slot().set(std::move(fn)); }
void apifunctions::get_folder_fields(genericcontainer<std::string>& out, std::int64_t folder_id,
                                     int depth, const std::list<std::string>& fields) {
  auto fn = fields_slot().get();
  if (fn) fn(out, folder_id, depth, fields);
}

void apifunctions::install_download_account_picture(DownloadAccountPicture fn) {
  picture_slot().set(std::move(fn));
}
void apifunctions::download_account_picture(const QString& file) {
  auto fn = picture_slot().get();
  if (fn) fn(file);
}

void apifunctions::install_get_quota(GetQuota fn) { quota_slot().set(std::move(fn)); }
void apifunctions::install_get_folder_infos(GetFolderInfos fn) { folder_infos_slot().set(std::move(fn)); }
void apifunctions::install_get_file_parent_id(GetParentId fn) { file_parent_slot().set(std::move(fn)); }
void apifunctions::install_get_folder_parent_id(GetParentId fn) { folder_parent_slot().set(std::move(fn)); }

std::optional<apifunctions::quotas> apifunctions::get_quota(std::optional<std::uint64_t> folder_id) {
  auto fn = quota_slot().get();
  return fn ? fn(folder_id) : std::nullopt;
}
std::unique_ptr<FolderInfoCustom> apifunctions::get_folder_infos(std::uint64_t folder_id, int depth) {
  auto fn = folder_infos_slot().get();
  return fn ? fn(folder_id, depth) : nullptr;
}
apifunctions::parent_answer apifunctions::get_file_parent_id(std::uint64_t file_id) {
  auto fn = file_parent_slot().get();
  return fn ? fn(file_id) : parent_answer{};
}
apifunctions::parent_answer apifunctions::get_folder_parent_id(std::uint64_t folder_id) {
  auto fn = folder_parent_slot().get();
  return fn ? fn(folder_id) : parent_answer{};
}

void lockregistry::install_get_lock_state(GetLockState fn) { lock_slot().set(std::move(fn)); }
int lockregistry::get_lock_state(const std::string& path) {
  auto fn = lock_slot().get();
  return fn ? fn(path) : 1;
}

void lockregistry::install_toggle_handle(ToggleHandle fn) { toggle_slot().set(std::move(fn)); }
void lockregistry::install_remove_lock(RemoveLock fn) { remove_lock_slot().set(std::move(fn)); }
void lockregistry::toggle_handle(const std::string& path, bool close) {
  if (auto fn = toggle_slot().get()) fn(path, close);
}
bool lockregistry::remove_lock(const std::string& path) {
  auto fn = remove_lock_slot().get();
  return fn ? fn(path) : true;
}

}  // namespace hooks
