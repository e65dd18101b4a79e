#pragma once
// The engine's initialisation thread: the main window hub creates and starts one at the first
// connection state other than disconnect mode. It runs the engine's start-up, tells the GUI
// what it found through these signals (queued to the hub), then runs an event loop of its own
// for the rest of the process, so the objects made during the start-up keep a living thread.
// Until the start-up sequence is built here, the thread only runs its loop.
#include <QString>
#include <QThread>

#include <string>

class InitThread : public QThread {
  Q_OBJECT

 public:
  InitThread() = default;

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
};
