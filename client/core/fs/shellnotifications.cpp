#include "fs/shellnotifications.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "oscompat/shellnotify.h"
#include "runtime/applogger.h"

namespace sh = oscompat::shell;

void refresh_explorer_path(const std::string& path) {
  QFileInfo entry(QString::fromStdString(path));
  if (!entry.exists()) return;
  // Absolute from the start, so that walking up always ends at the root.
  entry = QFileInfo(entry.absoluteFilePath());
  while (!entry.isRoot()) {
    std::string item = QDir::toNativeSeparators(entry.absoluteFilePath()).toStdString();
    sh::change_notify(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, item);
    log_debug(QStringLiteral("[FS] SHChangeNotify SHCNE_ATTRIBUTES ") + QString::fromStdString(item));
    entry = QFileInfo(entry.absolutePath());
    if (!entry.exists()) break;
  }
}

void refresh_explorer_associations() {
  sh::change_notify(sh::SHCNE_ASSOCCHANGED, sh::SHCNF_IDLIST);
  log_debug(QStringLiteral("[FS] SHChangeNotify SHCNE_ASSOCCHANGED"));
}
