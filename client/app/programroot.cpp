/*
 * Builds the program in nested scopes: help and version are answered before libcurl starts, and
 * the inner block closes libcurl again before the exit code is returned.
 */
#include "programroot.h"

#include "applicationmain.h"
#include "commandlinehelp.h"
#include "initthread.h"
#include "libcurlinit.h"
#include "main/programgui.h"
#include "prescan.h"
#include "runtime/modeflags.h"
#include "servicedispatch.h"

// The caller receives the only pointer; nothing here keeps or deletes the thread.
QThread* ProgramHubThreads::createInitThread() { return new InitThread(); }

int program_main(int argc, char** argv) {
  if (std::optional<int> answered = answer_help_or_version(argc, argv)) return *answered;
  int rc = 0;
  {
    libcurl_init curl;
    int mode = run_as_client;
    // True means the pre-scan dealt with the arguments itself, so the process ends with 0 and no
    // window is opened.
    if (prescan_arguments(argc, argv, mode)) {
      rc = 0;
    } else {
      // Both roads reach the application main, which opens the windows.
      ProgramHubThreads threads;
      install_program_gui(threads);
      if (mode == run_as_service) {
        modes::set_service_mode();
        rc = run_service_dispatcher(&argc, argv) ? 0 : 1;
      } else {
        rc = application_main(argc, argv);
      }
    }
  }
  return rc;
}
