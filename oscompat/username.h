#pragma once
// Stands in for GetUserNameA: the login name of the user who runs the process, from the
// password database.
#include <string>

namespace oscompat {

// Empty when the password database has no entry for the user.
std::string user_name();

// The per-user lock of the running program: "Global\QueltDadaz" followed directly by the login
// name (at most 256 characters of it). The program holds it while it runs; the file-manager
// extensions test it.
std::string program_instance_mutex_name();

}  // namespace oscompat
