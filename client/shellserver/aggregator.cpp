/*
 * Keeps one timer per key and restarts it at every trigger, so timeOut comes once the key has been
 * quiet for the whole delay; timerEnded finds the key by looking up the signal's sender.
 */
#include "aggregator.h"

#include <QTimer>

BaseAggregator::BaseAggregator(int delayMs, QObject* parent) : QObject(parent), delayMs(delayMs) {}

void BaseAggregator::trigger(int key) {
  auto found = timers.find(key);
  if (found == timers.end()) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &BaseAggregator::timerEnded);
    found = timers.emplace(key, timer).first;
  }
  found->second->stop();
  found->second->start(delayMs);
}

void BaseAggregator::timerEnded() {
  QObject* timer = sender();
  if (!timer) return;
  for (const auto& [key, candidate] : timers) {
    if (candidate == timer) {
      emit timeOut(key);
      return;
    }
  }
}
