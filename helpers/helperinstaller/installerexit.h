#pragma once
// The helper installer's answers: every run that ends normally exits with one of these.

enum InstallerExitCode : int {
  RC_ERROR_OCCURRED = 1,
  RC_NO_INSTALL_OR_UPDATE_NEEDED = 2,
  RC_UPDATE_NEEDED = 3,
  RC_INSTALL_NEEDED = 4,
  RC_INSTALL_OR_UPDATE_DONE = 5,
  RC_UNINSTALL_FAIL = 6,
  RC_UNINSTALL_DONE = 7,
  RC_REGISTER_DONE = 8,
  RC_UNREGISTER_DONE = 9,
  RC_FINALIZE_INSTALL_SUCCESS = 10,
  RC_FINALIZE_INSTALL_FAIL = 11,
  RC_DLL_UPDATE_NEEDED = 12,
  RC_DLL_UPDATE_NOT_NEEDED = 13,
};
