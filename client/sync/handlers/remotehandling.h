#pragma once
// What the remote event handlers share: the event worker's path-lock owner, their result codes,
// log texts filled with the event, and the own changes they announce.
#include <QString>

#include <string>

#include "fs/fileinfo.h"
#include "records/localevent.h"
#include "records/remoteevententity.h"
#include "runtime/applogger.h"
#include "store/cachemanager.h"
#include "transfer/transferguards.h"

class apifunctions;

namespace remotehandling {

constexpr int kEventWorkerKey = 2;  // path-lock owner of the event worker

// Result codes of the remote handlers.
enum : qint32 {
  kNoTask = 1,
  kMissing = 2,
  kForbidden = 3,
  kPathTooLong = 4,
  kBadLocalName = 5,
  kNoParent = 6,
  kOutsideTrees = 7,
  kGone = 8,
  kTreesFailed = 18,
  kLockKept = 20,
  kCacheCorrupted = 24,
  kLocalRemovalFailed = 25,
  kRemoteRemovalFailed = 26,
  kConnection = 28,
  kUnfinished = 31,
  kWaitsForLocalChange = 40,  // kept until a local move or deletion of its folder is handled
};

// The text with "%0" replaced by the event's log text.
inline QString with_event(const char* text, const RemoteEventEntity& e) {
  return QString::fromUtf8(text).replace(QStringLiteral("%0"), e.toLogText());
}
inline void warn_event(const char* text, const RemoteEventEntity& e) { log_warning(with_event(text, e)); }
inline void error_event(const char* text, const RemoteEventEntity& e) { log_error(with_event(text, e)); }

inline void close_event(RemoteEventEntity& e) { e.setCancelled(true); }

// A settled event of a selective-sync change counts its change down (an id of 0 is none).
inline void count_down_change(const RemoteEventEntity& e) {
  if (e.changeId != 0) cachemanager::getInstance()->decrementEventCount(e.changeId, 1, true);
}

// An event without a sync task is given up with the handler's line.
inline bool give_up_without_task(RemoteEventEntity& e, const char* text) {
  warn_event(text, e);
  close_event(e);
  e.resultCode = kNoTask;
  return false;
}

// What stands at the destination of a platform move, unknown to the local tree (made here and
// not yet sent): moved aside under its conflict name and sent as new, so that the move takes its
// place and replaces nothing of the user's. False when it stays (known, ignored, or not renamed).
bool set_aside_unknown_occupant(int task, const std::string& path);

// A platform folder whose place here a file holds (status FolderOpDestinationTaken of the
// trees, `place`): the file is set aside under its conflict name, one the trees know as the
// user's own rename would be (it reaches the platform with the file's id and content), one they
// do not know as a new item; the event waits for the place meanwhile. Always false.
bool wait_for_folder_place(RemoteEventEntity& e, const std::string& place);

// A platform file whose place here a folder holds (`place`): the disk keeps one item of a
// name, and the folder stays. The file is renamed on the platform the way this engine renames
// a file there (a file of the conflict name made with its content, the file of the old name
// deleted to the platform's bin), so it comes down under that name with the feed. True when
// the event is settled (renamed, or given up with a warning); false to try it again.
bool set_platform_file_aside(RemoteEventEntity& e, const FileInfoCustom& file, const std::string& place);

// A failed download keeps what it fetched in the temporary folder to go on from there; once no
// download of the file will follow (it left the platform, or its folder is not synchronised any
// more), that file goes too, unless a download holds it.
void drop_download_leftover(qint64 file);
// The same for every file of the temporary folder whose platform file is gone (404): a first
// synchronisation drops the events of the last run that would have told so.
void drop_leftovers_of_gone_files(apifunctions& client);

}  // namespace remotehandling
