#pragma once
// The command-line maintenance procedures the application main offers before it opens its
// windows: one-shot procedures that report through the program log and end the program, and
// settings for the rest of the run.

// Runs what argv[1] names; false when a one-shot procedure ran (the program then ends with
// 0), true when the program is to go on with its normal start.
bool run_command_line_procedure(int argc, char** argv);

// "threadsnumber N": both transfer-pool sizes of the event manager become N, kept within
// 1 to 16 (a value outside is logged); any other argument form changes nothing.
void threadsnumber_procedure(int argc, char** argv);

// The least and the most transfer threads "threadsnumber" gives a pool.
inline constexpr unsigned kMinTransferThreads = 1;
inline constexpr unsigned kMaxTransferThreads = 16;
