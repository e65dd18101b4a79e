/*
 * Stores two replaceable lookup callbacks behind one mutex and forwards each search to the one
 * installed at that moment.
 */
#include "store/storehooks.h"

#include <mutex>

namespace hooks {
namespace {

std::mutex g_lock;
foldersmanip::GetFileByName g_file_by_name;
foldersmanip::GetFolderByName g_folder_by_name;

}  // namespace

void foldersmanip::install_get_file_by_name(GetFileByName fn) {
  std::lock_guard<std::mutex> g(g_lock);
  g_file_by_name = std::move(fn);
}

void foldersmanip::install_get_folder_by_name(GetFolderByName fn) {
  std::lock_guard<std::mutex> g(g_lock);
  g_folder_by_name = std::move(fn);
}

FileInfoCustom* foldersmanip::get_file_by_name(FolderInfoCustom* folder, const std::string& name,
                                               bool recursive, bool nfc) {
  GetFileByName fn;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Copied under the lock but called after its release, so a long search holds up no install,
    // and a callback that calls back into these functions cannot deadlock on the non-recursive
    // mutex.
    fn = g_file_by_name;
  }
  return fn ? fn(folder, name, recursive, nfc) : nullptr;
}

FolderInfoCustom* foldersmanip::get_folder_by_name(FolderInfoCustom* folder,
                                                   const std::string& name, bool recursive,
                                                   bool nfc) {
  GetFolderByName fn;
  {
    std::lock_guard<std::mutex> g(g_lock);
    fn = g_folder_by_name;
  }
  // Calling an empty std::function would throw std::bad_function_call, hence the test.
  return fn ? fn(folder, name, recursive, nfc) : nullptr;
}

}  // namespace hooks
