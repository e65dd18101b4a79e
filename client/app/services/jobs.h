#pragma once
// Slow work the windows ask for (platform calls, helper runs, store reads) runs as a job of the
// application's own thread pool; its result comes back on the thread of the object that asked,
// through a watcher that object owns, so a window closed before the end drops the result
// unseen. The pool is the application's, not Qt's global one, so the quit can end what runs
// in it within a bound.
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, receiver,
                     [watcher, done = std::move(done)]() mutable {
                       watcher->deleteLater();
                       done(watcher->result());
                     });
    watcher->setFuture(QtConcurrent::run(pool(), [work = std::move(work)]() mutable {
      detail::job_scope scope;
      return work();
    }));
  }
}

// Jobs started and not ended yet.
int running();

// At the quit: the running jobs' platform calls end at their next progress step and jobs not
// started yet are dropped; waits at most `ms` for the pool to empty. False when jobs still ran
// then.
bool drain(int ms);

}  // namespace appjobs
