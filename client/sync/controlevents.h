#pragma once
// Control events of the platform's feed: orders addressed to one user's client (upload a
// report, delete the user's content, upload a file again, clean the rights, reset tasks,
// reload everything, restart, pause, delete the temporary transfer files). Each handler runs
// on the remote-event thread, takes the event, and answers true: a control event is never
// tried twice.
#include <QSharedPointer>

#include <string>

#include "records/remoteevententity.h"

namespace controlevents {

using Event = QSharedPointer<RemoteEventEntity>;

bool handleReportRequest(const Event& event);        // 15
bool handleUserContentDeletion(const Event& event);  // 20
bool handleRightsCleanup(const Event& event);        // 23
bool handleReinit(const Event& event);               // 25
bool handleFullReinit(const Event& event);           // 26
bool handleRestart(const Event& event);              // 31
bool handlePause(const Event& event);                // 32
bool handleTempFilesDeletion(const Event& event);    // 33

// Whether the event is meant for the account `account` (decimal id): its author is that
// account, or (unless `authorOnly`) its object id is that account's id as a 64-bit number.
bool isAddressedTo(const RemoteEventEntity& event, const std::string& account, bool authorOnly);

// The restart: ends the store's use, starts the command file from the program's folder,
// asks the application to leave its event loop with 0, and holds the calling thread for
// `holdMs` (a scaled engine interval).
void restartProgram(const std::string& commandFile, int holdMs);

// A task folder the user-content deletion may send to the Trash: an absolute folder that is
// neither "/", the home folder, one of its ancestors, nor a system folder.
bool isDeletableTaskFolder(const std::string& folder);

namespace testing {
// Takes the command files from another folder (empty: the program's folder again).
void set_command_folder(const std::string& dir);
}  // namespace testing

}  // namespace controlevents
