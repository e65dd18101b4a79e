/*
 * Holds one replaceable callback behind a mutex and answers false while none is installed.
 */
#include "api/platformservices.h"

#include <mutex>

namespace platform_services {
namespace {
std::mutex mutex;
std::function<bool()> service_mode_source;
}  // namespace

void set_service_mode_source(std::function<bool()> source) {
  std::lock_guard<std::mutex> lock(mutex);
  service_mode_source = std::move(source);
}

bool service_mode() {
  std::function<bool()> f;
  {
    // Only the copy is made under the lock; the source runs after its release, so it may call into
    // this namespace without deadlock.
    std::lock_guard<std::mutex> lock(mutex);
    f = service_mode_source;
  }
  return f ? f() : false;
}

}  // namespace platform_services
