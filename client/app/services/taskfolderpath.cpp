/*
 * Compares a path with the task's folder in canonical form, then gives it back under the folder's
 * configured spelling, the one the trees are searched with.
 */
#include "services/taskfolderpath.h"

#include <QFileInfo>

#include "fs/folderlistsmanager.h"

namespace sharing_paths {

QString insideShareTask(const QString& path, QString* rootOut) {
  QString root = QString::fromStdString(folderlistsmanager::get_instance()->get_root_path(shareTask));
  while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
  if (rootOut) *rootOut = root;
  if (root.isEmpty() || path.isEmpty()) return QString();
  const QString canonical = QFileInfo(path).canonicalFilePath();
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
  if (canonical.isEmpty() || canonicalRoot.isEmpty()) return QString();
  if (canonical == canonicalRoot) return root;
  // The closing slash keeps siblings out: with the root /a/b, /a/bc is refused, while /a/b/c comes
  // back as the configured root plus "/c".
  const QString prefix = canonicalRoot == QStringLiteral("/") ? canonicalRoot : canonicalRoot + QLatin1Char('/');
  if (!canonical.startsWith(prefix)) return QString();
  return root + QLatin1Char('/') + canonical.mid(prefix.size());
}

}  // namespace sharing_paths
