#pragma once
// Stands in for GetCurrentThreadId: the kernel's thread id of the calling thread (gettid).
#include <cstdint>

namespace oscompat {

std::uint32_t current_thread_id();

}  // namespace oscompat
