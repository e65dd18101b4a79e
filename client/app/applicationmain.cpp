#include "applicationmain.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "api/apimanager.h"
#include "api/httptransport.h"
#include "api/oauth.h"
#include "api/platformservices.h"
#include "applicationcleaning.h"
#include "applicationinitialisation.h"
#include "configurationrepair.h"
#include "displaycheck.h"
#include "firstlogin.h"
#include "syncannouncement.h"
#include "fs/appfolders.h"
#include "fs/exceptionwatcher.h"
#include "fs/registryvalues.h"
#include "oscompat/registry.h"
#include "fs/shortcuts.h"
#include "guiservices.h"
#include "libcurlinit.h"
#include "oscompat/namedmutex.h"
#include "oscompat/urlscheme.h"
#include "procedures/commandlineprocedures.h"
#include "quitsignals.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/longpaths.h"
#include "runtime/modeflags.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "runtime/version.h"
#include "singleinstance.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"

namespace {

constexpr char kServiceRequestLine[] = "runasservice = true";
// Tests run the program against a platform double whose own authority this variable names.
constexpr char kTestCaBundleVariable[] = "QUELT_TEST_CA_BUNDLE";
constexpr char kServiceInstaller[] = "FWServiceInstaller";

// The user's file of authorities trusted beside the bundle; empty when none is set.
std::string trusted_ca_setting() {
  std::string file;
  namespace reg = oscompat::registry;
  if (reg::get_string(reg::hive::current_user, kPlatformRegistryKey, "CaFile", &file) != reg::ERROR_SUCCESS) return {};
  return file;
}

// The lines queued by the run are written before the process ends, whatever road it takes.
struct log_flush_at_return {
  ~log_flush_at_return() { applogger::instance()->flush(); }
};

std::string banner_text() {
  return local_time_string("%d/%m/%Y %H:%M:%S") + " - " + quelt::kProgramName + " V" + quelt::kReleaseText + " (" +
         QSysInfo::prettyProductName().toStdString() + ") - " +
         (modes::service_mode() ? "Mode Service" : "Mode Client") + " - (" +
         QSysInfo::machineHostName().toStdString() + ")";
}

// The remote folder id as standard stream extraction reads it: 0 when it is no number.
std::int64_t folder_id_argument(const char* text) {
  std::istringstream in(text);
  unsigned long long id = 0;
  if (!(in >> id)) return 0;
  return static_cast<std::int64_t>(id);
}

// The first task of an empty task table goes in through the store, as the setup flow adds
// it: saving the holder's record, which is the default one while no task is stored, would
// write its defaults over the stored settings and add nothing.
int add_first_task(const std::string& folder, std::int64_t remote_id, SyncMode sync_mode,
                   OverrideMode override_mode) {
  taskconfig task;
  task.local_folder = folder;
  task.remote_folder_id = remote_id;
  task.sync_mode = sync_mode;
  task.override_mode = override_mode;
  const int id = cachemanager::getInstance()->addTask(task);
  set_sync_folder_icon(folder);
  create_sync_folder_link(folder);
  configurationmanager::getInstance()->reload();
  return id;
}

// The session's entries name the program that runs now: an installed program takes them over
// from a build run from its sources, and that build, started again, takes them back.
void point_session_entries_at_this_program() {
  if (is_autostart_enabled()) set_autostart(true);
  const std::string scheme_entry = oscompat::urlscheme::entry_path("fw-drive");
  if (!scheme_entry.empty() && QFile::exists(QString::fromStdString(scheme_entry))) register_oauth_url_scheme();
}

void enter_disconnect_mode_and_reset() {
  apimanager::instance()->enter_disconnect_mode();
  configurationmanager::getInstance()->resetConfiguration();
}

}  // namespace

std::string service_request_file() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  const QString current = desktop + "/QueltDadaz/service.ini";
  if (QFile::exists(current)) return current.toStdString();
  const QString legacy = desktop + "/Fenwaldtech Dadaz/service.ini";
  if (QFile::exists(legacy)) return legacy.toStdString();
  return {};
}

