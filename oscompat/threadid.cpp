#include "oscompat/threadid.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace oscompat {

std::uint32_t current_thread_id() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace oscompat
