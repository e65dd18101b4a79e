#pragma once
// Transfers run on the calling thread end at their next progress step (about a second at most)
// once `*flag` is true, and fail as a cut connection does (no interruption is thrown); null
// lifts it. For the threads the quit must
// end within a bound: the start-up's, the windows' jobs and their logins.
#include <atomic>

namespace transferstop {
void set_thread_stop_flag(const std::atomic<bool>* flag);
}  // namespace transferstop
