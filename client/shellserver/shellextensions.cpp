/*
 * Drives the helper programs of the program's folder and turns their exit codes into yes or no
 * answers. The free operations build a short-lived installer object, which runs the helper with
 * one command word and maps the code; a successful installation or registration goes on to the
 * overlay checker. The navigation pane entry takes another path: a table of values is written or
 * deleted by one registry tool run per step, and failures there are logged without changing the
 * result. The process-wide state is the helper time limit and the tray icon handed in at start-up.
 */
#include "shellextensions.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fs/pathqueries.h"
#include "handlers/diagnosticreports.h"
#include "helperinstaller/extensionlibraries.h"
#include "oscompat/processes.h"
#include "oscompat/programfolder.h"
#include "oscompat/registry.h"
#include "oscompat/shellexecute.h"
#include "runtime/applogger.h"
#include "runtime/handedservice.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "store/configurationmanager.h"

namespace {

namespace reg = oscompat::registry;

constexpr char kHelperName[] = "QueltHelperInstaller";
constexpr char kCheckerName[] = "QueltOverlayChecker";
constexpr char kRegName[] = "reg";
// The file manager that loads the extensions; where none runs, the overlays cannot be loaded.
constexpr char kFileManagerProcess[] = "explorer.exe";
// The bound holds for each run, so adding the twelve values of the entry can block the caller for
// up to about 36 seconds.
constexpr int kRegTimeoutMs = 3000;
constexpr int kWarn = 3;

// Atomic because it can be changed while another thread starts a helper; each run reads it once at
// its start.
std::atomic<int> g_helper_timeout_ms{120000};

handed_service<TrayIconReshow> g_tray("the helper runs need the windows' tray icon");

// Before start-up has handed the tray icon the pointer is null, and the call does nothing.
void show_tray_icon() {
  if (TrayIconReshow* tray = g_tray.get()) tray->showAgain();
}

void warn(const std::string& text) { applogger::instance()->log(text, kWarn, 0); }

// The text of a catalogue key, or the key itself.
std::string text_of(const char* key) { return get_message(key); }

// The program's own folder ("Bin"), ending with "/".
std::string program_folder() {
  // An unreadable folder stays empty: adding the slash would turn the tool paths into paths at the
  // root of the disk.
  const std::string folder = oscompat::program_folder();
  return folder.empty() ? folder : folder + "/";
}

// The accented letter of the entry's log lines ("clé", "ajouté", "supprimé").
const std::string kEAcute = "\xC3\xA9";

// The two keys below are built from this text when the program loads, so it must stay defined
// above them. The start panel value uses it as its name, and the removal relies on the same text
// to find what was added.
const std::string kEntryId = "{172b0f4b-2dc5-4a96-993a-e450f228727d}";
const std::string kClassKey = "HKCU\\Software\\Classes\\CLSID\\" + kEntryId;
const std::string kNameSpaceKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\" + kEntryId;
const std::string kStartPanelKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel";

struct entry_value {
  std::string key;
  std::string name;  // empty: the key's default value
  std::string type;
  std::string data;
};

// The twelve values of the entry, in the order they are written.
std::vector<entry_value> entry_values(const std::string& folder) {
  // A value's position here is the number in the log lines of the addition: #0 is the class's
  // default value, #11 the start panel value. Reordering changes what those numbers mean.
  return {
      {kClassKey, "", "REG_SZ", "Quelt"},
      {kClassKey, "System.IsPinnedToNameSpaceTree", "REG_DWORD", "0x1"},
      {kClassKey, "SortOrderIndex", "REG_DWORD", "0x42"},
      {kClassKey + "\\DefaultIcon", "", "REG_EXPAND_SZ", "%localappdata%\\QueltDadaz\\Bin\\QueltDadaz.exe,0"},
      {kClassKey + "\\InProcServer32", "", "REG_EXPAND_SZ", "%systemroot%\\system32\\shell32.dll"},
      {kClassKey + "\\Instance", "CLSID", "REG_SZ", "{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"},
      {kClassKey + "\\Instance\\InitPropertyBag", "Attributes", "REG_DWORD", "0x11"},
      {kClassKey + "\\Instance\\InitPropertyBag", "TargetFolderPath", "REG_EXPAND_SZ", folder},
      {kClassKey + "\\ShellFolder", "FolderValueFlags", "REG_DWORD", "0x28"},
      {kClassKey + "\\ShellFolder", "Attributes", "REG_DWORD", "0xF080004D"},
      {kNameSpaceKey, "", "REG_SZ", "Quelt"},
      {kStartPanelKey, kEntryId, "REG_DWORD", "0x1"},
  };
}

// A failed run is one that did not start, gave no exit code, or ended with a code other than 0 and
// -1.
enum class reg_outcome { done, failed, crashed, timed_out };

// One run of the registry tool, an argument vector, bounded.
reg_outcome run_reg(const std::vector<std::string>& args) {
  oscompat::exec_request request;
  request.file = program_folder() + kRegName;
  request.args = args;
  request.wait = true;
  request.timeout_ms = kRegTimeoutMs;
  request.quiet = true;  // its exit code says it all; its lines are for a person at a terminal
  const oscompat::exec_record r = oscompat::shell_execute(request);
  // Tested before the exit code, so that a run stopped by its time limit is not reported as a
  // plain refusal.
  if (r.timed_out) return reg_outcome::timed_out;
  if (!r.started || !r.exit_code) return reg_outcome::failed;
  if (*r.exit_code == -1) return reg_outcome::crashed;
  return *r.exit_code == 0 ? reg_outcome::done : reg_outcome::failed;
}

// Logs a run that failed with the text of its way of failing; true when it failed.
bool failed_run(reg_outcome outcome, const std::string& timed_out, const std::string& crashed,
                const std::string& refused) {
  switch (outcome) {
    case reg_outcome::done: return false;
    case reg_outcome::timed_out: warn(timed_out); return true;
    case reg_outcome::crashed: warn(crashed); return true;
    case reg_outcome::failed: warn(refused); return true;
  }
  // Reached only by a value outside the enumeration, which counts as a failure.
  return true;
}

// The helper's exit status as the signed code the checker means (255 is -1).
int signed_exit_code(int code) { return code > 127 ? code - 256 : code; }

}  // namespace

