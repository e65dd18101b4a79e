/*
 * Deletes the copies that interrupted moves left below one task's folder, through
 * `remove_leftovers`, and logs each path it reports.
 */
#include "startup/leftovers.h"

#include <QString>

#include "oscompat/crossmove.h"
#include "runtime/applogger.h"

namespace leftovers {

int remove_from_task_folder(int taskId, const std::string& folder) {
  const std::vector<std::string> removed = oscompat::crossmove::remove_leftovers(folder);
  for (const std::string& path : removed)
    log_info(QStringLiteral("[CCL] Copie laissee par un deplacement interrompu supprimee (tache %1) : \"%2\"")
                 .arg(taskId)
                 .arg(QString::fromStdString(path)));
  // An empty list logs nothing and gives 0.
  return static_cast<int>(removed.size());
}

}  // namespace leftovers
