#pragma once
// Carries the engine's state to the GUI by polling: a thread of its own wakes every 500 ms,
// reads the engine's counters, the connection state and the message bus, and turns what it
// finds into signals for the main window hub, delivered queued on the GUI thread. The engine
// only posts and never calls the GUI on this road. Its first pass creates the event manager,
// which therefore lives on this thread.
#include <QString>
#include <QStringList>
#include <QThread>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <list>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "runtime/genericcontainer.h"
#include "store/errormanager.h"

Q_DECLARE_METATYPE(connection_state::value)
Q_DECLARE_METATYPE(error_callback)
Q_DECLARE_METATYPE(remote_storage_error_type::remote_storage_error_type)

// Registers the types of the updater's signals with Qt; the hub calls it before it connects.
void register_gui_updater_types();

class GuiUpdater : public QThread {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 500;

  GuiUpdater();
  ~GuiUpdater() override;

 public slots:
  // One polling pass; run by the thread's own timer, on the updater thread.
  void guiRefresh();

 signals:
  void sendConnexionState(connection_state::value state);
  void sendErrorMessage(QString message);
  void notifyLock(QString message);
  void notifyTransfer(QString path);
  void notifyTransfers(quint32 count);
  void notifyPathTooLongError(quint32 id, QString path, QString link, error_callback callbacks);
  void notifyPathTooLongAtInit(QString folder, QStringList paths);
  void notifyInvalidCaseError(quint32 id, QString path, error_callback callbacks);
  void notifyInsufficientRemoteStorage(quint32 id, remote_storage_error_type::remote_storage_error_type kind,
                                       QString link, QString folder, quint64 used, quint64 quota,
                                       error_callback callbacks);
  void notifyInvalidRemoteName(quint32 id, QString path, error_callback callbacks);
  void notifyInsufficientLocalStorage(quint32 id, error_callback callbacks);
  void notifyInsufficientRemoteRight(quint32 id, QString path, error_callback callbacks);
  // A task added, or stopped (persist: its stop is kept), posted on "task_op_group".
  void taskAdded(int taskId);
  void taskStopped(int taskId, bool persist);
  void askAppToQuit();
  void askUsrPasswordReset();

 protected:
  void run() override;

 private:
  using record = genericcontainer<std::string>;

  void takeLogRecords(int remaining, bool transfersNotifications, bool locksNotifications);
  void releaseFinishedTransfers();
  void removeEndedTransfers();
  void takeErrorNotices();
  void emitErrorNotice(const record& notice);
  void takeTaskOperations();
  void takeMessages();

  // Finished-transfer records waiting for their notification (updater thread only).
  std::list<std::unique_ptr<record>> pendingTransfers;
  qint32 releaseCounter = 4;
  // Transfer notifications are off until then; not-a-date-time when they are on.
  boost::posix_time::ptime notificationsOffUntil;
};
