/*
 * Gives fixed answers without side effects: the system is supported, and nothing is installed,
 * registered or waiting. checkShellExtensionsInstalled leaves both arguments as the caller set
 * them.
 */
#include "shellextensioncontrol.h"

namespace shellext_control {

bool isShellExtensionOsSupported() { return true; }
bool check_for_update() { return false; }
void registerShellExtensions(int) {}
void unregisterShellExtensions(int) {}
bool checkShellExtensionsInstalled(bool&, bool&) { return false; }
bool overlayLibraryInstalled() { return false; }
bool areOverlaysRegistered() { return false; }
bool isShellExtensionUpdateNeeded() { return false; }
void offerShellExtensionUpdate() {}

}  // namespace shellext_control
