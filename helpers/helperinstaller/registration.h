#pragma once
// What the helper installer does outside its folders: it registers and unregisters one
// extension library with the regsvr32 program beside it, asks HKEY_CLASSES_ROOT (both registry
// views) whether the extensions are registered, and stops and starts the file manager again
// so that it lets go of the libraries and loads them anew.
//
// The file manager is the program "explorer.exe" in the folder named by $WINDIR. Only the
// user's own processes of that name are looked up and stopped. Every wait is bounded; a
// command goes on after a wait that ran out.
#include <string>

namespace helperinstaller {

// How long each wait may take, in milliseconds.
inline constexpr int kRegistrationTimeoutMs = 20000;  // one regsvr32 run, killed past it
inline constexpr int kStopTimeoutMs = 5000;           // a file manager asked to end
inline constexpr int kKillTimeoutMs = 2000;           // one that had to be killed
inline constexpr int kStartTimeoutMs = 10000;         // a started file manager appearing
inline constexpr int kPollMs = 100;

// The file manager's executable name, compared without case.
inline constexpr const char* kExplorerName = "explorer.exe";

// A file opened for the installer's use without following a link, and checked on that open
// descriptor: what is then registered or run is this very file, reached through the
// descriptor, never the path looked up again.
class checked_file {
 public:
  checked_file() = default;
  checked_file(const checked_file&) = delete;
  checked_file& operator=(const checked_file&) = delete;
  ~checked_file();
  // Opens the path (O_NOFOLLOW); true when it is a regular file owned by the user (or by root
  // when `root_may_own`) that neither its group nor others may write.
  bool open(const std::string& path, bool root_may_own);
  int descriptor() const { return fd_; }
  // The path by which another process of the user opens this very file.
  std::string descriptor_path() const;

 private:
  int fd_ = -1;
};

// Whether the folder may be written by no one but the user or root, nor any folder above it:
// a folder above it that others may write counts only when it is sticky (as /tmp), where no
// one else can rename or delete what it holds.
bool folder_chain_trusted(const std::string& folder);

// Whether a library may be registered or moved into the program folder: a regular file (no
// symbolic link), owned by the user, that neither its group nor others may write, in a folder
// chain that is trusted as above.
bool extension_file_trusted(const std::string& path);
// The same check with an ERROR line naming a file that fails it.
bool check_extension_file(const std::string& path);

// Runs regsvr32 on the library, silently, and waits for it. A library that fails the check
// above is skipped with an ERROR line, and so is a regsvr32 that is not a program of the user's
// or root's own in a trusted folder chain; the library reaches regsvr32, and regsvr32 is
// started, through the descriptors that were checked. A run that fails, runs out of time or
// cannot start leaves a WARN line. Nothing is returned either way.
void register_dll(const std::string& path, bool register_it);

// Whether the context menu's, the checked overlay's or the copy hook's class is registered in
// the 64-bit or the 32-bit view; logs one line per class and view.
bool any_extension_registered();
// Whether the checked overlay's class is registered in either view; no log line.
bool overlay_registered();
// Logs whether a known foreign overlay class is registered; changes nothing.
void probe_undesirable_overlays();

// Ends every file manager of the user: SIGTERM, then SIGKILL to one still there after the
// bounded wait.
void terminate_explorers();
// terminate_explorers, then restart_explorer_if_absent, then a general shell change
// notification, on which the file-manager bridges take the registered classes anew.
void stop_and_restart_explorer();
// When no file manager of the user runs, starts $WINDIR/explorer.exe and waits until it is
// listed. Without a usable $WINDIR nothing starts.
void restart_explorer_if_absent();

}  // namespace helperinstaller
