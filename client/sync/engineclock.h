#pragma once
// The engine's clocks and timer lengths. Production reads the system clocks and uses every
// interval as given; tests freeze the clocks and move them by hand, and shorten the timers,
// so that minute-long windows can be checked at once.
#include <QtGlobal>

namespace engineclock {

// Milliseconds since the Unix epoch (wall clock).
qint64 epoch_ms();
// Nanoseconds of a monotonic clock.
qint64 steady_ns();
// A timer length of `ms` milliseconds as the engine arms it (at least 1 ms when shortened).
int interval(int ms);

namespace testing {
// Freezes both clocks; only advance() moves them afterwards.
void use_manual_clock(qint64 epoch_ms);
void advance(qint64 ms);
// Back to the system clocks and full-length timers.
void use_real_clock();
// Timers run `divisor` times faster (1: as given).
void set_timer_divisor(int divisor);
}  // namespace testing

}  // namespace engineclock
