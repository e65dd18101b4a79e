#pragma once
// The program's own answers to "--help" and "--version": printed before anything starts (no
// log, no lock, no window), so they work beside a running instance and without a display.
#include <optional>
#include <string>

// What the program takes on its command line: the task words, the procedures, the settings
// words, the options, and how to try it without an account.
std::string command_line_help_text();
// One line: the program's name and its version.
std::string version_text();

// With "--help" (or "-h") or "--version" as the first argument: prints the text on the
// standard output and answers the exit code, 0. Otherwise nothing.
std::optional<int> answer_help_or_version(int argc, char** argv);
