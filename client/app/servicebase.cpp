/*
 * Links the service manager's plain function callbacks to one C++ object: run() puts the object in
 * g_service, and the static service_main and control_handler load it from there. start() runs
 * between the start_pending and running reports, and controls that act are held back until after
 * both. Each status goes through report(), whose lock keeps the state and its check point together
 * when two threads report.
 */
#include "servicebase.h"

#include <atomic>

namespace fenwa::service {
namespace {

namespace sc = oscompat::service;

std::atomic<base*> g_service{nullptr};

bool is_pending(std::uint32_t state) {
  return state == sc::start_pending || state == sc::stop_pending || state == sc::pause_pending ||
         state == sc::continue_pending;
}

}  // namespace

base::base(const std::string& name, std::uint32_t controls_accepted, bool accept_shutdown, bool accept_pause_continue)
    : name_(name) {
  status_.service_type = sc::win32_own_process;
  status_.controls_accepted = controls_accepted | (accept_shutdown ? sc::accept_shutdown : 0u) |
                              (accept_pause_continue ? sc::accept_pause_continue : 0u);
  status_.current_state = sc::start_pending;
}

bool base::run() {
  base* none = nullptr;
  // Succeeds only while g_service is null, so a second run() returns false without reaching the
  // dispatcher.
  if (!g_service.compare_exchange_strong(none, this)) return false;
  return sc::start_dispatcher(name_, &base::service_main);
}

void base::service_main(int argc, char** argv) {
  base* self = g_service.load();
  {
    std::lock_guard<std::mutex> lock(self->report_lock_);
    self->handle_ = sc::register_handler(self->name_, &base::control_handler);
    // Without a handle no status can be sent, so start() is not called.
    if (!self->handle_) return;
  }
  self->report(sc::start_pending);
  self->start(argc, argv);
  self->report(sc::running);
  {
    std::lock_guard<std::mutex> lock(self->start_lock_);
    self->started_ = true;
  }
  self->started_changed_.notify_all();
}

void base::wait_started() {
  std::unique_lock<std::mutex> lock(start_lock_);
  // The flag is tested under the lock, so a control that arrives after the notification passes at
  // once and a spurious wake-up waits on.
  started_changed_.wait(lock, [this] { return started_; });
}

void base::control_handler(std::uint32_t control) {
  base* self = g_service.load();
  // A control that acts waits for the start: a stop during it would find no application to end.
  if (control == sc::control_stop || control == sc::control_pause || control == sc::control_continue ||
      control == sc::control_shutdown)
    self->wait_started();
  switch (control) {
    case sc::control_stop:
      self->report(sc::stop_pending);
      self->stop();
      // Sent only once stop() has returned, so an override must finish its work before returning.
      self->report(sc::stopped);
      break;
    case sc::control_pause:
      self->report(sc::pause_pending);
      self->pause();
      self->report(sc::paused);
      break;
    case sc::control_continue:
      self->report(sc::continue_pending);
      self->resume();
      self->report(sc::running);
      break;
    case sc::control_shutdown:
      self->shutdown();
      self->report(sc::stopped);
      break;
    default: break;  // interrogate and unknown controls change nothing
  }
}

void base::report(std::uint32_t state) {
  std::lock_guard<std::mutex> lock(report_lock_);
  status_.current_state = state;
  status_.win32_exit_code = 0;
  status_.wait_hint = 0;
  // The counter moves only on pending states: start_pending sends 1, running 0, a later
  // stop_pending 2, stopped 0.
  status_.check_point = is_pending(state) ? check_point_++ : 0;
  sc::set_status(handle_, status_);
}

}  // namespace fenwa::service
