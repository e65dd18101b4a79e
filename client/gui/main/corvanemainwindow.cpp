#include "main/corvanemainwindow.h"

#include <QCoreApplication>

#include "main/messagedialog.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"

CorvaneMainWindow::CorvaneMainWindow(QObject* parent, int /*flags*/) : QObject(parent) {
  register_gui_updater_types();
}

void CorvaneMainWindow::startRefresh() {
  if (guiUpdater) return;
  log_info("[DBG] Creation du Gui updater");
  guiUpdater = new GuiUpdater();
  log_info("[DBG] Gui updater ok");
  const auto queued = Qt::QueuedConnection;
  GuiUpdater* u = guiUpdater;
  connect(u, &GuiUpdater::sendConnexionState, this, &CorvaneMainWindow::getConnexionState, queued);
  connect(u, &GuiUpdater::sendErrorMessage, this, &CorvaneMainWindow::getErrorMessage, queued);
  connect(u, &GuiUpdater::notifyLock, this, &CorvaneMainWindow::notifyFreeText, queued);
  connect(u, &GuiUpdater::notifyTransfer, this, &CorvaneMainWindow::notifyTransfer, queued);
  connect(u, &GuiUpdater::notifyTransfers, this, &CorvaneMainWindow::notifyTransfers, queued);
  connect(u, &GuiUpdater::notifyPathTooLongError, this,
          qOverload<quint32, QString, QString, error_callback>(&CorvaneMainWindow::notifyError), queued);
  connect(u, &GuiUpdater::notifyPathTooLongAtInit, this, &CorvaneMainWindow::pathTooLongAtInit, queued);
  connect(u, &GuiUpdater::notifyInvalidCaseError, this,
          qOverload<quint32, QString, error_callback>(&CorvaneMainWindow::notifyError), queued);
  connect(u, &GuiUpdater::notifyInsufficientRemoteStorage, this,
          qOverload<quint32, remote_storage_error_type::remote_storage_error_type, QString, QString, quint64, quint64,
                    error_callback>(&CorvaneMainWindow::notifyError),
          queued);
  connect(u, &GuiUpdater::notifyInvalidRemoteName, this, &CorvaneMainWindow::notifyInvalidFileNameSlot, queued);
  connect(u, &GuiUpdater::notifyInsufficientLocalStorage, this,
          qOverload<quint32, error_callback>(&CorvaneMainWindow::notifyError), queued);
  connect(u, &GuiUpdater::notifyInsufficientRemoteRight, this,
          &CorvaneMainWindow::notifyInsuffisiantRemoteRightError, queued);
  connect(u, &GuiUpdater::askAppToQuit, this, &CorvaneMainWindow::askAppToQuit, queued);
  connect(u, &GuiUpdater::askUsrPasswordReset, this, &CorvaneMainWindow::askUsrPasswordReset, queued);
  // The updater's thread ends before the application object goes, so no pass runs while the
  // process is being torn down.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &CorvaneMainWindow::stopRefresh);
  log_info("[DBG] Plein de connects ok");
  guiUpdater->start(QThread::InheritPriority);
  log_info("[DBG] gui updater started");
}

void CorvaneMainWindow::stopRefresh() {
  if (!guiUpdater) return;
  guiUpdater->quit();
  guiUpdater->wait();
}

void CorvaneMainWindow::getConnexionState(connection_state::value state) { lastState = state; }

void CorvaneMainWindow::getErrorMessage(QString message) {
  auto* dialog = new MessageDialog(MessageDialog::Error, MessageDialog::Ok, message);
  dialog->setTitle(translate_key(QStringLiteral("CV_GUI_ERROR_TITLE")));
  dialog->show();
}

void CorvaneMainWindow::notifyFreeText(QString text) { log_debug("[GUI] Notification : " + text); }

void CorvaneMainWindow::notifyTransfer(QString path) { log_debug("[GUI] Transfert termine : " + path); }

void CorvaneMainWindow::notifyTransfers(quint32 count) {
  log_debug(QStringLiteral("[GUI] Transferts termines : %1").arg(count));
}

void CorvaneMainWindow::notifyError(quint32 id, QString path, QString /*link*/, error_callback /*callbacks*/) {
  log_debug(QStringLiteral("[GUI] Chemin trop long (%1) : %2").arg(id).arg(path));
}

void CorvaneMainWindow::notifyError(quint32 id, QString path, error_callback /*callbacks*/) {
  log_debug(QStringLiteral("[GUI] Casse invalide (%1) : %2").arg(id).arg(path));
}

void CorvaneMainWindow::notifyError(quint32 id, remote_storage_error_type::remote_storage_error_type kind,
                                    QString /*link*/, QString folder, quint64 used, quint64 quota,
                                    error_callback /*callbacks*/) {
  log_debug(QStringLiteral("[GUI] Espace distant insuffisant (%1, type %2) : %3 %4/%5")
                .arg(id)
                .arg(static_cast<int>(kind))
                .arg(folder)
                .arg(used)
                .arg(quota));
}

void CorvaneMainWindow::notifyError(quint32 id, error_callback /*callbacks*/) {
  log_debug(QStringLiteral("[GUI] Espace local insuffisant (%1)").arg(id));
}

void CorvaneMainWindow::pathTooLongAtInit(QString folder, QStringList paths) {
  log_debug(QStringLiteral("[GUI] Chemins trop longs dans %1 : %2").arg(folder).arg(paths.size()));
}

void CorvaneMainWindow::notifyInvalidFileNameSlot(quint32 /*id*/, QString path, error_callback /*callbacks*/) {
  log_debug("[DEBUG] notifyInvalidFileNameSlot called with path: " + path);
}

void CorvaneMainWindow::notifyInsuffisiantRemoteRightError(quint32 id, QString path, error_callback /*callbacks*/) {
  log_debug(QStringLiteral("[GUI] Droits distants insuffisants (%1) : %2").arg(id).arg(path));
}

void CorvaneMainWindow::askAppToQuit() { QCoreApplication::quit(); }

void CorvaneMainWindow::askUsrPasswordReset() { log_debug("[GUI] Nouveaux identifiants demandes"); }
