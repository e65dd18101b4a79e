#pragma once
// The start of the desktop client: sets up Qt and the program-wide services, consumes a
// request to install the service, keeps one instance per user, decides disconnect mode,
// creates a sync task given on the command line, runs a maintenance procedure, opens the
// windows and runs the event loop.
#include <QString>

#include <string>

struct configuration;
class gui_services;

// The exit code: 1 for a second instance or a locked configuration with a service request,
// 0 after starting the service installer or running a procedure, otherwise the event loop's.
// `gui` makes the application object and the windows.
int application_main(gui_services& gui, int argc, char** argv);

// The service request file on the user's desktop ("QueltDadaz/service.ini", else the former
// name's folder when only that one exists); empty when neither exists.
std::string service_request_file();

// What the service request file asked for.
enum class service_request { none, installer_started, configuration_locked };
// Reads the request file (each line logged), and consumes it as its outcome says: a file
// that asks for the service on a locked configuration stays; otherwise the service installer
// is started and the file deleted, or, when no line asks for the service, only deleted.
service_request handle_service_request_file();

// The option that names the platform of a first start: the setup shows it; given with task
// words on a start without settings, the program logs in there through the browser (no setup)
// and creates the task.
inline constexpr char kPlatformAddressOption[] = "--platform-address";
// Takes the option and its value out of the arguments; the address, empty without it.
QString take_platform_address_option(int& argc, char** argv);

// With a configuration that has no task: the task that the arguments name, stored as the
// first task; false (nothing added) when they name none.
bool add_command_line_task(int argc, char** argv);

// The disconnect decision of the first instance: true when the program starts in disconnect
// mode (no settings yet, the stored property "disconnectmode", or no task and none on the
// command line); the configuration is reset in the last two cases. `config` is the copy the
// application main loaded (the default record when none could be loaded).
bool decide_disconnect_mode(const configuration& config, int argc, char** argv);
