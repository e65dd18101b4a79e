/*
 * Leaves a folder with exactly one marker file, the one named after its id. A single pass over the
 * folder finds the wanted marker and collects those of other ids; the others are then removed and
 * the wanted one is created if it was not found. The result tells whether the folder ended up that
 * way.
 */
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

bool keep(const std::string& folder, qint64 folderId, int taskId) {
  namespace fs = boost::filesystem;
  const std::string wanted = marker_name(folderId);
  bool found = false;
  boost::system::error_code ec;
  std::vector<std::string> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (marker_folder_id(name) <= 0) continue;
    boost::system::error_code kind;
    if (!fs::is_regular_file(it->symlink_status(kind))) continue;
    if (name == wanted)
      found = true;
    else
      stale.push_back(it->path().string());
  }
  // After a partial listing nothing is changed, as the wanted marker may be among the entries not
  // reached.
  if (ec) return false;
  if (found && stale.empty()) return true;
  EventManager* em = EventManager::existingInstance();
  bool done = true;
  for (const std::string& p : stale) {
    if (em)
      em->removeCacheFile(QString::fromStdString(p));
    else
      delete_fle_or_folder(p, true, false);  // to the Trash, never for good
    boost::system::error_code gone;
    // Success is judged by the disk, whichever way the removal was made.
    done = done && !fs::exists(fs::symlink_status(p, gone));
  }
  if (!found) {
    LocalEvent own(LocalOriginOwnChange);
    own.setType(LocalModify);
    own.setSource(folder);
    own.setTaskId(taskId);
    // Creating the marker modifies the folder, so the change is announced first and withdrawn if
    // the file cannot be opened.
    if (em) em->addOwnChange(own);
    // Hidden by its leading dot; Linux has no system or archive attribute.
    QFile marker(QString::fromStdString(folder + "/" + wanted));
    if (marker.open(QIODevice::WriteOnly)) {
      marker.close();
    } else {
      if (em) em->removeOwnChange(own);
      done = false;
    }
  }
  return done;
}

}  // namespace foldermarker
