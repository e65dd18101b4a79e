#include "startup/foldermarker.h"

#include <QFile>
#include <QString>

#include <boost/filesystem.hpp>

#include <vector>

#include "events/eventmanager.h"
#include "fs/fileoperations.h"
#include "fs/namefilters.h"
#include "records/localevent.h"

namespace foldermarker {

void keep(const std::string& folder, qint64 folderId, int taskId, bool only_over_another) {
  namespace fs = boost::filesystem;
  const std::string wanted = marker_name(folderId);
  bool found = false;
  boost::system::error_code ec;
  std::vector<std::string> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (marker_folder_id(name) <= 0) continue;
    if (!fs::is_regular_file(it->symlink_status(ec))) continue;
    if (name == wanted)
      found = true;
    else
      stale.push_back(it->path().string());
  }
  if (only_over_another && stale.empty()) return;
  LocalEvent own(LocalOriginOwnChange);
  own.setType(LocalModify);
  own.setSource(folder);
  own.setTaskId(taskId);
  if (EventManager* em = EventManager::existingInstance()) em->addOwnChange(own);
  for (const std::string& p : stale) delete_fle_or_folder(p, true, false);
  if (!found) {
    // Hidden by its leading dot; Linux has no system or archive attribute.
    QFile marker(QString::fromStdString(folder + "/" + wanted));
    if (marker.open(QIODevice::WriteOnly)) marker.close();
  }
}

}  // namespace foldermarker
