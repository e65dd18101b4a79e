/*
 * Tests existence with lstat and folders with stat, so a dangling link exists but is no folder.
 */
#include "pathchecks.h"

#include <sys/stat.h>

namespace helperinstaller {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace helperinstaller
