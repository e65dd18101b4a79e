#pragma once
// A synchronised sub-folder's marker: the hidden file naming its platform id, which a start
// reads back to recognise a folder moved while nobody watched.
#include <QtGlobal>

#include <string>

namespace foldermarker {

// Makes `folder` hold its own marker and no other folder's: another folder's marker goes to the
// Trash (never for good) and its own is written when missing, as the program's own change of
// the folder in task `taskId`. With `only_over_another`, a folder that holds no other folder's
// marker is left as it is. A folder the program may not write keeps what it holds.
void keep(const std::string& folder, qint64 folderId, int taskId, bool only_over_another = false);

}  // namespace foldermarker
