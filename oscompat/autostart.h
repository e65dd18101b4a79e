#pragma once
// Stands in for the values of the current user's Run key (start with the session): one XDG
// autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop, per value, whose Exec line
// starts the program file named by the value.
#include <string>

namespace oscompat::autostart {

// The entry file of `name`; empty for a name that can't be a file name ("", ".", "..", or
// holding "/", a control character or NUL).
std::string entry_path(const std::string& name);

// Writes the entry (atomically) so that the session starts `program` with no argument.
// Refuses an empty program path or one holding a control character.
bool set(const std::string& name, const std::string& program);
// Removes the entry; true when it is gone afterwards.
bool remove(const std::string& name);
// Whether the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false, as the desktop's session settings write them).
bool contains(const std::string& name);

// The Exec value (as written in the file) that runs `program` with no argument.
std::string exec_value(const std::string& program);

}  // namespace oscompat::autostart
