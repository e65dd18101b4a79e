#pragma once
// What the local server asks of the libraries above it: the on-request update operations and
// the message dialogs. The application installs them when it starts; tests install their own.
// A service that is not installed answers "no update" and shows nothing. Copied under a lock
// and called outside it.
#include <QString>

#include <functional>
#include <string>

namespace server_services {

struct services {
  // True when the service is installed and a newer version exists.
  std::function<bool()> updateAvailable;
  // The downloaded installer's path, its digest checked again just before; empty when none.
  std::function<std::string()> updatePath;
  // The update server's latest version, "2.2.1"; empty on failure.
  std::function<std::string()> latestVersion;
  // A message dialog shown on the GUI thread without waiting (type and buttons as the message
  // dialogs take them; empty details: none); `finished` runs on the GUI thread with its result
  // (1 accepted) once it is answered.
  std::function<void(int type, int buttons, const QString& text, const QString& details,
                     std::function<void(int result)> finished)>
      showMessage;
};

// The update operations (the application's) and the dialogs (the GUI's) are installed apart;
// each installation keeps the other's services.
void install_updates(std::function<bool()> available, std::function<std::string()> path,
                     std::function<std::string()> latest);
void install_show_message(decltype(services::showMessage) show);
void uninstall();
services current();

}  // namespace server_services
