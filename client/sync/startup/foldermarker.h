#pragma once
// A synchronised sub-folder's marker: the hidden file naming its platform id, which a start
// reads back to recognise a folder moved while nobody watched.
#include <QtGlobal>

#include <string>

namespace foldermarker {

// Makes `folder` hold its own marker and no other folder's: another folder's marker goes to the
// Trash (never for good) and its own is written when missing, as the program's own change of
// the folder in task `taskId`. A folder the program may not write keeps what it holds. True
// when the folder holds its own marker and no other afterwards.
bool keep(const std::string& folder, qint64 folderId, int taskId);

}  // namespace foldermarker
