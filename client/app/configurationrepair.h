#pragma once
// What the settings page runs after the user confirmed, on the GUI thread; each ends with the
// program quitting and its restart script bringing it up again.
namespace configurationrepair {

// With at least one task known to the engine: the former temporary folder goes, every task is
// marked for a new first synchronisation, and the program restarts. Otherwise nothing.
void repairConfiguration();
// Forgets the account and the tasks: disconnect mode stored, the tasks' synchronisation rows
// deleted, the file-manager entry removed (without the helper installer), the configuration
// folder and the program's own temporary folder deleted (nothing else of the system's
// temporary folder), then the restart.
void resetConfiguration();
// Asks the application to quit, then starts "reboot.cmd" of the program's own folder (found
// from the resolved executable), which waits for this instance to end.
void restartApplication();

namespace testing {
// The pause between the quit request and the script's start (2000 ms as shipped).
void set_restart_pause_ms(int ms);
}  // namespace testing

}  // namespace configurationrepair
