#pragma once
// The threads that run the local server's slow requests (those that call the platform or the
// update server, wait for the engine or open a dialog), so that the server's own thread answers
// status and menus at once. A few threads at most, started when needed and ended when idle;
// more requests wait their turn in order. Nothing waits for them without a bound: stopping
// drops the requests not begun, asks the running ones to give up their platform call, and
// waits at most the time given.
#include <cstdint>
#include <functional>
#include <memory>

class RequestWorkers {
 public:
  explicit RequestWorkers(int max_threads);
  ~RequestWorkers();  // stops without waiting
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  // Runs the job on a worker thread; false (and the job dropped) once stopped.
  bool post(std::function<void()> job);
  // Drops the jobs not begun, interrupts the platform calls of those running and waits up to
  // `wait_ms` (below 0: without bound) for them to end; true when none runs any more.
  bool stop(int wait_ms);

  struct State;  // shared with the threads, which may outlive the pool

 private:
  std::shared_ptr<State> state_;
};
