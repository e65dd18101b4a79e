#pragma once
// Groups what arrives under one key within a delay: each key has its own single-shot timer,
// restarted by every trigger, and `timeOut` names the key once the timer runs out. The
// aggregator and its timers belong to the thread it lives on; only that thread triggers it.
#include <QList>
#include <QObject>

#include <map>

class QTimer;

class BaseAggregator : public QObject {
  Q_OBJECT

 public:
  explicit BaseAggregator(int delayMs, QObject* parent = nullptr);

  // Starts the key's timer with the delay, restarting it when it runs (created on first use
  // and kept for the aggregator's life).
  void trigger(int key);
  int delay() const { return delayMs; }

 signals:
  void timeOut(int key);

 private slots:
  void timerEnded();

 private:
  const int delayMs;
  std::map<int, QTimer*> timers;
};

// The values collected per key until the key's time is out.
template <class T>
class Aggregator : public BaseAggregator {
 public:
  using BaseAggregator::BaseAggregator;
  std::map<int, QList<T>> lists;
};
