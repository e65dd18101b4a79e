#include "transfer/filetransferthreadbase.h"

void FileTransferThreadBase::startRun() {
  std::unique_lock<std::mutex> g(loopMutex);
  ++runsAsked;
  if (alive) {
    loopWake.notify_all();
    return;
  }
  // A thread that decided to end may not have returned yet: QThread::start would ignore the
  // call while it runs.
  g.unlock();
  wait();
  g.lock();
  alive = true;
  retiring = false;
  start();
}

void FileTransferThreadBase::retire() {
  std::lock_guard<std::mutex> g(loopMutex);
  retiring = true;
  loopWake.notify_all();
}

bool FileTransferThreadBase::runInProgress() const {
  std::lock_guard<std::mutex> g(loopMutex);
  return inRun;
}

void FileTransferThreadBase::retireAndWait() {
  retire();
  wait();
}

void FileTransferThreadBase::run() {
  std::unique_lock<std::mutex> g(loopMutex);
  for (;;) {
    loopWake.wait(g, [this] { return runsAsked > 0 || retiring; });
    if (runsAsked == 0) {
      g.unlock();
      afterLastRun();
      g.lock();
      // A run asked for meanwhile still finds the thread alive.
      if (runsAsked == 0) break;
      continue;
    }
    --runsAsked;
    inRun = true;
    g.unlock();
    runTask();
    g.lock();
    inRun = false;
    g.unlock();
    emit runEnded();
    g.lock();
  }
  alive = false;
}
