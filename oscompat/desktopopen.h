#pragma once
// Stands in for the shell's "open" of documents, folders and URLs (ShellExecute and the
// desktop services): hands the target to the freedesktop opener, found by absolute path.
#include <string>
#include <vector>

namespace oscompat {

// Opens a file, folder or URL with the user's default program, detached. Every request is
// recorded first (see below, and the test journal of testjournal.h, which also keeps it from
// being opened). False when no opener program exists or it can't be started.
bool desktop_open(const std::string& target);

// The requests made so far, oldest first (tests read them).
std::vector<std::string> desktop_open_requests();
void clear_desktop_open_requests();

// With spawning off, requests are only recorded (tests turn it off so nothing is launched).
void set_desktop_open_spawning(bool on);

// The opener programs tried in turn (absolute paths): xdg-open where Debian installs it. Tests
// name others, or none, as on a machine without xdg-utils.
std::vector<std::string> default_desktop_openers();
void set_desktop_openers(const std::vector<std::string>& paths);

}  // namespace oscompat