service_request handle_service_request_file() {
  const std::string path = service_request_file();
  if (path.empty()) return service_request::none;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return service_request::none;
  QTextStream in(&file);
  in.setCodec("UTF-8");
  while (!in.atEnd()) {
    const QString line = in.readLine();
    log_info(line);
    if (line != QLatin1String(kServiceRequestLine)) continue;
    if (configurationmanager::getInstance()->getConfiguration().isConfigLocked) {
      applogger::instance()->log(get_message("CV_GUI_CONFLOCK_CONFIG_LOCKED"), 4, guilogging::ERROR_TEXT);
      return service_request::configuration_locked;
    }
    std::string user;
    current_user_sid(user);
    // No elevation here: the installer runs as the user, from the program's own folder.
    shell_execute(application_dir() + kServiceInstaller, std::vector<std::string>{"install", user}, false, nullptr,
                  true);
    QCoreApplication::quit();
    file.close();
    file.remove();
    return service_request::installer_started;
  }
  file.close();
  file.remove();
  return service_request::none;
}

namespace {

struct command_line_task_words {
  std::string folder;
  std::int64_t remote_id = 0;
  SyncMode sync_mode = TwoWays;
  OverrideMode override_mode = NoOverride;
};

std::optional<command_line_task_words> command_line_task(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "override") == 0) {
    const OverrideMode mode = std::strcmp(argv[2], "local") == 0    ? OverrideLocal
                              : std::strcmp(argv[2], "remote") == 0 ? OverrideRemote
                                                                    : OverrideAuto;
    return command_line_task_words{argv[3], folder_id_argument(argv[4]), TwoWays, mode};
  }
  if (argc == 4 && std::strcmp(argv[1], "download_only") == 0)
    return command_line_task_words{argv[2], folder_id_argument(argv[3]), OneWayFromServer, OverrideLocal};
  if (argc == 4 && std::strcmp(argv[1], "upload_only") == 0)
    return command_line_task_words{argv[2], folder_id_argument(argv[3]), OneWayFromClient, OverrideRemote};
  return std::nullopt;
}

}  // namespace

bool add_command_line_task(int argc, char** argv) {
  const std::optional<command_line_task_words> task = command_line_task(argc, argv);
  if (!task) return false;
  add_first_task(task->folder, task->remote_id, task->sync_mode, task->override_mode);
  return true;
}

QString take_platform_address_option(int& argc, char** argv) {
  QString address;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kPlatformAddressOption) != 0) continue;
    const int taken = i + 1 < argc ? 2 : 1;
    if (taken == 2) address = QString::fromUtf8(argv[i + 1]);
    for (int j = i; j + taken <= argc; ++j) argv[j] = argv[j + taken];
    argc -= taken;
    --i;
  }
  return address;
}

bool decide_disconnect_mode(const configuration& config, int argc, char** argv) {
  cachemanager* store = cachemanager::getInstance();
  // No settings yet. Settings saved without any task read as no configuration too, but they
  // are settings: they go on to the property and the task on the command line.
  if (configurationmanager::getInstance()->isNewConfiguration() && !store->hasSettingsWithoutTask()) {
    apimanager::instance()->enter_disconnect_mode();
    return true;
  }
  std::string value;
  bool found = false;
  if (store->getProperty("disconnectmode", value, found) && found && value == "true") {
    enter_disconnect_mode_and_reset();
    return true;
  }
  if (!config.tasks.empty() || add_command_line_task(argc, argv)) return false;
  enter_disconnect_mode_and_reset();
  return true;
}

