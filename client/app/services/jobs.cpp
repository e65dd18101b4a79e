#include "services/jobs.h"

#include <atomic>

#include "api/transferstop.h"

namespace appjobs {
namespace {

// Set once at the quit: the jobs' platform requests end on it.
std::atomic<bool> g_draining{false};

std::mutex g_count_mutex;
int g_count = 0;

}  // namespace

QThreadPool* pool() {
  static QThreadPool* p = [] {
    auto* made = new QThreadPool;  // never destroyed: drained by the quit
    made->setMaxThreadCount(8);
    made->setExpiryTimeout(5000);
    return made;
  }();
  return p;
}

namespace detail {

job_scope::job_scope() { transferstop::set_thread_stop_flag(&g_draining); }

job_scope::~job_scope() { transferstop::set_thread_stop_flag(nullptr); }

std::mutex& start_lock() {
  static std::mutex m;
  return m;
}

void count_started() {
  std::lock_guard<std::mutex> lock(g_count_mutex);
  ++g_count;
}

void count_ended() {
  std::lock_guard<std::mutex> lock(g_count_mutex);
  --g_count;
}

}  // namespace detail

int running() {
  std::lock_guard<std::mutex> lock(g_count_mutex);
  return g_count;
}

bool drain(int ms) {
  g_draining = true;
  pool()->clear();  // jobs not started yet never start
  const bool ended = pool()->waitForDone(ms);
  // Read after the wait, through our lock: what the jobs did comes before what follows the drain.
  return running() == 0 && ended;
}

}  // namespace appjobs
