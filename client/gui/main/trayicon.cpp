#include "main/trayicon.h"

#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>

#include "main/menu/mainwindowcontroller.h"
#include "runtime/applogger.h"
#include "widgets/guiresources.h"

TrayIcon* TrayIcon::instance() {
  static TrayIcon* tray = new TrayIcon();
  return tray;
}

void TrayIcon::show() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    log_info("[GUI] Pas de zone de notification sur ce bureau : pas d'icone");
    return;
  }
  if (!icon) {
    init_gui_resources();
    icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/logo")), this);
    icon->setToolTip(QStringLiteral("Quelt Dadaz"));
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) openMainWindow();
    });
  }
  icon->show();
}

bool TrayIcon::isVisible() const { return icon && icon->isVisible(); }

void TrayIcon::openMainWindow() {
  auto* controller = new MainWindowController();
  connect(controller, &WidgetController::widgetDestroyed, controller, &QObject::deleteLater);
  if (controller->widget()) controller->showAtTrayIcon(QCursor::pos());
}
