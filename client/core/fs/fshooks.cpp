#include "fs/fshooks.h"

#include <mutex>

namespace hooks {
namespace {

template <class Fn>
struct Slot {
  std::mutex lock;
  Fn fn;
  void set(Fn f) {
    std::lock_guard<std::mutex> g(lock);
    fn = std::move(f);
  }
  Fn get() {
    std::lock_guard<std::mutex> g(lock);
    return fn;
  }
};

Slot<serverconfig::Rights>& rights_slot() {
  static Slot<serverconfig::Rights> s;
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
Slot<lockregistry::GetLockState>& lock_slot() {
  static Slot<lockregistry::GetLockState> s;
  return s;
}

}  // namespace

void serverconfig::install_rights(Rights fn) { rights_slot().set(std::move(fn)); }
std::optional<bool> serverconfig::rights() {
  auto fn = rights_slot().get();
  return fn ? fn() : std::nullopt;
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

void lockregistry::install_get_lock_state(GetLockState fn) { lock_slot().set(std::move(fn)); }
int lockregistry::get_lock_state(const std::string& path) {
  auto fn = lock_slot().get();
  return fn ? fn(path) : 1;
}

}  // namespace hooks
