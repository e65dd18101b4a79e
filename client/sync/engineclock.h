#pragma once
// The engine's clocks and timer lengths. Production reads the system clocks and uses every
// interval as given; tests freeze the clocks and move them by hand, and shorten the timers,
// so that minute-long windows can be checked at once.
#include <QtGlobal>

#include <functional>

class QObject;

namespace engineclock {

// Milliseconds since the Unix epoch (wall clock).
qint64 epoch_ms();
// Nanoseconds of a monotonic clock.
qint64 steady_ns();
// A timer length of `ms` milliseconds as the engine arms it (at least 1 ms when shortened).
int interval(int ms);
// Runs `fn` on `context`'s thread once `interval(ms)` has passed, never earlier: a precise
// timer (Qt's default for waits of 2 s and more may fire up to 5 % early).
void after(int ms, const QObject* context, std::function<void()> fn);

namespace testing {
// Freezes both clocks; only advance() moves them afterwards.
void use_manual_clock(qint64 epoch_ms);
void advance(qint64 ms);
// Back to the system clocks and full-length timers.
void use_real_clock();
// Timers run `divisor` times faster (1: as given).
void set_timer_divisor(int divisor);
// Timers run `factor` times slower (1: as given), for builds that run the engine that much slower.
void set_timer_stretch(int factor);
}  // namespace testing

}  // namespace engineclock
