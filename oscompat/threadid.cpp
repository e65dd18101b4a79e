#include "oscompat/threadid.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace oscompat {

// Not cached per thread: a forked child's thread must see its own id.
std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace oscompat
