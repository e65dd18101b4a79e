/*
 * Keeps one process-wide text behind a mutex; readers get a copy made while the lock is held.
 */
#include "api/accountinfos.h"

#include <mutex>

namespace {
std::mutex version_mutex;
std::string version_text;
}  // namespace

std::string platform_version_text() {
  std::lock_guard<std::mutex> lock(version_mutex);
  return version_text;
}

void set_platform_version_text(const std::string& text) {
  std::lock_guard<std::mutex> lock(version_mutex);
  version_text = text;
}
