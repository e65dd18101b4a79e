#pragma once
// The process-wide modes the start-up decides. Each is false at start and, once set, stays
// set for the rest of the process.
namespace modes {

// The process runs as the service (set by the program entry).
bool service_mode();
void set_service_mode();
// The program started without a usable configuration (set by the application main).
bool disconnect_mode();
void set_disconnect_mode();
// Super-user mode (the word "sudo" on the command line).
bool sudo_mode();
void set_sudo_mode();

}  // namespace modes
