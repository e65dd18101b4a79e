#pragma once
// The control of the file-manager extensions' installation. The program installs and
// registers nothing itself: it runs the helper installer of its folder with one command word
// and reads the answer from its exit code, runs the overlay checker after an installation or a
// registration and logs what it found, and writes or removes the file-manager entry of the
// first task's folder with the registry tool of its folder. Every operation blocks its caller
// while a helper program runs; each run is bounded (the helper programs by 120 s, the
// registry tool by 3 s) and a program still running then is killed.
#include <string>

#include "store/shellintegration.h"

class ShellExtensionInstaller {
 public:
  // The helper installer's commands as the program runs them.
  enum Mode { CheckInstall = 0, Install = 1, Update = 2, Register = 4, Unregister = 5, FinalizeInstall = 6 };
  // Flags of a run: 1 writes (install, register) or removes (unregister) the file-manager entry
  // first; 2 runs the helper (without it the run fails, having done only the entry).
  enum Flags { NavigationPaneStep = 1, RunHelper = 2 };

  ShellExtensionInstaller();

  // One run of the helper. CheckInstall sets the out-flags from the answer (3 update needed,
  // 4 install needed, 2 neither); a failed Update becomes an Install with the same flags.
  bool runCommand(int mode, bool& installNeeded, bool& updateNeeded, int flags);
  bool checkInstall(bool& installNeeded, bool& updateNeeded);
  // An installation that succeeded is followed by the overlay check.
  bool installOrUpdate(bool install);
  // A registration that succeeded is followed by the overlay check.
  bool registerExtensions(int flags);
  bool unregisterExtensions(int flags);
  // True when the helper says the libraries waiting in the pending-update folder are newer.
  bool checkUpdate();
  // Completes a pending update of the libraries.
  bool finalizeInstall();
  // Runs the overlay checker and logs its findings; a problem asks for a diagnostic report.
  void diagnoseOverlays();

  const std::string& helperPath() const { return helper; }

 private:
  // Starts the helper with the word and waits (bounded); false when it could not be started or
  // did not end in time.
  bool run(const std::string& word, bool elevated, int& exitCode) const;
  std::string helper;
};

// The operating-system class allows the extensions (classes 2 to 13).
bool isShellExtensionOsSupported();
// The installation folder: the folder that holds the program's own folder "Bin" (the resolved
// executable's folder, never argv[0]'s), ending with "/"; empty when it cannot be read.
std::string installFolder();
// The overlay library ("QueltOverlays.dll" or "QueltOverlays64.dll") lies in the installation's
// "Bin".
bool overlayLibraryInstalled();
// A pending update lies in "Bin/dllexplorer" of the installation and the helper says it is
// needed.
bool isShellExtensionUpdateNeeded();
bool finalizeShellExtensionUpdate();
bool checkShellExtensionsInstalled(bool& installNeeded, bool& updateNeeded);
bool installShellExtensions(bool install);
// The syncing overlay's class is registered with the program's overlay library.
bool areOverlaysRegistered();
bool registerShellExtensions(int flags);
bool unregisterShellExtensions(int flags);
// Write or remove the file-manager entry of the first task's folder; always true (failures are
// logged).
bool addNavigationPaneShortcut();
bool removeNavigationPaneShortcut();

// What a helper run asks of the windows: their tray icon shown again afterwards (a system
// prompt may have hidden it). Called on any thread.
class TrayIconReshow {
 public:
  virtual ~TrayIconReshow() = default;
  virtual void showAgain() = 0;
};

// The configuration holder's switch of the shell integration, run by the helper programs as
// registerShellExtensions and unregisterShellExtensions do.
class HelperShellIntegration final : public ShellIntegration {
 public:
  bool registerExtensions(int flags) override { return registerShellExtensions(flags); }
  bool unregisterExtensions(int flags) override { return unregisterShellExtensions(flags); }
};

namespace shellextensions {

// The program's start-up hands the windows' tray icon, once for the process; a missing one is
// refused (std::invalid_argument). Before it is handed, helper runs show nothing.
void use_tray_icon(TrayIconReshow* tray);
bool has_tray_icon();

namespace testing {
// Takes the helper programs and the registry tool from another folder, which stands for the
// program's "Bin" (empty: the program's folder again).
void set_program_folder(const std::string& dir);
// The bound of a helper program's run (120 000 ms as shipped).
void set_helper_timeout_ms(int ms);
}  // namespace testing

}  // namespace shellextensions
