// The hub's messages: the engine's errors and notices as modal boxes, main-menu rows and
// slide-in toasts, and the display pass that stacks the toasts beside the panel.
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "main/corvanemainwindow.h"
#include "main/corvanenotification.h"
#include "main/menu/mainmenuwidget.h"
#include "widgets/corvanemessagebox.h"
#include "runtime/applogger.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "store/errormanager.h"

namespace {

void logPlain(const std::string& text) { applogger::instance()->log(text, 2, 0); }

QString text(const char* key) { return translate_key(QLatin1String(key)); }

}  // namespace

void CorvaneMainWindow::runBox(std::function<void()> box) {
  boxes.push_back(std::move(box));
  if (boxRunning) return;  // the running one's loop takes it when it ends
  boxRunning = true;
  while (!boxes.empty()) {
    std::function<void()> next = std::move(boxes.front());
    boxes.pop_front();
    next();
  }
  boxRunning = false;
}

void CorvaneMainWindow::getErrorMessage(QString message) {
  runBox([message] {
    // Escaped: the box shows rich text, and the engine's message is data (names, server text).
    CorvaneMessageBox box(get_message("CV_GUI_ERROR_TITLE"), message.toHtmlEscaped().toStdString(), true, nullptr,
                          500, 0);
    box.exec();
  });
}

void CorvaneMainWindow::pathTooLongAtInit(QString folder, QStringList paths) {
  runBox([folder, paths] {
    QString message = text("CV_GUI_INIT_TASK_PATHTOOLONG");
    // Every "%s" gets the folder as it stands; the folder's own characters are not read again.
    if (message != QLatin1String("CV_GUI_INIT_TASK_PATHTOOLONG"))
      message.replace(QLatin1String("%s"), folder.toHtmlEscaped());
    const std::function<bool(int)> showReport = [paths](int) {
      std::list<std::string> report;
      for (const QString& p : paths) report.push_back(p.toStdString());
      error_manager::instance()->open_path2long_report(report);
      return true;
    };
    MessageBoxDefinition definition;
    definition.title = get_message("CV_GUI_ERROR_TITLE");
    definition.text = message.toStdString();
    definition.minimumWidth = 500;
    definition.buttons = {{get_message("CV_GUI_CANCEL_BUTTON"), MessageBoxButton::Secondary, nullptr,
                           MessageBoxButton::RejectRole},
                          {get_message("CV_GUI_SHOW_REPORT"), MessageBoxButton::Primary, &showReport,
                           MessageBoxButton::AcceptRole}};
    CorvaneMessageBox box(definition);
    box.exec();
  });
}

void CorvaneMainWindow::showDeletedFilesAfterReinit(std::string path) {
  runBox([path] {
    CorvaneMessageBox box(get_message("CV_GUI_WARNING_TITLE"), get_message("CV_GUI_NEW_SYNC_ELEMENT_DELETED"), true,
                          nullptr, 0, 500);
    box.setModal(true);
    box.exec();
    // However the box was closed: the list, with the desktop's program for text.
    open_local_path(path);
  });
}

void CorvaneMainWindow::notifyInvalidFileName(QString path) {
  logPlain("[DEBUG] notifyInvalidFileName called with path: " + path.toStdString());
  // Posted: the menu is touched on the GUI thread only, once the current event is done.
  QTimer::singleShot(0, this, [path] {
    log_info("[DEBUG] Creating notification widget...");
    MainMenuWidget* menu = MainMenuWidget::instance();
    if (!menu) {
      log_info("[DEBUG] MainMenuWidget not found, cannot add notification");
      return;
    }
    menu->addInvalidFileNameNotification(QFileInfo(path).fileName(), path);
    log_info("[DEBUG] Notification added to MainMenuWidget");
  });
}

void CorvaneMainWindow::notifyInvalidFileNameSlot(quint32, QString path, error_callback) {
  notifyInvalidFileName(path);
  logPlain("[DEBUG] notifyInvalidFileNameSlot called with path: " + path.toStdString());
}

void CorvaneMainWindow::notifyTransfer(QString path) {
  queueToast(new CorvaneNotification(path.toStdString(), CorvaneNotification::FileUpdated, 1));
}

void CorvaneMainWindow::notifyTransfers(quint32 count) {
  queueToast(new CorvaneNotification(std::to_string(count), CorvaneNotification::FilesUpdated, 1));
}

void CorvaneMainWindow::notifyFreeText(QString message) {
  queueToast(new CorvaneNotification(message.toStdString(), CorvaneNotification::FreeText, 0));
}

void CorvaneMainWindow::notifyError() {
  queueToast(new CorvaneNotification(std::string(), CorvaneNotification::GenericError, 0));
}

void CorvaneMainWindow::notifyInsuffisiantRemoteRightError() {
  for (const auto* list : {&pendingNotifications, &shownNotifications})
    for (const CorvaneNotification* t : *list)
      if (t->kind() == CorvaneNotification::RemoteRightError) return;
  queueToast(new CorvaneNotification(std::string(), CorvaneNotification::RemoteRightError, 0));
}

void CorvaneMainWindow::queueToast(CorvaneNotification* toast) {
  // Its end of a fade-out (a hide) asks for the next pass, which deletes it.
  toast->installEventFilter(this);
  // Whoever deletes it (the pass, or the application at its end), it leaves the lists.
  connect(toast, &QObject::destroyed, this, [this, toast] {
    pendingNotifications.remove(toast);
    shownNotifications.remove(toast);
  });
  pendingNotifications.push_back(toast);
  scheduleRefresh();
}

bool CorvaneMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && qobject_cast<CorvaneNotification*>(watched)) scheduleRefresh();
  return QObject::eventFilter(watched, event);
}

void CorvaneMainWindow::scheduleRefresh() {
  if (refreshQueued) return;
  refreshQueued = true;
  QTimer::singleShot(0, this, [this] {
    refreshQueued = false;
    notificationsRefresh();
  });
}

void CorvaneMainWindow::notificationsRefresh() {
  bool anchored = false;
  QRect anchor;
  for (auto it = shownNotifications.begin(); it != shownNotifications.end();) {
    CorvaneNotification* t = *it;
    if (t->isVisible()) {
      anchored = true;
      anchor = t->frameGeometry();
      ++it;
      continue;
    }
    if (t->kind() == CorvaneNotification::GenericError) errorNotificationShown = false;
    it = shownNotifications.erase(it);
    delete t;
  }
  for (auto it = pendingNotifications.begin(); it != pendingNotifications.end();) {
    CorvaneNotification* t = *it;
    if (t->kind() == CorvaneNotification::GenericError && errorNotificationShown) {
      it = pendingNotifications.erase(it);
      delete t;
      continue;
    }
    if (anchored) t->setAnchor(anchor);
    t->show();
    if (t->placementFailed()) {
      t->clearAnchor();
      return;  // it and those after it wait for a later pass
    }
    anchored = true;
    anchor = t->frameGeometry();
    if (t->kind() == CorvaneNotification::GenericError) errorNotificationShown = true;
    shownNotifications.push_back(t);
    it = pendingNotifications.erase(it);
  }
}
