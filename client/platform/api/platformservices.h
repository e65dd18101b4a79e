#pragma once
// Services the platform client asks of parts of the program that are built elsewhere: the
// start-up's service-mode flag (a higher library installs it when the program starts) and
// the user name of the current configuration (until the configuration holder provides it).
// Tests install their own. An empty hook reads as false / empty.
#include <functional>
#include <string>

namespace platform_services {

// True when the program runs as a service.
void set_service_mode_source(std::function<bool()> source);
bool service_mode();

// The platform login of the configured account, sent in the account header.
void set_username_source(std::function<std::string()> source);
std::string current_username();

}  // namespace platform_services
