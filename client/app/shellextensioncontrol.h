#pragma once
// What the initialisation thread asks about the file manager's extensions and program updates:
// whether the system supports the extensions, the navigation-pane entry, whether the helper
// installer says an installation or update is needed, and whether a program update is waiting.
// The installation control and the update check are not built yet: until they are, these
// answer as when no update exists and no helper program is installed.
namespace shellext_control {

bool isShellExtensionOsSupported();
// True when an update installer was started and the application asked to quit.
bool check_for_update();
// Flag 1: only the navigation-pane entry, without the helper installer.
void registerShellExtensions(int flags);
void unregisterShellExtensions(int flags);
// False when the helper installer gave no answer.
bool checkShellExtensionsInstalled(bool& install_needed, bool& update_needed);
// One of the overlay libraries lies in the installation's "bin" folder.
bool overlayLibraryInstalled();
bool areOverlaysRegistered();
bool isShellExtensionUpdateNeeded();
// Offers the waiting extension update to the user.
void offerShellExtensionUpdate();

}  // namespace shellext_control
