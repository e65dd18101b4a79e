#pragma once
// Stands in for the service manager's query whether a service is installed: the stand-in
// service manager keeps the names of the installed services in a file of the run-time folder,
// one name a line (names compare without ASCII case, as service names do).
#include <string>

namespace oscompat {

// The file of installed services; empty when the run-time folder is not usable.
std::string installed_services_file();

enum class service_query { installed, not_installed, unknown };
// No file: not installed. A file that cannot be read, or no run-time folder: unknown.
service_query query_service(const std::string& name);

}  // namespace oscompat
