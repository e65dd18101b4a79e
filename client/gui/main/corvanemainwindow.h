#pragma once
// The main window hub: an object without a window of its own that receives, on the GUI
// thread, what the GUI updater reads from the engine, and shows or routes it. Created once,
// without a parent, when the windows are created; it lives until the process ends.
#include <QObject>
#include <QString>
#include <QStringList>

#include "main/guiupdater.h"

class CorvaneMainWindow : public QObject {
  Q_OBJECT

 public:
  CorvaneMainWindow(QObject* parent, int flags);

  // The first call creates the GUI updater, connects its signals here and starts it; later
  // calls do nothing.
  void startRefresh();
  GuiUpdater* updater() const { return guiUpdater; }
  // The last connection state the updater reported (-1 before the first).
  int connectionState() const { return lastState; }

 public slots:
  void getConnexionState(connection_state::value state);
  void getErrorMessage(QString message);
  void notifyFreeText(QString text);
  void notifyTransfer(QString path);
  void notifyTransfers(quint32 count);
  void notifyError(quint32 id, QString path, QString link, error_callback callbacks);
  void notifyError(quint32 id, QString path, error_callback callbacks);
  void notifyError(quint32 id, remote_storage_error_type::remote_storage_error_type kind, QString link,
                   QString folder, quint64 used, quint64 quota, error_callback callbacks);
  void notifyError(quint32 id, error_callback callbacks);
  void pathTooLongAtInit(QString folder, QStringList paths);
  void notifyInvalidFileNameSlot(quint32 id, QString path, error_callback callbacks);
  void notifyInsuffisiantRemoteRightError(quint32 id, QString path, error_callback callbacks);
  void askAppToQuit();
  void askUsrPasswordReset();

 private:
  void stopRefresh();

  GuiUpdater* guiUpdater = nullptr;
  int lastState = -1;
};
