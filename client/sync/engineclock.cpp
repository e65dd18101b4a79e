#include "engineclock.h"

#include <QDateTime>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <utility>

namespace engineclock {
namespace {
std::atomic<bool> manual{false};
std::atomic<qint64> manual_epoch_ms{0};
std::atomic<qint64> manual_steady_ns{0};
std::atomic<int> timer_divisor{1};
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
  const int d = timer_divisor.load();
  if (d <= 1 || ms <= 0) return ms;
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
  manual.store(true);
}

void advance(qint64 ms) {
  manual_epoch_ms.fetch_add(ms);
  manual_steady_ns.fetch_add(ms * 1000000);
}

void use_real_clock() {
  manual.store(false);
  timer_divisor.store(1);
}

void set_timer_divisor(int divisor) { timer_divisor.store(divisor < 1 ? 1 : divisor); }

}  // namespace testing
}  // namespace engineclock
