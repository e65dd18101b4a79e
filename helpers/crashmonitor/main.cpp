// QueltCrashMonitor <dump path template> [<process id>]: writes the dump of the program when it
// crashes. Exit code 0 (a dump was written), 1 (no template) or -1.
#include "crashmonitor.h"

int main(int argc, char** argv) { return crashmonitor::run(argc, argv); }
