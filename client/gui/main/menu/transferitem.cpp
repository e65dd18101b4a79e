/*
 * Holds a transfer's numbers and moves the displayed progress towards the real one on a timer.
 * Setters change the state as a side effect, so their order matters: a total makes the item
 * Running, and progress set before a total ends it as Done.
 */
#include "main/menu/transferitem.h"

#include "engineclock.h"
#include "runtime/sizetexts.h"

TransferItem::TransferItem() {
  animationTimer.setInterval(engineclock::interval(kAnimationTickMs));
  // The timer is the context: its ticks end with it, and it ends with the item.
  QObject::connect(&animationTimer, &QTimer::timeout, &animationTimer, [this] { advanceAnimation(); });
}

TransferItem::~TransferItem() { animationTimer.stop(); }

void TransferItem::reset() {
  animationTimer.stop();
  _path.clear();
  _kind = Download;
  _state = Blank;
  _total = 0;
  _progress = 0;
  _displayedProgress = 0;
  animationStart = 0;
  animationStep = 0;
}

void TransferItem::setPath(const QString& path) { _path = path; }

void TransferItem::setKind(int kind) {
  _kind = kind;
  if (_state == Blank) _state = Waiting;
}

void TransferItem::setState(int state) {
  _state = state;
  if (state == Done) setProgress(_total);
}

void TransferItem::setTotal(std::uint64_t total) {
  _total = total;
  if (total != 0) _state = Running;
}

void TransferItem::setProgress(std::uint64_t progress) {
  if (progress == _progress) return;
  animationTimer.stop();
  _progress = progress;
  // With a total of 100, a call with 130 stores 100 through the inner call, whose own repeat
  // returns at once because the value is unchanged.
  if (progress >= _total) {
    _state = Done;
    // Never beyond the total; with a total of 0 this is 0.
    setProgress(_total);
  }
  // Starting from what the bar shows now keeps it from jumping when a new value arrives mid-glide.
  animationStart = _displayedProgress;
  animationStep = 0;
  animationTimer.start();
}

void TransferItem::advanceAnimation() {
  const std::uint64_t k = animationStep;
  animationStep = k + 1;
  // The weights add up to 10: from 20 to 120 the first tick shows (9 * 20 + 120) / 10 = 30 and the
  // tenth exactly 120. The step must be below 10 here, or the unsigned weight wraps.
  _displayedProgress = ((kAnimationSteps - 1 - k) * animationStart + (k + 1) * _progress) / kAnimationSteps;
  emitDataChanged();
  if (animationStep >= kAnimationSteps) animationTimer.stop();
}

QString TransferItem::progressText() const { return QString::fromStdString(format_size(_progress)); }

QString TransferItem::totalText() const { return QString::fromStdString(format_size(_total)); }
