#pragma once
// The service side of the program entry: runs the service dispatcher, whose start operation
// runs the application main on a thread of its own. Without a service manager to answer it
// (the stand-in's control channel), it fails at once, as a service started outside the
// service manager does: no window, no log.

class gui_services;

// True when the service ran and stopped; false when no service manager took the process.
bool run_service_dispatcher(gui_services& gui, int* argc, char** argv);
