#pragma once
// The periodic task thread: one background thread that wakes every 200 ms and runs each job
// whose due time has come, then schedules it one interval later.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

// Base of a periodic job. Due times are local wall-clock times.
class crontask {
 public:
  // `interval_us`: the period in microseconds; none makes a job that never becomes due.
  // `remaining_runs`: 0 runs forever; n > 0 destroys the job after its n-th run.
  crontask(std::optional<std::uint64_t> interval_us, std::int32_t remaining_runs);
  virtual ~crontask();
  crontask(const crontask&) = delete;
  crontask& operator=(const crontask&) = delete;

  virtual void run() = 0;

  // Read under the scheduler's lock from outside the thread; see cronthread::inspect.
  std::int32_t remaining_runs() const { return remaining_runs_; }
  const std::uint64_t* interval() const { return interval_.get(); }
  boost::posix_time::ptime next_due() const { return next_due_; }

 private:
  friend class cronthread;
  std::int32_t remaining_runs_;
  std::unique_ptr<std::uint64_t> interval_;
  boost::posix_time::ptime next_due_;  // not-a-date-time until the job is added
};

class cronthread {
 public:
  // The process-wide holder, created empty on first use (no lock: the start-up thread makes
  // the first call).
  static cronthread* instance();
  // Deletes the holder at shutdown; a started scheduler and its thread live on with the
  // process.
  static void destroy_instance();

  cronthread() = default;
  // A started thread is left running (see destroy_instance); stop() ends it.
  ~cronthread();
  cronthread(const cronthread&) = delete;
  cronthread& operator=(const cronthread&) = delete;

  // Creates the scheduler and starts its thread; false when already started. Raises the
  // thread library's resource error when no thread can be made.
  bool start();
  // Hands a job to the scheduler (first run one interval from now). Before start() the job
  // is not stored and is destroyed at once. Must not be called from a job's run().
  void add_task(std::unique_ptr<crontask> task);
  // Ends the thread after the job it may be running and waits for it (before the process
  // exits, so that no job runs under the exit clean-up). The jobs stay stored but never run
  // again. Nothing when not started; not from a job's run().
  void stop();

  // Runs `f` on the job list under the scheduler's lock (diagnostics and tests); false when
  // not started.
  template <class F>
  bool inspect(F&& f) const {
    if (!scheduler_) return false;
    std::lock_guard<std::mutex> lk(scheduler_->mutex);
    f(static_cast<const std::list<std::unique_ptr<crontask>>&>(scheduler_->tasks));
    return true;
  }

 private:
  struct scheduler {
    std::list<std::unique_ptr<crontask>> tasks;  // by next_due, earliest first
    std::mutex mutex;
    std::condition_variable wake;  // stop() ends the pause between two passes
    bool stopping = false;
  };
  static void run(std::shared_ptr<scheduler> s);
  static void sort_tasks(std::list<std::unique_ptr<crontask>>& tasks);

  std::shared_ptr<scheduler> scheduler_;
  boost::thread thread_;
};
