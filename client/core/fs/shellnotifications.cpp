#include "fs/shellnotifications.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <vector>

#include "oscompat/shellnotify.h"
#include "runtime/applogger.h"

namespace sh = oscompat::shell;

void refresh_explorer_path(const std::string& path) {
  QFileInfo entry(QString::fromStdString(path));
  if (!entry.exists()) return;
  // Absolute from the start, so that walking up always ends at the root.
  entry = QFileInfo(entry.absoluteFilePath());
  std::vector<std::string> items;
  while (!entry.isRoot()) {
    items.push_back(QDir::toNativeSeparators(entry.absoluteFilePath()).toStdString());
    entry = QFileInfo(entry.absolutePath());
    if (!entry.exists()) break;
  }
  // One publication for the whole chain: a state change notifies every folder above it.
  sh::change_notify_each(sh::SHCNE_ATTRIBUTES, sh::SHCNF_PATHW, items);
  for (const std::string& item : items)
    log_debug(QStringLiteral("[FS] SHChangeNotify SHCNE_ATTRIBUTES ") + QString::fromStdString(item));
}

void refresh_explorer_associations() {
  sh::change_notify(sh::SHCNE_ASSOCCHANGED, sh::SHCNF_IDLIST);
  log_debug(QStringLiteral("[FS] SHChangeNotify SHCNE_ASSOCCHANGED"));
}
