#pragma once
// A service of the service manager: runs the dispatcher, registers the control handler and
// reports the service's status with its check points. A program derives its service from it
// and implements the five operations; one service object per process.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "oscompat/servicecontrol.h"

namespace fenwa::service {

class base {
 public:
  // The accepted controls, plus shutdown and pause-and-continue when asked.
  base(const std::string& name, std::uint32_t controls_accepted, bool accept_shutdown, bool accept_pause_continue);
  base(const base&) = delete;
  base& operator=(const base&) = delete;

  // Registers this object as the process's service and runs the dispatcher; returns once the
  // service has stopped. False when a service is already registered or no manager took the
  // process.
  bool run();

 protected:
  virtual void start(int argc, char** argv) { (void)argc, (void)argv; }
  virtual void stop() {}
  virtual void pause() {}
  virtual void resume() {}
  virtual void shutdown() {}

 private:
  static void service_main(int argc, char** argv);
  static void control_handler(std::uint32_t control);
  // A pending state carries the next check point; a final state carries 0.
  void report(std::uint32_t state);

  // Controls wait until the start has returned and the service reported running.
  void wait_started();

  std::string name_;
  // The service thread and the control handler's thread both report.
  std::mutex report_lock_;
  std::mutex start_lock_;
  std::condition_variable started_changed_;
  bool started_ = false;
  oscompat::service::status_handle handle_ = nullptr;
  oscompat::service::status status_;
  std::uint32_t check_point_ = 1;
};

}  // namespace fenwa::service
