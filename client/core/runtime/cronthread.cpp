/*
 * Runs stored jobs on one background thread that looks for due work about every 200 ms. start()
 * must come before add_task(), which otherwise discards the job. The list is kept in due order
 * under the scheduler's mutex, and run() works from the front to the first job not yet due. Jobs
 * run with that mutex held, so add_task() and stop() wait for them, and a job must call neither on
 * its own scheduler.
 */
#include "runtime/cronthread.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <limits>

namespace {

cronthread* g_instance = nullptr;

boost::posix_time::ptime now() { return boost::posix_time::microsec_clock::local_time(); }

// The order of due times: the special values by their underlying counts, so negative
// infinity comes first and not-a-date-time and positive infinity last.
std::int64_t due_key(const boost::posix_time::ptime& t) {
  if (t.is_neg_infinity()) return std::numeric_limits<std::int64_t>::min();
  if (t.is_pos_infinity()) return std::numeric_limits<std::int64_t>::max();
  // A job still without a due time gets a key above that of every ordinary time, so it is never
  // due.
  if (t.is_not_a_date_time()) return std::numeric_limits<std::int64_t>::max() - 1;
  static const boost::posix_time::ptime origin(boost::gregorian::date(1400, 1, 1));
  return (t - origin).total_microseconds();
}

}  // namespace

crontask::crontask(std::optional<std::uint64_t> interval_us, std::int32_t remaining_runs)
    : remaining_runs_(remaining_runs),
      interval_(interval_us ? std::make_unique<std::uint64_t>(*interval_us) : nullptr),
      next_due_(boost::posix_time::not_a_date_time) {}

crontask::~crontask() = default;

cronthread::~cronthread() {
  // Reached with a live thread only when stop() was not called; the detached thread then goes on
  // with its own share of the scheduler.
  if (thread_.joinable()) thread_.detach();
}

cronthread* cronthread::instance() {
  if (!g_instance) g_instance = new cronthread;
  return g_instance;
}

void cronthread::destroy_instance() {
  delete g_instance;
  g_instance = nullptr;
}

bool cronthread::start() {
  // stop() leaves scheduler_ set, so a stopped object cannot be started again; a fresh one comes
  // from destroy_instance() and instance().
  if (scheduler_) return false;
  auto s = std::make_shared<scheduler>();
  thread_ = boost::thread([s] { run(s); });  // boost::thread_resource_error when it can't be made
  // Set only after the thread exists, so when its creation throws, start() can be tried again.
  scheduler_ = s;
  return true;
}

void cronthread::stop() {
  if (!scheduler_) return;
  {
    std::lock_guard<std::mutex> lk(scheduler_->mutex);
    scheduler_->stopping = true;
  }
  scheduler_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void cronthread::sort_tasks(std::list<std::unique_ptr<crontask>>& tasks) {
  // list::sort is stable.
  tasks.sort([](const std::unique_ptr<crontask>& a, const std::unique_ptr<crontask>& b) {
    return due_key(a->next_due_) < due_key(b->next_due_);
  });
}

void cronthread::add_task(std::unique_ptr<crontask> task) {
  if (!scheduler_ || !task) return;  // an unstored job is destroyed here
  std::lock_guard<std::mutex> lk(scheduler_->mutex);
  crontask& t = *task;
  scheduler_->tasks.push_back(std::move(task));
  // The first run comes one interval after adding, not at once: 5000000 means five seconds from
  // now.
  if (t.interval_) {
    t.next_due_ = now() + boost::posix_time::microseconds(static_cast<std::int64_t>(*t.interval_));
  }
  sort_tasks(scheduler_->tasks);
}

void cronthread::run(std::shared_ptr<scheduler> s) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(s->mutex);
      if (s->stopping) return;
      bool resort = false;
      for (auto it = s->tasks.begin(); it != s->tasks.end();) {
        crontask& t = **it;
        if (due_key(now()) < due_key(t.next_due_)) break;  // sorted: nothing later is due
        try {
          t.run();
        } catch (...) {
          // A failing job is rescheduled like any other.
        }
        // Zero means no limit. A count of 3 goes to 2, 1, 0 and the job is erased after its third
        // run, failed runs included.
        if (t.remaining_runs_ != 0 && --t.remaining_runs_ == 0) {
          it = s->tasks.erase(it);
          continue;
        }
        // Counted from the end of the run, so a slow job moves its later runs back instead of
        // piling them up. A due job without an interval keeps its time and runs again on the next
        // pass. Sorting waits until the walk is over, so the order does not change under the
        // iterator.
        if (t.interval_) {
          t.next_due_ = now() + boost::posix_time::microseconds(static_cast<std::int64_t>(*t.interval_));
          resort = true;
        }
        ++it;
      }
      if (resort) sort_tasks(s->tasks);
      // Monotonic; only stop() ends the pause early.
      s->wake.wait_for(lk, std::chrono::milliseconds(200), [&] { return s->stopping; });
    }
  }
}
