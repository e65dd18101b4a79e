#include "main/corvanemainwindow.h"

#include <QCoreApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include "events/handover.h"
#include "main/guiupdater.h"
#include "main/hubthreads.h"
#include "services/helperruns.h"
#include "setup/changepasswordmodal.h"
#include "store/configurationmanager.h"
#include "runtime/applogger.h"
#include "runtime/genericcontainer.h"
#include "runtime/msgdispatch.h"
#include "runtime/translations.h"

namespace {

struct Wire {
  const char* signal;
  const char* slot;
};

// The GUI updater's signals and the slots that take them, in connection order.
const Wire kUpdaterWires[] = {
    {SIGNAL(sendConnexionState(connection_state::value)), SLOT(getConnexionState(connection_state::value))},
    {SIGNAL(sendErrorMessage(QString)), SLOT(getErrorMessage(QString))},
    {SIGNAL(notifyTransfer(QString)), SLOT(notifyTransfer(QString))},
    {SIGNAL(notifyTransfers(quint32)), SLOT(notifyTransfers(quint32))},
    {SIGNAL(notifyLock(QString)), SLOT(notifyFreeText(QString))},
    {SIGNAL(notifyPathTooLongAtInit(QString, QStringList)), SLOT(pathTooLongAtInit(QString, QStringList))},
    {SIGNAL(notifyPathTooLongError(quint32, QString, QString, error_callback)), SLOT(notifyError())},
    {SIGNAL(notifyInvalidCaseError(quint32, QString, error_callback)), SLOT(notifyError())},
    {SIGNAL(notifyInsufficientRemoteStorage(quint32, remote_storage_error_type::remote_storage_error_type, QString,
                                            QString, quint64, quint64, error_callback)),
     SLOT(notifyError())},
};

const Wire kUpdaterWiresAfterInvalidName[] = {
    {SIGNAL(notifyInsufficientLocalStorage(quint32, error_callback)), SLOT(notifyError())},
    {SIGNAL(notifyInsufficientRemoteRight(quint32, QString, error_callback)),
     SLOT(notifyInsuffisiantRemoteRightError())},
    {SIGNAL(taskStopped(int, bool)), SLOT(taskStopped(int, bool))},
    {SIGNAL(taskAdded(int)), SLOT(taskAdded(int))},
    {SIGNAL(askAppToQuit()), SLOT(askAppToQuit())},
    {SIGNAL(askUsrPasswordReset()), SLOT(askUsrPasswordReset())},
};

struct ThreadWire {
  const char* signal;
  const char* slot;
  Qt::ConnectionType type;
};

// The initialisation thread's signals, in connection order.
const ThreadWire kInitWires[] = {
    {SIGNAL(sendInitialisationDone()), SLOT(getInitialisationDone()), Qt::QueuedConnection},
    {SIGNAL(helperInstallationNeeded(bool)), SLOT(helperInstallationNeeded(bool)), Qt::QueuedConnection},
    {SIGNAL(platformNoticesReceived(QString)), SLOT(platformNoticesReceived(QString)), Qt::QueuedConnection},
    {SIGNAL(helperWrongOsUninstall()), SLOT(helperWrongOsUninstall()), Qt::QueuedConnection},
    {SIGNAL(deletedFileAfterInit(std::string)), SLOT(showDeletedFilesAfterReinit(std::string)), Qt::AutoConnection},
    {SIGNAL(needUpdateDll()), SLOT(showNotificationUpdateDllNeeded()), Qt::AutoConnection},
    {SIGNAL(noNeedUpdateDll()), SLOT(noNeedUpdateDll()), Qt::AutoConnection},
};

// Every argument type the two threads' signals carry, under the names their signatures use,
// so that each crosses to the GUI thread.
void registerSignalTypes() {
  static const bool done = [] {
    register_gui_updater_types();
    qRegisterMetaType<std::string>("std::string");
    return true;
  }();
  (void)done;
}

}  // namespace

CorvaneMainWindow::CorvaneMainWindow(HubThreadFactory& threads, QObject* parent)
    : CorvaneMainWindow(threads, programHelperRuns(), parent) {}

