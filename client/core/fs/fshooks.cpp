#include "fs/fshooks.h"

#include "runtime/hookslot.h"

namespace hooks {
namespace {

template <class Fn>
using Slot = hook_slot<Fn>;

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

}  // namespace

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

}  // namespace hooks
