#include "requestworkers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "oscompat/threadid.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"

namespace {

// A worker with nothing to do for this long ends.
constexpr auto kIdleEnd = std::chrono::seconds(10);

}  // namespace

struct RequestWorkers::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  std::set<std::uint32_t> busy;  // threads running a job
  int threads = 0;
  int idle = 0;
  int max_threads = 1;
  bool stopped = false;
};

namespace {

void work(const std::shared_ptr<RequestWorkers::State>& s);

}  // namespace

RequestWorkers::RequestWorkers(int max_threads) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads < 1 ? 1 : max_threads;
}

RequestWorkers::~RequestWorkers() { stop(0); }

bool RequestWorkers::post(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopped) return false;
  state_->jobs.push_back(std::move(job));
  if (state_->idle == 0 && state_->threads < state_->max_threads) {
    ++state_->threads;
    lock.unlock();
    // Detached: the state lives as long as the last thread that uses it.
    std::thread([s = state_] { work(s); }).detach();
    return true;
  }
  state_->changed.notify_one();
  return true;
}

bool RequestWorkers::stop(int wait_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopped = true;
  state_->jobs.clear();
  // A platform call in flight ends at its next progress report.
  for (const std::uint32_t thread : state_->busy) thread_interrupts::instance()->request(thread, "fin du serveur local");
  state_->changed.notify_all();
  const auto done = [this] { return state_->threads == 0; };
  if (wait_ms < 0) {
    state_->changed.wait(lock, done);
    return true;
  }
  return state_->changed.wait_for(lock, std::chrono::milliseconds(wait_ms), done);
}

namespace {

void work(const std::shared_ptr<RequestWorkers::State>& s) {
  const std::uint32_t self = oscompat::current_thread_id();
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    ++s->idle;
    const bool woken = s->changed.wait_for(lock, kIdleEnd, [&] { return s->stopped || !s->jobs.empty(); });
    --s->idle;
    if (!woken || s->stopped) break;
    std::function<void()> job = std::move(s->jobs.front());
    s->jobs.pop_front();
    s->busy.insert(self);
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log_error(QStringLiteral("[SVR] Erreur lors du traitement d'une requete : %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
      log_error(QStringLiteral("[SVR] Erreur lors du traitement d'une requete"));
    }
    // An interruption asked for while the job had no platform call must not hit a later one.
    if (thread_interrupts::instance()->pending()) {
      try {
        thread_interrupts::instance()->check();
      } catch (...) {
      }
    }
    job = nullptr;
    lock.lock();
    s->busy.erase(self);
  }
  --s->threads;
  s->changed.notify_all();
}

}  // namespace
