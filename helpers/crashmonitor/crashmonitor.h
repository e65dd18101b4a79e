#pragma once
// The crash monitor: started by the program's crash watcher with a dump path template and the
// program's id, it waits on the crash mutex for the program's whole life; when the program's
// crash handler has published the crash record and released the mutex, it writes the dump of
// the crashed program from outside. An ordinary end of the program (the mutex abandoned, no
// crash recorded) ends it with -1.
#include <cstdint>
#include <string>

#include "oscompat/processes.h"

namespace crashmonitor {

// What the program is looked up by when no id is given.
inline constexpr const char* kProgramName = "QueltDadaz";
inline constexpr const char* kVersion = "2.1.12.0";

// The id's text converted as the platform's 32-bit string-to-unsigned-long does: leading
// blanks and a sign accepted, trailing characters ignored, a minus wrapping in 32 bits.
struct id_conversion {
  bool ok = false;
  std::uint32_t value = 0;
  const char* error = "";  // "invalid stoul argument" or "stoul argument out of range"
};
id_conversion convert_process_id(const std::string& text);

// The process of the id on the command line, or none (with the log lines that say why).
oscompat::process_handle open_process_by_id(const std::string& id_text);
// The first process of the user whose executable is `name` (ASCII capitals aside), or none.
oscompat::process_handle open_process_by_name(const std::string& name);
// Waits for the program's end or crash; 0 when a dump was asked for, -1 otherwise.
int watch_for_crash(const std::string& dump_template, oscompat::process_handle process);
// One log line about the process's exit code.
void log_exit_code(const oscompat::process_handle& process);
// The text of an exit code's log line.
std::string exit_code_text(std::uint32_t code);

// The program: configures the log and the crash filter, then dispatches on the arguments.
int run(int argc, char** argv);

}  // namespace crashmonitor
