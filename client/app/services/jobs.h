#pragma once
// Slow work the windows ask for (platform calls, helper runs, store reads) runs as a job of the
// application's own thread pool; its result comes back on the thread of the object that asked,
// through a watcher that object owns, so a window closed before the end drops the result
// unseen. The pool is the application's, not Qt's global one, so the quit can end what runs
// in it within a bound.
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace appjobs {

namespace detail {
// Marks the calling pool thread as inside a job, so that the quit can end its platform calls.
struct job_scope {
  job_scope();
  ~job_scope();
  job_scope(const job_scope&) = delete;
  job_scope& operator=(const job_scope&) = delete;
};

// Qt's pool and future order a job's start and end with locks inside libQt5Core, which the race
// checker cannot see. The job's input and result go through these locks of ours instead: the
// starter releases `start_lock` after it built the job and the job takes it before it reads
// anything, and the result waits in a box the job fills and the receiver empties under its lock.
std::mutex& start_lock();

// The count behind running(), kept under a lock of ours for the same reason: whoever sees it
// drop also sees everything the ended job did.
void count_started();
void count_ended();

template <class Result>
struct result_box {
  std::mutex mutex;
  std::optional<Result> value;
};

template <class Work, class Result>
class job final : public QRunnable {
 public:
  job(Work work, std::shared_ptr<result_box<Result>> box, QFutureInterface<void> end)
      : work_(std::move(work)), box_(std::move(box)), end_(std::move(end)) {
    count_started();
  }
  ~job() override {
    if (!ran_) count_ended();  // dropped by the quit before it started
  }

  void run() override {
    { std::lock_guard<std::mutex> started(start_lock()); }
    ran_ = true;
    {
      job_scope scope;
      Result result = (*work_)();
      std::lock_guard<std::mutex> lock(box_->mutex);
      box_->value.emplace(std::move(result));
    }
    // The job's copies go before it counts as ended.
    work_.reset();
    box_.reset();
    count_ended();
    end_.reportFinished();  // only the signal: the result is in the box
  }

 private:
  std::optional<Work> work_;
  std::shared_ptr<result_box<Result>> box_;
  QFutureInterface<void> end_;
  bool ran_ = false;
};
}  // namespace detail

// The pool every job runs in; lives until the process ends.
QThreadPool* pool();

// Starts `work` in the pool; `done(result)` runs on `receiver`'s thread once it ends, unless
// `receiver` was destroyed meanwhile. Call it on `receiver`'s thread. The work must not touch
// `receiver`: it gets copies.
template <class Work, class Done>
void run(QObject* receiver, Work work, Done done) {
  using Result = std::invoke_result_t<Work>;
  if constexpr (std::is_void_v<Result>) {
    run(receiver, [work = std::move(work)]() mutable { work(); return true; },
        [done = std::move(done)](bool) mutable { done(); });
  } else {
    auto box = std::make_shared<detail::result_box<Result>>();
    QFutureInterface<void> end;
    end.reportStarted();
    auto* watcher = new QFutureWatcher<void>(receiver);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, receiver,
                     [watcher, box, done = std::move(done)]() mutable {
                       watcher->deleteLater();
                       std::optional<Result> result;
                       {
                         std::lock_guard<std::mutex> lock(box->mutex);
                         result.swap(box->value);
                       }
                       if (result) done(std::move(*result));
                     });
    watcher->setFuture(end.future());
    auto* task = new detail::job<Work, Result>(std::move(work), std::move(box), end);
    { std::lock_guard<std::mutex> built(detail::start_lock()); }
    pool()->start(task);
  }
}

// Jobs started and not ended yet.
int running();

// At the quit: the running jobs' platform calls end at their next progress step and jobs not
// started yet are dropped; waits at most `ms` for the pool to empty. False when jobs still ran
// then.
bool drain(int ms);

}  // namespace appjobs
