#include "programroot.h"

#include <stdexcept>

#include "api/apimanager.h"
#include "api/messagedialogs.h"
#include "applicationinitialisation.h"
#include "applicationmain.h"
#include "commandlinehelp.h"
#include "diagnosticreport.h"
#include "fs/lockstates.h"
#include "fs/platformfeatures.h"
#include "fs/platformqueries.h"
#include "fs/tasktrees.h"
#include "handlers/diagnosticreports.h"
#include "initthread.h"
#include "libcurlinit.h"
#include "locks/lockregistry.h"
#include "main/programdialogs.h"
#include "main/messagedialog.h"
#include "main/programgui.h"
#include "main/programnotices.h"
#include "main/trayicon.h"
#include "prescan.h"
#include "runningengine.h"
#include "runtime/modeflags.h"
#include "runtime/overlaystates.h"
#include "runtime/platformconnection.h"
#include "runtime/taskremoval.h"
#include "servicedispatch.h"
#include "shellextensions.h"
#include "statemanager.h"
#include "store/foldernames.h"
#include "store/shellintegration.h"
#include "tasks/taskchanges.h"
#include "tcpserver.h"
#include "trees/foldersmanip.h"
#include "trees/foldertrees.h"
#include "updatecheck.h"
#include "usernotices.h"

namespace {

// The update operations the service-monitoring client asks for.
class ProgramUpdates final : public UpdateOffer {
 public:
  bool updateAvailable() override { return check_for_update_on_request(); }
  std::string updatePath() override { return get_update_path(); }
  std::string latestVersion() override { return get_latest_version_text(); }
};

// The program's local server. It and what it is handed are never freed: a request worker still
// running at the quit may use them.
TcpServer& make_program_server() {
  static ProgramUpdates* const updates = new ProgramUpdates();
  static ProgramDialogs* const dialogs = new ProgramDialogs();
  auto* server = new TcpServer(TcpServer::Options{}, ServerServices{updates, dialogs});
  TcpServer::makeProgramServer(server);
  return *server;
}

// The helper runs show the windows' tray icon again; the configuration holder's switch runs
// the helper programs. Handed for the process: a helper run may end at the quit.
void hand_shell_integration() {
  static ProgramTrayIconReshow* const tray = new ProgramTrayIconReshow();
  static HelperShellIntegration* const shell = new HelperShellIntegration();
  shellextensions::use_tray_icon(tray);
  shell_integration::use(shell);
}

// The store's clean-up of old databases finds names in the engine's folder trees, and the file
// layer, the store and the transfers reach those trees; the store, the transfers and the
// platform client reach the engine's queues, tasks and path locks; the store, the requests and
// the local server reach the platform connection and the task removal; the engine and the
// transfers tell the overlay state store; the engine, the server and the task start ask for
// diagnostic reports.
void hand_engine_services() {
  folder_names::use(&foldersmanip::name_lookup());
  task_trees::use(&foldertrees::task_trees());
  engine_commands::use(&running_engine());
  path_locks::use(&running_engine());
  platform_connection::use(&apimanager::connection());
  task_removal::use(&applicationinitialisation::task_removal_service());
  overlay_states::use(&state_manager::engineStates());
  diagnostic_reports::use(&diagnosticreport::service());
}

// The engine's notices are shown by the windows. Handed for the process: an engine thread may
// post one at the quit.
void hand_user_notices() {
  static ProgramUserNotices* const notices = new ProgramUserNotices();
  user_notices::use(notices);
}

// The file layer and the transfers read the platform's public configuration, ask the platform
// through the current client and ask the engine's lock registry.
void hand_file_layer_services() {
  platform_features::use(&applicationinitialisation::public_features());
  platform_queries::use(&apimanager::platform_queries());
  lock_states::use(&lockregistry::lock_states());
}

// The login's message dialogs are the windows'.
void hand_gui_services() { message_dialogs::use(&program_message_dialogs()); }

// The engine's start-up's part of the GUI. Never freed: the initialisation thread may still run
// at the quit.
startup_gui& program_startup_gui() {
  static ProgramStartupGui* const gui = new ProgramStartupGui();
  return *gui;
}

}  // namespace

QThread* ProgramHubThreads::createInitThread() { return new InitThread(server, gui); }

ProgramRoot::ProgramRoot() : threads(make_program_server(), program_startup_gui()) {
  hand_shell_integration();
  hand_engine_services();
  hand_user_notices();
  hand_file_layer_services();
  hand_gui_services();
  windows = make_program_gui(threads);
  std::string missing;
  for (const std::string& name : unhanded_services()) missing += (missing.empty() ? "" : ", ") + name;
  if (!missing.empty()) throw std::runtime_error("services not handed: " + missing);
}

ProgramRoot::~ProgramRoot() = default;

std::vector<std::string> unhanded_services() {
  std::vector<std::string> missing;
  const auto need = [&missing](bool handed, const char* name) {
    if (!handed) missing.push_back(name);
  };
  need(shell_integration::handed(), "shell integration");
  need(shellextensions::has_tray_icon(), "tray icon");
  need(folder_names::handed(), "folder names");
  need(task_trees::handed(), "task trees");
  need(engine_commands::handed(), "engine commands");
  need(path_locks::handed(), "path locks");
  need(user_notices::handed(), "user notices");
  need(platform_features::handed(), "platform features");
  need(platform_queries::handed(), "platform queries");
  need(lock_states::handed(), "lock states");
  need(platform_connection::handed(), "platform connection");
  need(task_removal::handed(), "task removal");
  need(overlay_states::handed(), "overlay states");
  need(diagnostic_reports::handed(), "diagnostic reports");
  need(message_dialogs::handed(), "message dialogs");
  return missing;
}

int program_main(int argc, char** argv) {
  if (std::optional<int> answered = answer_help_or_version(argc, argv)) return *answered;
  int rc = 0;
  {
    libcurl_init curl;
    int mode = run_as_client;
    if (prescan_arguments(argc, argv, mode)) {
      rc = 0;
    } else {
      // Both roads reach the application main, which opens the windows.
      ProgramRoot root;
      if (mode == run_as_service) {
        modes::set_service_mode();
        rc = run_service_dispatcher(root.gui(), &argc, argv) ? 0 : 1;
      } else {
        rc = application_main(root.gui(), argc, argv);
      }
    }
  }
  return rc;
}
