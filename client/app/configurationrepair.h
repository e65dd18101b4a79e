#pragma once
// What the settings page runs after the user confirmed, on the GUI thread; each ends with the
// program quitting and its restart script bringing it up again.
namespace configurationrepair {

// With at least one task known to the engine: the former temporary folder goes, every task is
// marked for a new first synchronisation, and the program restarts. Otherwise nothing.
void repairConfiguration();
// Forgets the account and the tasks: the file-manager entry removed (without the helper
// installer), a mark left for the next start, then the restart. The running program's
// databases stay in place under it (its engine and windows may still write them while it
// quits); the next start removes them before it opens anything of them.
void resetConfiguration();
// Whether a reset waits for the next start.
bool resetPending();
// At start, before the store is opened, by the only instance: the configuration folder and the
// program's own temporary folder (nothing else of the system's temporary folder) are deleted,
// then the mark. True when a reset was waiting and is done.
bool applyPendingReset();
// Asks the application to quit, then starts "reboot.cmd" of the program's own folder (found
// from the resolved executable), which waits for this instance to end.
void restartApplication();

namespace testing {
// The pause between the quit request and the script's start (2000 ms as shipped).
void set_restart_pause_ms(int ms);
}  // namespace testing

}  // namespace configurationrepair
