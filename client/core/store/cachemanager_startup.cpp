#include <sys/stat.h>

#include "store/cachemanager.h"

namespace {
bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

// Creates the files that are missing, under all three locks in their order.
void cachemanager::initialise() {
  QMutexLocker f(&folderscache_lock_);
  QMutexLocker s(&statescache_lock_);
  QMutexLocker c(&config_lock_);
  if (!file_exists(folderscache_path_)) cachedb::create_folderscache_db(folderscache_path_);
  if (!file_exists(statescache_path_)) cachedb::create_statescache_db(statescache_path_);
  if (!file_exists(config_path_)) cachedb::create_config_db(config_path_);
}
