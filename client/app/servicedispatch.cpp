#include "servicedispatch.h"

// No service manager exists yet for the program to register with.
bool run_service_dispatcher(int* /*argc*/, char** /*argv*/) { return false; }
