/*
 * Turns the first argument into one of nine commands, works out the program's folders and returns
 * the command's exit code. The log and crash filter are set up first, so that later failures leave
 * a trace. The folder checks run before the dispatch, so a command starts only with an existing
 * Bin whose folder chain passed the trust check. The work itself is done by the functions for
 * installing, registering and pending updates.
 */
#include "installer.h"

#include <sys/stat.h>

#include <map>

#include "diaglib/crashdump.h"
#include "diaglib/diaglog.h"
#include "extensionfiles.h"
#include "oscompat/programfolder.h"
#include "installerexit.h"
#include "pathchecks.h"
#include "pendingupdate.h"
#include "registration.h"

namespace helperinstaller {
namespace {

// Appears in both the log title and the dump file name.
constexpr const char* kVersion = "2.1.11.0";

// register is a C++ keyword, hence the suffix on register_command. A new value needs an entry in
// command_table and a case in run_installer.
enum command {
  check_install,
  install,
  update,
  uninstall,
  uninstall_admin,
  register_command,
  unregister_command,
  finalize_install,
  check_update,
};

const std::map<std::string, command>& command_table() {
  static const std::map<std::string, command> table = {
      {"check_install", check_install},     {"install", install},
      {"update", update},                   {"uninstall", uninstall},
      {"uninstall_admin", uninstall_admin}, {"register", register_command},
      {"unregister", unregister_command},   {"finalize_install", finalize_install},
      {"check_update", check_update},
  };
  return table;
}

}  // namespace

int run_installer(const std::vector<std::string>& arguments) {
  const std::string processor = diaglib::build_processor();
  DiagLogger::instance()->configure("helperInstaller " + std::string(kVersion) + " " + processor,
                                    basePathProvider("QueltDadaz/Logs/helperInstaller.log"), 1000000, 500000);
  installCrashFilter(basePathProvider("QueltDadaz/Dumps/[helperInstaller][" + std::string(kVersion) + "][" +
                                      processor + "][<TIME>].dmp"));
  if (arguments.empty()) {
    LogLine(LogLevel::Error) << "Exit code : RC_ERROR_OCCURRED";
    return RC_ERROR_OCCURRED;
  }
  {
    LogLine line(LogLevel::Info);
    line << "{ ";
    // Arguments "update" and "x" are logged as "{ update, x }".
    for (std::size_t i = 0; i < arguments.size(); ++i) line << (i ? ", " : "") << arguments[i];
    line << " }";
  }
  const auto found = command_table().find(arguments.front());
  // An unknown word ends the run before any folder is looked at.
  if (found == command_table().end()) return RC_ERROR_OCCURRED;

  const std::string application = oscompat::installation_folder();
  // The names are appended without a separator, so installation_folder has to end with "/". An
  // empty result stays empty; otherwise the folders would be relative to the current directory.
  const std::string helper_install_directory = application.empty() ? "" : application + "HelperInstall/";
  const std::string binaries_directory = application.empty() ? "" : application + "Bin/";
  const std::string trash_directory = application.empty() ? "" : application + "TrashBin/";
  const char* missing = nullptr;
  // The first failing test sets the message. HelperInstall and TrashBin are not required to exist:
  // the first may have nothing to ship, and the second is made when needed.
  if (!is_folder(application)) {
    missing = "dossier d'application manquant";
  } else if (helper_install_directory.empty()) {
    missing = "dossier d'installation manquant";
  } else if (!is_folder(binaries_directory)) {
    missing = "dossier des binaires manquant";
  } else if (!folder_chain_trusted(binaries_directory)) {
    // Whoever may write there could put in place what gets registered.
    missing = "dossier des binaires modifiable par d'autres utilisateurs";
  } else if (trash_directory.empty()) {
    missing = "dossier corbeille manquant";
  }
  if (missing) {
    LogLine(LogLevel::Error) << missing;
    return RC_ERROR_OCCURRED;
  }

  switch (found->second) {
    case check_install:
    case install:
    case update:
      // Must be set before the call, as check_or_install reads it to choose between a full install
      // and a plain replacement.
      update_mode = found->second == update;
      return check_or_install(found->second == check_install, helper_install_directory, binaries_directory,
                              trash_directory, true);
    case uninstall:
      LogLine(LogLevel::Info) << "uninstall";
      return uninstall_extensions(false, helper_install_directory, binaries_directory, trash_directory);
    case uninstall_admin:
      LogLine(LogLevel::Info) << "uninstall_admin";
      return uninstall_extensions(true, helper_install_directory, binaries_directory, trash_directory);
    case register_command:
      LogLine(LogLevel::Info) << "register";
      return register_extensions(helper_install_directory, binaries_directory, trash_directory) ? RC_REGISTER_DONE
                                                                                                : RC_ERROR_OCCURRED;
    case unregister_command:
      LogLine(LogLevel::Info) << "unregister";
      // Only the registrations go; the libraries stay in Bin.
      for (const std::string& file : list_known_dlls(binaries_directory)) register_dll(file, false);
      stop_and_restart_explorer();
      return RC_UNREGISTER_DONE;
    case finalize_install:
      LogLine(LogLevel::Info) << "finalize_install";
      return check_or_finalize_update(false, helper_install_directory, binaries_directory, trash_directory);
    case check_update:
      LogLine(LogLevel::Info) << "check_update";
      return check_or_finalize_update(true, helper_install_directory, binaries_directory, trash_directory);
  }
  // Each command has returned above; this ends the function for a value outside the enum.
  return RC_ERROR_OCCURRED;
}

}  // namespace helperinstaller
