#pragma once
// Stands in for the shell's "open" of documents, folders and URLs (ShellExecute and the
// desktop services): hands the target to the freedesktop opener, found by absolute path.
#include <functional>
#include <string>
#include <vector>

namespace oscompat {

// Opens a file, folder or URL with the user's default program, detached. Every request is
// recorded first (see below, and the test journal of testjournal.h, which also keeps it from
// being opened). False when no opener program exists or it can't be started.
bool desktop_open(const std::string& target);

// Why an open failed, as the opener said it.
using open_failure = std::function<void(const std::string& error)>;
// As desktop_open, and a failure is told to `on_failure` with the opener's error: at once, on
// the caller's thread, when no opener could be started (false is answered then); later, from
// a thread of its own, when the opener ends with a failure status (with what it wrote on its
// error output). An opener that runs the browser in the foreground tells only when that ends.
bool desktop_open(const std::string& target, open_failure on_failure);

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