CorvaneMainWindow::CorvaneMainWindow(HubThreadFactory& threads, HelperRuns& runs, QObject* parent)
    : QObject(parent), helperRuns(runs), hubThreads(threads) {
  registerSignalTypes();
}

CorvaneMainWindow::~CorvaneMainWindow() { stopThreads(); }

void CorvaneMainWindow::startRefresh() {
  if (guiUpdater || threadsStopped) return;
  log_info("[DBG] Creation du Gui updater");
  guiUpdater = hubThreads.createGuiUpdater();
  log_info("[DBG] Gui updater ok");
  for (const Wire& w : kUpdaterWires) connect(guiUpdater, w.signal, this, w.slot, Qt::QueuedConnection);
  // One queued connection only: a direct one would run a GUI slot on the updater's thread.
  const bool made = connect(guiUpdater, SIGNAL(notifyInvalidRemoteName(quint32, QString, error_callback)), this,
                            SLOT(notifyInvalidFileNameSlot(quint32, QString, error_callback)), Qt::QueuedConnection);
  applogger::instance()->log(std::string("[DEBUG] Signal connection result: ") + (made ? "SUCCESS" : "FAILED"), 2,
                             0);
  for (const Wire& w : kUpdaterWiresAfterInvalidName)
    connect(guiUpdater, w.signal, this, w.slot, Qt::QueuedConnection);
  endThreadsAtQuit();
  log_info("[DBG] Plein de connects ok");
  guiUpdater->start(QThread::InheritPriority);
  log_info("[DBG] gui updater started");
}

void CorvaneMainWindow::endThreadsAtQuit() {
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &CorvaneMainWindow::stopThreads, Qt::UniqueConnection);
}

void CorvaneMainWindow::stopThreads() {
  threadsStopped = true;
  if (guiUpdater) {
    guiUpdater->quit();
    guiUpdater->wait();
    handover::take(guiUpdater);
    delete guiUpdater;
    guiUpdater = nullptr;
  }
  if (initThread) {
    // Marks for the race checker: Qt's quit and wait order the thread's clean-up after the
    // quit's (the engine's threads stopped, the store closed) and the exit after that clean-up,
    // out of the checker's sight.
    handover::send(initThread);
    // A quit asked before its loop runs makes the loop return at once.
    initThread->quit();
    // A platform request may hold it; the process must still end.
    if (initThread->wait(30000)) {
      handover::take(initThread);
      delete initThread;
    }
    // Otherwise the thread is left to itself and its object deliberately never destroyed, since
    // it may still run: a leak for the last moments of the process.
    initThread = nullptr;
  }
}

void CorvaneMainWindow::getConnexionState(connection_state::value state) {
  if (initThread || threadsStopped || state == connection_state::disconnect_mode) return;
  // Once for the whole process: later states return above.
  initThread = hubThreads.createInitThread();
  for (const ThreadWire& w : kInitWires) connect(initThread, w.signal, this, w.slot, w.type);
  endThreadsAtQuit();
  initThread->start(QThread::InheritPriority);
}

void CorvaneMainWindow::askAppToQuit() { QCoreApplication::quit(); }

void CorvaneMainWindow::getInitialisationDone() {}

void CorvaneMainWindow::taskAdded(int) {}

void CorvaneMainWindow::taskStopped(int, bool) {}

void CorvaneMainWindow::noNeedUpdateDll() {}

void CorvaneMainWindow::askUsrPasswordReset() {
  ++passwordRequests;
  // A request that arrives while the dialog runs (its loop delivers this slot) shares it.
  if (passwordDialog) return;
  log_info("[GUI] nouveaux identifiants demandes");
  passwordDialog = new ChangePasswordModal(configurationmanager::getInstance(), nullptr);
  const bool accepted = passwordDialog->exec() == QDialog::Accepted;
  // One answer per request, each read by one waiting engine thread.
  for (; passwordRequests > 0; --passwordRequests) {
    auto answer = std::make_unique<genericcontainer<std::string>>();
    answer->set<bool>("msg_reset_passwd_resp", accepted);
    msgdispatch::instance()->add_message(std::move(answer));
  }
  delete passwordDialog;
  passwordDialog = nullptr;
}
