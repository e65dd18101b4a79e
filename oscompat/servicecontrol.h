#pragma once
// Stands in for the service manager's dispatcher, control handler and status reports. The
// stand-in manager listens on a Unix socket (in the run-time folder) whose path the variable
// QUELT_SERVICE_CONTROL names; without it, or when nothing listens there, the dispatcher fails
// at once, as a program started outside the service manager does.
//
// The channel carries lines: the service sends "service <name>" once connected and
// "status <state> <check point> <wait hint> <controls accepted> <exit code>" for each report;
// the manager sends "control <code>". Codes and states keep the Windows service values.
#include <cstdint>
#include <string>

namespace oscompat::service {

inline constexpr const char* kControlChannelVariable = "QUELT_SERVICE_CONTROL";

// Current states.
enum state : std::uint32_t {
  stopped = 1,
  start_pending = 2,
  stop_pending = 3,
  running = 4,
  continue_pending = 5,
  pause_pending = 6,
  paused = 7,
};
// Controls.
enum control : std::uint32_t { control_stop = 1, control_pause = 2, control_continue = 3, control_interrogate = 4, control_shutdown = 5 };
// Controls accepted (bits).
enum accept : std::uint32_t { accept_stop = 1, accept_pause_continue = 2, accept_shutdown = 4 };
inline constexpr std::uint32_t win32_own_process = 0x10;

struct status {
  std::uint32_t service_type = win32_own_process;
  std::uint32_t current_state = start_pending;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
};

using service_main_fn = void (*)(int argc, char** argv);
using handler_fn = void (*)(std::uint32_t control);
// Null when no handler was registered.
using status_handle = void*;

// Connects to the manager and runs the service: `service_main` on a thread of its own, the
// controls on the calling thread (through the registered handler; those that come before it is
// registered wait for it), until the service reports stopped; then waits for the service thread. False at once without a manager. A manager that
// goes away counts as a shutdown control.
bool start_dispatcher(const std::string& name, service_main_fn service_main);
// The handler for the service the dispatcher runs; null for another name or outside it.
status_handle register_handler(const std::string& name, handler_fn handler);
// Sends the report; false when the channel is gone.
bool set_status(status_handle handle, const status& report);

}  // namespace oscompat::service