// --- the helper installer ------------------------------------------------------------------------

ShellExtensionInstaller::ShellExtensionInstaller() : helper(program_folder() + kHelperName) {}

// False leaves no usable answer in exitCode; true means only that the helper ran to its end, and
// the caller must still judge the code.
bool ShellExtensionInstaller::run(const std::string& word, bool elevated, int& exitCode) const {
  std::vector<std::string> args;
  if (!word.empty()) args.push_back(word);
  return shell_execute(helper, args, true, &exitCode, elevated, g_helper_timeout_ms.load());
}

// Works in three stages: the mode gives the command word and whether to run elevated, the pane
// entry is changed if asked, then the helper runs and its code is compared with the one that means
// success for that mode. The out-flags are written by CheckInstall alone.
bool ShellExtensionInstaller::runCommand(int mode, bool& installNeeded, bool& updateNeeded, int flags) {
  const char* word = nullptr;
  bool elevated = true;
  switch (mode) {
    case CheckInstall: word = "check_install", elevated = false; break;
    case Install: word = "install"; break;
    case Update: word = "update", elevated = false; break;
    case Register: word = "register"; break;
    case Unregister: word = "unregister"; break;
    case FinalizeInstall: word = "finalize_install"; break;
    // Leaving here also keeps a null word from reaching run(), which builds a std::string from it.
    default: return false;
  }
  // Done before the helper is looked for, so the entry changes even when the helper is absent or
  // fails later. The result of the step is not used.
  if (flags & NavigationPaneStep) {
    if (mode == Install || mode == Register) addNavigationPaneShortcut();
    if (mode == Unregister) removeNavigationPaneShortcut();
  }
  if (!genericfilesystem::exists(helper)) return false;
  int code = 0;
  // Without RunHelper the code stays 0, which is no mode's success code, so the call ends in
  // false.
  if ((flags & RunHelper) && !run(word, elevated, code)) return false;
  switch (mode) {
    case CheckInstall:
      // Any other code leaves both out-flags as the caller set them. Code 3, for example, gives
      // installNeeded false and updateNeeded true.
      if (code != 2 && code != 3 && code != 4) return false;
      installNeeded = code == 4;
      updateNeeded = code == 3;
      return true;
    case Install: return code == 5;
    // A code other than 5 starts a second pass as Install, this time elevated and with the pane
    // entry written if the flag is set. A helper that could not start or ran out of time has
    // already returned false above, without this second pass.
    case Update: return code == 5 || runCommand(Install, installNeeded, updateNeeded, flags);
    case Register: return code == 8;
    case Unregister: return code == 9;
    default: return code == 10;
  }
}

