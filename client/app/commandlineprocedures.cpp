#include "commandlineprocedures.h"

// No procedure is known yet: every start goes on.
bool run_command_line_procedure(int /*argc*/, char** /*argv*/) { return true; }
