#include "main/trayicon.h"

#include <QIcon>
#include <QSystemTrayIcon>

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
  }
  icon->show();
}

bool TrayIcon::isVisible() const { return icon && icon->isVisible(); }