bool ShellExtensionInstaller::checkInstall(bool& installNeeded, bool& updateNeeded) {
  return runCommand(CheckInstall, installNeeded, updateNeeded, NavigationPaneStep | RunHelper);
}

bool ShellExtensionInstaller::installOrUpdate(bool install) {
  bool installNeeded = false, updateNeeded = false;
  const bool done = runCommand(install ? Install : Update, installNeeded, updateNeeded, NavigationPaneStep | RunHelper);
  // An update is not followed by the check, even one that succeeded through the fallback to
  // Install.
  if (done && install) diagnoseOverlays();
  return done;
}

bool ShellExtensionInstaller::registerExtensions(int flags) {
  bool installNeeded = false, updateNeeded = false;
  const bool done = runCommand(Register, installNeeded, updateNeeded, flags);
  if (done) diagnoseOverlays();
  return done;
}

bool ShellExtensionInstaller::unregisterExtensions(int flags) {
  bool installNeeded = false, updateNeeded = false;
  return runCommand(Unregister, installNeeded, updateNeeded, flags);
}

// Code 12 means an update is needed and 13 that the libraries are current; any other code, like a
// failed run, is answered as no update.
bool ShellExtensionInstaller::checkUpdate() {
  if (!genericfilesystem::exists(helper)) return false;
  log_info("[DLL] Verifie si une mise a jour est necessaire");
  int code = 0;
  if (!run("check_update", false, code)) return false;
  if (code == 12) {
    log_info("[DLL] Mise a jour des DLL necessaire");
    return true;
  }
  if (code == 13) log_info("[DLL] Les DLL sont deja a jour");
  return false;
}

bool ShellExtensionInstaller::finalizeInstall() {
  if (!genericfilesystem::exists(helper)) return false;
  log_info("[DLL] Finalisation de l'installation en cours...");
  int code = 0;
  // This failure means the helper gave no answer at all; its own verdicts are told apart below, 10
  // for success and 11 for an error it recognised.
  if (!run("finalize_install", true, code)) {
    log_info("[DLL] La finalisation de l'installation a rencontree une erreur lors de l'execution...");
    return false;
  }
  if (code == 10) {
    log_info("[DLL] Finalisation de l'installation terminee avec succes");
    return true;
  }
  if (code == 11)
    log_info("[DLL] La finalisation de l'installation a rencontree une erreur et n'a pas pu se terminer correctement...");
  else
    log_info("[DLL] Erreur inconnu durant la finalisation de l'installation. Consulter les logs du Helper pour plus "
             "d'information");
  return false;
}

// The checker's code is 0 for no problem, negative for a check without a result, or a set of bits
// with one finding each. Findings are logged one by one, and those that count as problems lead to
// a single report request at the end.
void ShellExtensionInstaller::diagnoseOverlays() {
  const std::string checker = program_folder() + kCheckerName;
  log_info(text_of("CV2_OVERLAYS_DEBUG_START"));
  int code = 0;
  if (!shell_execute(checker, std::vector<std::string>{}, true, &code, true, g_helper_timeout_ms.load())) return;
  // Needed before the bits are read: an exit status of 255 becomes -1 and ends the check below,
  // whereas unconverted it would have all four finding bits set.
  code = signed_exit_code(code);
  if (code == 0) {
    log_info(text_of("CV2_OVERLAYS_DEBUG_NO_ERROR"));
    return;
  }
  if (code < 0) return;
  // Bits 0 to 3: this system has no runtime of the checker's to look for (bit 4).
  static const char* const kBits[] = {"CV2_OVERLAYS_DEBUG_TOO_MANY_OVERLAYS", "CV2_OVERLAYS_DEBUG_DLL_NOT_LOADED",
                                      "CV2_OVERLAYS_DEBUG_NOT_INSTALLED", "CV2_OVERLAYS_DEBUG_INSTALL_CORRUPTED"};
  // Without a running file manager nothing can have loaded the overlays: that answer is what
  // this system shows, an information worth no report.
  int reported = code & 0x0F;
  std::uint32_t pid = 0;
  // The lookup must succeed and yield no process before bit 1, the library not loaded, is dropped;
  // a failed lookup keeps it. With code 6 and no file manager, reported becomes 4: bit 1 is logged
  // as information, bit 2 as a warning, and a report is requested.
  if (oscompat::find_process_by_name(kFileManagerProcess, pid) && pid == 0) reported &= ~2;
  for (int bit = 0; bit < 4; ++bit) {
    // Tests the full code rather than the reduced one, so a finding that was dropped from the
    // report is still logged.
    if (!(code & (1 << bit))) continue;
    if (reported & (1 << bit))
      warn(text_of(kBits[bit]));
    else
      log_info(text_of(kBits[bit]));
  }
  if (reported != 0) diagnostic_reports::request_log_report("overlays_error", std::string());
}

