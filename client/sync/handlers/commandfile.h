#pragma once
// The command files that bring the program up again after a restart ("reboot.cmd",
// "reboot_service.cmd", "fullreload.cmd", "fullreload_service.cmd"). The program never writes
// them; it starts them from its own folder by absolute path with /bin/sh, detached and without
// arguments, and never through the desktop's opener. The file finds the process id of the
// instance that started it in QUELT_PREVIOUS_PID, so that it can wait for its end.
#include <string>

namespace commandfile {

// The folder the command files are taken from (the program's folder, ending with "/").
std::string folder();
// Starts the named command file; false (with a line) when it is missing or cannot start.
bool run(const std::string& name);

namespace testing {
// Takes the command files from another folder (empty: the program's folder again).
void set_folder(const std::string& dir);
}  // namespace testing

}  // namespace commandfile