int application_main(gui_services& gui, int argc, char** argv) {
  const QString platform_address = take_platform_address_option(argc, argv);
  // Before anything starts: without a display Qt would abort the process.
  const std::string no_display = missing_display_line(argc, argv);
  if (!no_display.empty()) {
    std::fprintf(stderr, "%s\n", no_display.c_str());
    return 1;
  }
  libcurl_init curl;
  if (const char* ca = std::getenv(kTestCaBundleVariable); ca && *ca) set_ca_bundle_path(ca);
  set_trusted_ca_file(trusted_ca_setting());
  log_flush_at_return flush_log;
  apply_test_environment();
  platform_services::set_service_mode_source(&modes::service_mode);

  QGuiApplication::setQuitOnLastWindowClosed(false);
  // The platform plugin stays the one the environment chose.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

  std::unique_ptr<QCoreApplication> app;
  {
    display_failure_guard display_guard;
    app = gui.create_application(argc, argv);
  }
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Quelt Dadaz"));
  gui.append_style_sheet(QStringLiteral("/* completely kill any macOS focus ring */\n"
                                        "*:focus {\n"
                                        "    outline: none !important;\n"
                                        "    background: none !important;\n"
                                        "}\n"));
  gui.load_global_style_sheet();
  QDir::setCurrent(QString::fromStdString(application_dir()));
  applicationinitialisation::configure_logging(nullptr);
  gui.install_qt_message_handler();
  applogger::instance()->banner(banner_text());
  translations::instance()->load();
  CheckLongPathSupport();

  // A reset the previous instance asked for is done before anything opens the store, by the
  // only instance: the mutex is taken for it and kept.
  oscompat::named_mutex instance_mutex;
  bool holds_instance = false;
  if (configurationrepair::resetPending() && (holds_instance = single_instance_mutex(instance_mutex)))
    configurationrepair::applyPendingReset();

  configurationmanager* holder = configurationmanager::getInstance();
  configuration config;
  if (!holder->isNewConfiguration()) {
    config = holder->getConfiguration();
    applicationinitialisation::configure_logging(&config);
    gui.install_qt_message_handler();
  }

  // Before the single-instance check: a second start consumes the request too.
  switch (handle_service_request_file()) {
    case service_request::configuration_locked: return 1;
    case service_request::installer_started: return 0;
    case service_request::none: break;
  }

  gui.create_fonts();
  ExceptionWatcher::instance()->install();
  ApplicationCleaning cleaning;
  QObject::connect(app.get(), &QCoreApplication::aboutToQuit, &cleaning, &ApplicationCleaning::OnQuit);

  if (!holds_instance && !single_instance_mutex(instance_mutex)) {
    const std::string opened = second_instance_hand_over(config, holder->isNewConfiguration());
    // Whoever started it from a shell learns why it ended at once.
    if (opened.empty())
      std::fprintf(stderr, "%s is already running for this user: this start ends.\n", quelt::kProgramName);
    else
      std::fprintf(stderr, "%s is already running for this user: this start opened %s and ends.\n",
                   quelt::kProgramName, opened.c_str());
    return 1;
  }
  // A port left by a run that crashed may belong to another program by now: the extensions
  // find none until the server listens.
  registry_delete_port();

  bool quit_signals = false;
  // A first start told its platform and its task logs in without the setup.
  if (!platform_address.isEmpty() && holder->isNewConfiguration() &&
      !cachemanager::getInstance()->hasSettingsWithoutTask() && command_line_task(argc, argv)) {
    quit_signals = quit_on_termination_signals(app.get());
    QString why;
    switch (first_login(platform_address, why)) {
      case first_login_end::stored:
        break;
      case first_login_end::interrupted:
        return 0;
      case first_login_end::failed:
        std::fprintf(stderr, "%s: no login to %s: %s\n", quelt::kProgramName, qUtf8Printable(platform_address.trimmed()),
                     qUtf8Printable(why));
        return 1;
    }
  }

  const bool disconnect = decide_disconnect_mode(config, argc, argv);
  point_session_entries_at_this_program();
  if (argc >= 2 && std::strcmp(argv[1], "sudo") == 0) {
    log_info("[APP] QueltDadaz est lance en mode SuperUser");
    modes::set_sudo_mode();
  }
  if (disconnect) {
    modes::set_disconnect_mode();
  } else if (!run_command_line_procedure(argc, argv)) {
    return 0;
  }

  if (!quit_signals) quit_on_termination_signals(app.get());
  const std::unique_ptr<QObject> windows = gui.start_windows(disconnect, platform_address);
  sync_announcement announcement;
  purge_temp_transfer_files();
  const int rc = app->exec();
  instance_mutex.close();
  return rc;
}
