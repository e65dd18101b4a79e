#pragma once
// Symbolic links inside a task folder are never followed and never synchronised: nothing is
// read through them, nothing the platform names is written through them, and the user is told
// once per link. The task folder itself may be a link: the user chose it.
#include <string>

namespace linkguard {

// The first link on the path strictly below `root` (the path itself included), or "" when there
// is none. Components that do not exist end the walk.
std::string link_below(const std::string& root, const std::string& path);

// The user notice for that link, once per link path for the run of the program.
void tell_once(const std::string& link);

// True, after the notice, when the path goes through a link below `root`.
bool refused(const std::string& root, const std::string& path);

}  // namespace linkguard
