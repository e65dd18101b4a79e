/*
 * Keeps one tray icon per process and answers its clicks. instance() makes it, and showTrayIcon
 * deletes it and makes another; both work on a plain pointer without a lock, so they belong on the
 * GUI thread. Clicks open a main window or the menu, and showAgain brings a request from another
 * thread over through the event loop.
 */
#include "main/trayicon.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QUrl>

#include "main/menu/mainwindowcontroller.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "runtime/version.h"
#include "store/configurationmanager.h"
#include "widgets/guiresources.h"

namespace {
TrayIcon* g_current = nullptr;
}  // namespace

TrayIcon* TrayIcon::instance() {
  if (!g_current) g_current = new TrayIcon();
  return g_current;
}

TrayIcon::TrayIcon() : QSystemTrayIcon() {
  init_gui_resources();
  setIcon(QIcon(QStringLiteral(":/icons/logo")));
  setToolTip(QStringLiteral("Quelt Dadaz ") + QLatin1String(quelt::kReleaseText));

  // setContextMenu does not take ownership and the icon is no widget that could be the menu's
  // parent, so the menu is deleted when the icon is destroyed.
  auto* menu = new QMenu();
  menu->addAction(translate_key(QStringLiteral("TRAY_ICON_FOLDER")), this, &TrayIcon::openFolder);
  menu->addSeparator();
  menu->addAction(translate_key(QStringLiteral("TRAY_ICON_MENU")), this, &TrayIcon::openMainWindow);
  menu->addAction(translate_key(QStringLiteral("TRAY_ICON_QUIT")), qApp, &QCoreApplication::quit);
  setContextMenu(menu);
  connect(this, &QObject::destroyed, menu, &QObject::deleteLater);

  connect(qApp, &QCoreApplication::aboutToQuit, this, &QSystemTrayIcon::hide);
  connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::onClicked);
}

void TrayIcon::onClicked(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case Trigger:
      openMainWindow();
      break;
    case Context:
      emit visibilityChanged(false);
      showMenu();
      break;
    case MiddleClick:
      emit visibilityChanged(true);
      showMenu();
      break;
    // Double clicks and unknown reasons do nothing.
    default:
      break;
  }
}

void TrayIcon::showMenu() {
  QMenu* menu = contextMenu();
  if (!menu) return;
  menu->activateWindow();
  menu->showNormal();
  menu->raise();
}

void TrayIcon::openMainWindow() {
  auto* controller = new MainWindowController();
  // Each call makes its own controller, which lives as long as its window.
  connect(controller, &WidgetController::widgetDestroyed, controller, &QObject::deleteLater);
  if (controller->widget()) controller->showAtTrayIcon(QCursor::pos());
}

void TrayIcon::openFolder() {
  const configuration settings = configurationmanager::getInstance()->getConfiguration();
  // front() on an empty list is undefined, hence the early return.
  if (settings.tasks.empty()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(settings.tasks.front().local_folder)));
}

void createTrayIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    log_info("[GUI] Pas de zone de notification sur ce bureau : pas d'icone");
  // Shown even without a tray: Qt adds a visible icon once one appears.
  TrayIcon::instance()->setVisible(true);
}

void showTrayIcon() {
  delete g_current;
  // Cleared so that instance() makes a new icon.
  g_current = nullptr;
  TrayIcon::instance()->setVisible(true);
}

void ProgramTrayIconReshow::showAgain() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [] { showTrayIcon(); }, Qt::QueuedConnection);
}