// --- free operations -----------------------------------------------------------------------------

bool isShellExtensionOsSupported() {
  const int cls = windows_version_class();
  return cls >= 2 && cls <= 13;
}

std::string installFolder() { return oscompat::installation_folder(); }

bool overlayLibraryInstalled() {
  const std::string folder = installFolder();
  const std::string overlays = folder + "Bin/" + extension_libraries::kOverlays;
  // The empty folder is ruled out before the disk is touched; otherwise "Bin/..." would be looked
  // up relative to the current directory.
  return !folder.empty() &&
         (genericfilesystem::exists(overlays + ".dll") || genericfilesystem::exists(overlays + "64.dll"));
}

bool isShellExtensionUpdateNeeded() {
  if (!isShellExtensionOsSupported()) return false;
  const std::string folder = installFolder();
  // The pending folder is checked first, so the helper is not started when nothing waits there.
  if (folder.empty() || !genericfilesystem::exists(folder + "Bin/dllexplorer")) return false;
  return ShellExtensionInstaller().checkUpdate();
}

bool finalizeShellExtensionUpdate() {
  if (!isShellExtensionOsSupported()) return false;
  ShellExtensionInstaller installer;
  // The helper runs once to ask and again to finalize; with no update needed, the function ends
  // without touching the tray icon.
  if (!installer.checkUpdate()) return false;
  const bool done = installer.finalizeInstall();
  // Asked for whether or not the finalization succeeded, since the helper has run either way.
  show_tray_icon();
  return done;
}

bool checkShellExtensionsInstalled(bool& installNeeded, bool& updateNeeded) {
  return ShellExtensionInstaller().checkInstall(installNeeded, updateNeeded);
}

bool installShellExtensions(bool install) {
  const bool done = ShellExtensionInstaller().installOrUpdate(install);
  show_tray_icon();
  return done;
}

bool areOverlaysRegistered() {
  const std::string key = "CLSID\\{7AC9E1BF-8A1B-4A47-A9A0-A836CA5D0CF2}\\InprocServer32";
  if (reg::open_key(reg::hive::classes_root, key) != reg::ERROR_SUCCESS) return false;
  std::vector<std::uint8_t> buffer(2048);
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  std::uint32_t type = 0;
  if (reg::query_value(reg::hive::classes_root, key, "", &type, buffer.data(), &size) != reg::ERROR_SUCCESS)
    return false;
  if (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ) return false;
  // Keeps just the bytes the query reported; the rest of the buffer is zero filling.
  buffer.resize(size);
  // The text up to its first null.
  for (std::size_t i = 0; i + 1 < buffer.size(); i += 2)
    if (buffer[i] == 0 && buffer[i + 1] == 0) {
      // The text is UTF-16, so the scan moves by whole two-byte units. For the bytes 41 00 00 00
      // it cuts at 2 and keeps the letter; a scan by single bytes would match at 1 and split it.
      buffer.resize(i);
      break;
    }
  // Searches for the name anywhere in the path, so both the plain library and the one ending in
  // "64" match.
  return reg::reg_sz_to_utf8(buffer).find(extension_libraries::kOverlays) != std::string::npos;
}

bool registerShellExtensions(int flags) {
  const bool done = ShellExtensionInstaller().registerExtensions(flags);
  QCoreApplication* app = QCoreApplication::instance();
  // From another thread, or with no application object, the registration still runs but the icon
  // is not asked for.
  if (app && QThread::currentThread() == app->thread()) show_tray_icon();
  return done;
}

