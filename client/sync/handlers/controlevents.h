#pragma once
// What the handlers of the platform's control events (EventWorker, eventworker_control.cpp)
// share: the addressee test, the restart and the folders a deletion may touch.
#include <string>

#include "records/remoteevententity.h"

namespace controlevents {

// Whether the event is meant for the account `account` (decimal id): its author is that
// account, or (unless `authorOnly`) its object id is that account's id as a 64-bit number.
bool isAddressedTo(const RemoteEventEntity& event, const std::string& account, bool authorOnly);

// The restart: stops the engine's other workers, ends the store's use, starts the command
// file from the program's folder,
// asks the application to leave its event loop with 0, and holds the calling thread for
// `holdMs` (a scaled engine interval).
void restartProgram(const std::string& commandFile, int holdMs);

// A task folder the user-content deletion may send to the Trash: an absolute folder that is
// neither "/", the home folder, one of its ancestors, nor a system folder.
bool isDeletableTaskFolder(const std::string& folder);

// A path a forced upload may send: strictly inside the folder of the task, which must be a task
// of the configuration, also once links are resolved.
bool isInsideConfiguredTask(int task, const std::string& path);

}  // namespace controlevents
