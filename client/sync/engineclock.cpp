/*
 * Wall and monotonic time are read through one switch: off, they come from the system; on, from
 * two stored counters that move together. Timer lengths are scaled apart from that switch, so
 * frozen clocks don't stop a timer armed here. The state is atomic because the engine's threads
 * share it.
 */
#include "engineclock.h"

#include <QDateTime>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <limits>
#include <utility>

namespace engineclock {
namespace {
std::atomic<bool> manual{false};
std::atomic<qint64> manual_epoch_ms{0};
std::atomic<qint64> manual_steady_ns{0};
std::atomic<int> timer_divisor{1};
std::atomic<int> timer_stretch{1};
}  // namespace

qint64 epoch_ms() {
  if (manual.load()) return manual_epoch_ms.load();
  return QDateTime::currentMSecsSinceEpoch();
}

qint64 steady_ns() {
  if (manual.load()) return manual_steady_ns.load();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int interval(int ms) {
  if (ms <= 0) return ms;
  const int s = timer_stretch.load();
  // Multiplied in 64 bits and capped at the largest int before the divisor applies: 5000 ms with
  // stretch 3 and divisor 100 becomes 15000, then 150.
  if (s > 1) ms = static_cast<int>(qMin<qint64>(qint64(ms) * s, std::numeric_limits<int>::max()));
  const int d = timer_divisor.load();
  if (d <= 1) return ms;
  return qMax(1, ms / d);
}

void after(int ms, const QObject* context, std::function<void()> fn) {
  QTimer::singleShot(interval(ms), Qt::PreciseTimer, context, std::move(fn));
}

namespace testing {

void use_manual_clock(qint64 epoch) {
  manual_epoch_ms.store(epoch);
  manual_steady_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
  // Switched on last, so a reader that sees the manual clock finds both counters filled.
  manual.store(true);
}

void advance(qint64 ms) {
  manual_epoch_ms.fetch_add(ms);
  manual_steady_ns.fetch_add(ms * 1000000);
}

void use_real_clock() {
  manual.store(false);
  timer_divisor.store(1);
  timer_stretch.store(1);
}

void set_timer_divisor(int divisor) { timer_divisor.store(divisor < 1 ? 1 : divisor); }

void set_timer_stretch(int factor) { timer_stretch.store(factor < 1 ? 1 : factor); }

}  // namespace testing
}  // namespace engineclock
