/*
 * Compares argv[1] with a fixed set of words and runs the procedure it names, before any window
 * opens. The three words that work on a remote tree each build their own procedure object on the
 * stack and hand it, with its header key, to the shared frame. The one-shot words return false,
 * which ends the program. "threadsnumber" and "sudo" only change settings of the current run and
 * return true, as does a missing or unlisted word.
 */
#include "commandlineprocedures.h"

#include <QString>

#include <cstdint>
#include <string>

#include "conflictdeleter.h"
#include "dltorootdeleter.h"
#include "events/eventmanager.h"
#include "junkfilesdeleter.h"
#include "pathprecomposition.h"
#include "reseteventsprocedure.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/modeflags.h"

void threadsnumber_procedure(int argc, char** argv) {
  if (argc != 3) return;
  std::uint32_t asked = 0;
  try {
    // A conversion that throws leaves the pool sizes untouched, and the normal start still follows
    // because the dispatcher returns true whatever happens here.
    asked = string_to_uint(argv[2]);
  } catch (const std::exception&) {
    return;
  }
  // A pool of no thread never transfers, and hundreds of them only crowd the platform.
  std::uint32_t count = asked;
  if (count < kMinTransferThreads) count = kMinTransferThreads;
  if (count > kMaxTransferThreads) count = kMaxTransferThreads;
  // Only a corrected value is logged: 0 becomes 1 and 40 becomes 16, while 8 passes silently.
  if (count != asked)
    log_warning(QString("[APP] threadsnumber : %1 threads de transfert demandes, %2 retenus (de %3 a %4)")
                    .arg(asked)
                    .arg(count)
                    .arg(kMinTransferThreads)
                    .arg(kMaxTransferThreads));
  // The first use of the event manager in this run: it is made here, on the main thread.
  EventManager::getInstance()->setThreadCounts(static_cast<int>(count));
}

bool run_command_line_procedure(int argc, char** argv) {
  if (argc < 2) return true;
  const std::string word = argv[1];
  if (word == "conflict") {
    conflict_deleter procedure;
    run_remote_tree_procedure(argc, argv, "CV2_CONFLICT_DELETER_HEADER", procedure);
    return false;
  }
  if (word == "junkfiles") {
    junk_files_deleter procedure;
    run_remote_tree_procedure(argc, argv, "CV2_JUNK_FILES_DELETER_HEADER", procedure);
    return false;
  }
  if (word == "dltoroot") {
    dl_to_root_deleter procedure;
    run_remote_tree_procedure(argc, argv, "CV2_DL_TO_ROOT_DELETER_HEADER", procedure);
    return false;
  }
  if (word == "resetevents") {
    resetevents_procedure(argc, argv);
    return false;
  }
  if (word == "pathprecomposition") {
    pathprecomposition_procedure(argc, argv);
    return false;
  }
  if (word == "threadsnumber") {
    threadsnumber_procedure(argc, argv);
    return true;
  }
  // No return here: the mode is set and control falls through to the normal start.
  if (word == "sudo") {
    log_info("[APP] QueltDadaz est lance en mode SuperUser");
    modes::set_sudo_mode();
  }
  return true;
}
