#pragma once
// The command-line maintenance procedures the application main offers before it opens its
// windows.

// Runs the procedure the arguments name; false when one ran (the program then ends with 0),
// true when the program is to go on with its normal start.
bool run_command_line_procedure(int argc, char** argv);
