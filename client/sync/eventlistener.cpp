#include "eventlistener.h"

#include <mutex>

EventListenerThread::EventListenerThread(QObject* parent) : QThread(parent) {}

void EventListenerThread::setCursor(qint64 value) {
  std::unique_lock<std::mutex> g(mutex);
  cursor_ = value;
}

qint64 EventListenerThread::cursor() const {
  std::unique_lock<std::mutex> g(mutex);
  return cursor_;
}

std::pair<int, std::string> EventListenerThread::lastResult() const {
  std::unique_lock<std::mutex> g(mutex);
  return {status, message};
}

void EventListenerThread::run() {
  std::unique_lock<std::mutex> g(mutex);
  events.clear();
  // The long poll of the feed is not part of the engine yet: a run ends without a request.
}

EventListener::EventListener(QObject* parent) : QObject(parent) {}
