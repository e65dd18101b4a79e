#pragma once
// The program's composition root: what the application gives the windows. Only the program's
// entry (and the tests that run the program's start-up in process) link it.
#include "main/hubthreads.h"

// The hub's threads as the program runs them: the GUI's updater, and the engine's
// initialisation thread, which starts the engine.
class ProgramHubThreads final : public HubThreadFactory {
 public:
  QThread* createInitThread() override;
};

// The program: "--help" and "--version" are answered before anything starts; then OpenSSL and
// libcurl, then the pre-scan of the arguments, which chooses between forwarding an OAuth
// redirect, the service and the desktop client. The exit code.
int program_main(int argc, char** argv);