bool unregisterShellExtensions(int flags) {
  const bool done = ShellExtensionInstaller().unregisterExtensions(flags);
  show_tray_icon();
  return done;
}

bool addNavigationPaneShortcut() {
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  // With no task there is no folder for the entry to point to; that counts as success and nothing
  // is written.
  if (config.tasks.empty()) return true;
  bool failed = false;
  int i = 0;
  // Each value travels as one argument, the folder too, without the command line's quotes.
  for (const entry_value& v : entry_values(config.tasks.front().local_folder)) {
    std::vector<std::string> args{"add", v.key};
    if (v.name.empty()) {
      args.push_back("/ve");
    } else {
      args.push_back("/v");
      args.push_back(v.name);
    }
    // The final "/f" overwrites an existing value without a question, which nobody could answer
    // here and which would hold the run until its time limit.
    for (const std::string& a : {std::string("/t"), v.type, std::string("/d"), v.data, std::string("/f")})
      args.push_back(a);
    const std::string key = " #" + std::to_string(i++);
    // The run sits on the right of "|=", which does not short-circuit, so the remaining values are
    // still written after one fails.
    failed |= failed_run(run_reg(args), "[HWI] Erreur ajout raccourci : timout cl" + kEAcute + key,
                         "[HWI] Erreur ajout raccourci : crash cl" + kEAcute + key,
                         "[HWI] Erreur ajout raccourci : erreur cl" + kEAcute + key);
  }
  if (failed)
    warn("[HWI] Erreur lors de l'ajout du raccourci");
  else
    log_info("[HWI] Raccourci ajout" + kEAcute);
  return true;
}

bool removeNavigationPaneShortcut() {
  struct removal {
    std::string key;
    std::string value;  // empty: the whole key
  };
  // Deleting the class key takes its subkeys along, and with them ten of the twelve values. The
  // start panel key is shared with other desktop icons, so only this entry's value is removed from
  // it.
  const removal removals[] = {{kClassKey, ""}, {kNameSpaceKey, ""}, {kStartPanelKey, kEntryId}};
  bool failed = false;
  int i = 0;
  for (const removal& r : removals) {
    const std::string key = " #" + std::to_string(i++);
    std::vector<std::string> query{"query", r.key};
    std::vector<std::string> remove{"delete", r.key};
    if (!r.value.empty()) {
      query.insert(query.end(), {"/v", r.value});
      remove.insert(remove.end(), {"/v", r.value});
    }
    remove.push_back("/f");
    const reg_outcome present = run_reg(query);
    // The tool refuses a query for something that does not exist, so a failed query is read as
    // already absent: it is logged but does not make the removal a failure.
    if (present == reg_outcome::failed) {
      warn("[HWI] Supression raccourci : cl" + kEAcute + key + " absente");
      continue;
    }
    // Only a timeout or a crash can be logged here, as the refusal was handled above; hence the
    // empty last text. The deletion is then skipped for this key and the loop goes on to the next.
    if (failed_run(present, "[HWI] Erreur supression raccourci : timout check cl" + kEAcute + key,
                   "[HWI] Erreur supression raccourci : crash check cl" + kEAcute + key, std::string())) {
      failed = true;
      continue;
    }
    failed |= failed_run(run_reg(remove), "[HWI] Erreur supression raccourci : timout suppr cl" + kEAcute + key,
                         "[HWI] Erreur supression raccourci : crash suppr cl" + kEAcute + key,
                         "[HWI] Erreur supression raccourci : cl" + kEAcute + key + " non supprim" + kEAcute + "e");
  }
  if (failed)
    warn("[HWI] Erreur lors de la suppression du raccourci");
  else
    log_info("[HWI] Raccourci supprim" + kEAcute);
  return true;
}

namespace shellextensions {

void use_tray_icon(TrayIconReshow* tray) { g_tray.use(tray); }

bool has_tray_icon() { return g_tray.get() != nullptr; }

namespace testing {
// An installer object keeps the helper path it was built with, so this must be called before
// building one. The checker and the registry tool are located again at each run.
void set_program_folder(const std::string& dir) { oscompat::use_program_folder(dir); }
void set_helper_timeout_ms(int ms) { g_helper_timeout_ms = ms; }
}  // namespace testing

}  // namespace shellextensions
