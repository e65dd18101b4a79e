#pragma once
// The GUI's hub: an object without a window of its own, created once on the GUI thread and
// never deleted by the program. It starts the GUI updater, follows the connection state it reports, starts
// the engine's initialisation thread at the first state other than disconnect mode, and turns
// both threads' signals, delivered queued on the GUI thread, into dialogs, notifications and
// engine calls: modal boxes (one at a time), main-menu rows, slide-in toasts and the news
// window.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <list>
#include <string>

#include "api/apimanager.h"
#include "store/errormanager.h"

class ChangePasswordModal;
class HelperRuns;
class HubThreadFactory;
#include "main/corvanenotification.h"
class QThread;

class CorvaneMainWindow : public QObject {
  Q_OBJECT

 public:
  // The threads come from `threads`, the helper's runs go through `helperRuns`; both must
  // outlive the hub.
  explicit CorvaneMainWindow(HubThreadFactory& threads, QObject* parent = nullptr);
  CorvaneMainWindow(HubThreadFactory& threads, HelperRuns& helperRuns, QObject* parent = nullptr);
  // Stops and deletes its threads, as the quit does.
  ~CorvaneMainWindow() override;

  // Creates and starts the GUI updater and connects its signals here; once per hub.
  void startRefresh();

  QThread* updater() const { return guiUpdater; }
  QThread* initialisation() const { return initThread; }
  ChangePasswordModal* passwordResetDialog() const { return passwordDialog; }
  // The toasts waiting to show and those on screen, oldest first.
  const std::list<CorvaneNotification*>& pendingToasts() const { return pendingNotifications; }
  const std::list<CorvaneNotification*>& shownToasts() const { return shownNotifications; }

 public slots:
  void getConnexionState(connection_state::value state);
  void getErrorMessage(QString message);
  void getInitialisationDone();
  void notifyTransfer(QString path);
  void notifyTransfers(quint32 count);
  void showDeletedFilesAfterReinit(std::string path);
  void notifyFreeText(QString text);
  void helperInstallationNeeded(bool install);
  void platformNoticesReceived(QString notices);
  void pathTooLongAtInit(QString folder, QStringList paths);
  void notifyError();
  void notifyInsuffisiantRemoteRightError();
  void notifyInvalidFileName(QString path);
  void notifyInvalidFileNameSlot(quint32 id, QString path, error_callback callbacks);
  void taskAdded(int taskId);
  void taskStopped(int taskId, bool persist);
  void helperWrongOsUninstall();
  void updateDllSlot();
  void notificationsRefresh();
  void showNotificationUpdateDllNeeded();
  void noNeedUpdateDll();
  void askAppToQuit();
  void askUsrPasswordReset();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Queues a toast and asks for a display pass.
  void queueToast(CorvaneNotification* toast);
  // One display pass per event-loop turn, however many toasts came or went in it.
  void scheduleRefresh();
  // Runs a modal box now, or after the boxes already running or waiting: never one modal loop
  // inside another.
  void runBox(std::function<void()> box);
  // The helper-installation dialogs: a message dialog kept alive until its modal run ends,
  // with the focus listener stopped meanwhile; its result.
  int runHelperDialog(int type, int buttons, const QString& text);

  // Ends the updater's loop, then the initialisation thread's (its end releases the engine
  // objects the updater reads), before the application goes, so that neither runs while the
  // process is torn down; deletes each thread that ended. Neither starts again afterwards.
  void stopThreads();
  void endThreadsAtQuit();

  HelperRuns& helperRuns;

  HubThreadFactory& hubThreads;
  // Owned; null once stopped.
  QThread* initThread = nullptr;
  QThread* guiUpdater = nullptr;
  bool threadsStopped = false;
  std::list<CorvaneNotification*> pendingNotifications;
  std::list<CorvaneNotification*> shownNotifications;
  bool errorNotificationShown = false;
  // The one password dialog, while it runs, and the requests it answers when it ends.
  ChangePasswordModal* passwordDialog = nullptr;
  int passwordRequests = 0;
  // The last update toast; cleared when the display pass deletes it.
  QPointer<CorvaneNotification> updateHelperNotification;
  bool refreshQueued = false;
  std::deque<std::function<void()>> boxes;
  bool boxRunning = false;
};
