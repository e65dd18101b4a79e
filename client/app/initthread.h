#pragma once
// The engine's initialisation thread: the main window hub creates and starts one at the first
// connection state other than disconnect mode. It runs the engine's start-up, tells the GUI
// what it found through these signals (queued to the hub), then runs an event loop of its own
// until the application quits, so the objects made during the start-up keep a living thread;
// when that loop ends (the hub quits it), it releases the engine's objects.
#include <QString>
#include <QThread>

#include <string>

class TcpServer;
class UserDialogs;
class startup_gui;

// Asks the user whether to install the waiting update of the file manager's extensions; the
// answer OK completes it in a job of the application's pool. Without windows nothing is asked.
void offerShellExtensionUpdate(UserDialogs& dialogs);

class InitThread : public QThread {
  Q_OBJECT

 public:
  // The start-up ends by starting `server`, the program's local server, whose dialogs also
  // ask about the extensions' update; `gui` shows what the start-up must tell at once.
  InitThread(TcpServer& server, startup_gui& gui) : server(server), gui(gui) {}

  // Waits at most `ms` until no initialisation thread is inside its start-up work (it rests
  // in its event loop, ended, or never ran): the engine's threads are stopped at quit only once
  // the start-up can start none any more. False when the wait ran out.
  static bool waitUntilResting(int ms);

 signals:
  void sendInitialisationDone();
  // true: the file manager extensions must be installed; false: updated.
  void helperInstallationNeeded(bool install);
  void helperWrongOsUninstall();
  void needUpdateDll();
  void needLoginAndPassword();
  // The file that lists the local items a re-initialisation sent to the Trash.
  void deletedFileAfterInit(std::string path);
  void noNeedUpdateDll();
  // The platform's notices, as the raw JSON text it returned.
  void platformNoticesReceived(QString notices);

 protected:
  void run() override;

 private:
  TcpServer& server;
  startup_gui& gui;
};
