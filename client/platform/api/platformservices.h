#pragma once
// What the platform client asks of the program's start-up, which lives in a higher library
// and installs it when the program starts. Tests install their own. An empty hook reads as
// false.
#include <functional>

namespace platform_services {

// True when the program runs as a service.
void set_service_mode_source(std::function<bool()> source);
bool service_mode();

}  // namespace platform_services
