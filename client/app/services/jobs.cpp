#include "services/jobs.h"

#include <atomic>

#include "api/transferstop.h"

namespace appjobs {
namespace {

// Set once at the quit: the jobs' platform requests end on it.
std::atomic<bool> g_draining{false};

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

}  // namespace detail

int running() { return pool()->activeThreadCount(); }

bool drain(int ms) {
  g_draining = true;
  pool()->clear();  // jobs not started yet never start
  return pool()->waitForDone(ms);
}

}  // namespace appjobs
