#pragma once
// Turns one event into actions: a local change seen on disk into platform calls, a platform
// event into disk work. Each process thread owns one worker and calls its handlers directly
// from its run, so a handler runs on that thread, one event at a time. A worker keeps no state
// between events; every shared object it calls locks itself.
//
// Answers of the local handlers (the local thread and the event manager act on them):
//   true,  treated clear: handled; an add, modify or forced add of a file goes on to upload
//   true,  treated set:   handled, nothing left to do
//   false, treated clear: tried again while attempts remain
//   false, treated set:   given up
// Answers of the remote handlers:
//   true: settled (an add_file or mod_file not cancelled goes on to download)
//   false, not cancelled: tried again later (parked for a while when deferred)
//   false, cancelled: given up
//
// Handlers of each family live in a source file of their own (eventworker_*.cpp).
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <string>
#include <vector>

#include "records/localevent.h"
#include "records/remoteevententity.h"

class FolderInfoCustom;
class apifunctions;

// Copies the folder's dates from the platform into the remote tree and the folder cache; without
// `force`, at most once in 2 s per task and folder.
void refresh_remote_folder_dates(qint32 taskId, qint64 folderId, apifunctions& client, bool force);

class EventWorker : public QObject {
  Q_OBJECT
 public:
  // markSyncing: a file creation that passed every check shows the Syncing overlay.
  explicit EventWorker(bool markSyncing, QObject* parent = nullptr);
  ~EventWorker() override;

  // --- local events ------------------------------------------------------------------------
  bool dispatchLocalEvent(const QSharedPointer<LocalEvent>& event);
  // A new file or folder: folders are made on the platform at once, files prepared for upload.
  bool handleLocalCreate(const QSharedPointer<LocalEvent>& event);
  bool handleLocalDelete(const QSharedPointer<LocalEvent>& event);
  bool handleLocalMove(const QSharedPointer<LocalEvent>& event);
  bool handleLocalLock(const QSharedPointer<LocalEvent>& event);
  bool handleLocalUnlock(const QSharedPointer<LocalEvent>& event);

  // --- remote events -----------------------------------------------------------------------
  bool dispatchRemoteEvent(const QSharedPointer<RemoteEventEntity>& event);
  // True when the event carries a task, after looking it up from its parent folder when needed.
  bool ensureEventTask(const QSharedPointer<RemoteEventEntity>& event);
  // File events (eventworker_remotefiles.cpp): moves, renames and deletions happen here; an
  // add_file or mod_file answered true goes on to download.
  bool handleRemoteAddFile(const QSharedPointer<RemoteEventEntity>& event);  // 3
  bool handleRemoteModFile(const QSharedPointer<RemoteEventEntity>& event);  // 4
  bool handleRemoteDelFile(const QSharedPointer<RemoteEventEntity>& event);  // 5
  // Folder events (eventworker_remotefolders.cpp): done at once on disk, in the trees and the
  // caches. A deleted folder never takes local work with it: what the trees do not hold as
  // synchronised goes to the Trash first, with a notice.
  bool handleRemoteAddDir(const QSharedPointer<RemoteEventEntity>& event);  // 6
  bool handleRemoteModDir(const QSharedPointer<RemoteEventEntity>& event);  // 7
  bool handleRemoteDelDir(const QSharedPointer<RemoteEventEntity>& event);  // 8
  // Control events (eventworker_control.cpp): orders addressed to one user's client. Each
  // answers true, so none is tried twice, except the database check.
  bool handleReportRequest(const QSharedPointer<RemoteEventEntity>& event);        // 15
  bool handleUserContentDeletion(const QSharedPointer<RemoteEventEntity>& event);  // 20
  bool handleForcedUpload(const QSharedPointer<RemoteEventEntity>& event);         // 22
  bool handleRightsCleanup(const QSharedPointer<RemoteEventEntity>& event);        // 23
  bool handleReinit(const QSharedPointer<RemoteEventEntity>& event);               // 25
  bool handleFullReinit(const QSharedPointer<RemoteEventEntity>& event);           // 26
  bool handleRestart(const QSharedPointer<RemoteEventEntity>& event);              // 31
  bool handlePause(const QSharedPointer<RemoteEventEntity>& event);                // 32
  bool handleTempFilesDeletion(const QSharedPointer<RemoteEventEntity>& event);    // 33
  // The engine's own check of the folder cache: one file without identity repaired per event
  // (false when a request or a store write failed), then the root folders once.
  bool handleDatabaseCheck(const QSharedPointer<RemoteEventEntity>& event);        // 36

  // Locks and rights (eventworker_remotelocks.cpp). A lock or unlock follows the file's
  // current lock on the platform and is always settled. A rights event answers false when the
  // content it revealed was queued; it is not tried again.
  bool handleRemoteLock(const QSharedPointer<RemoteEventEntity>& event);    // 11, 12
  bool handleRemoteRights(const QSharedPointer<RemoteEventEntity>& event);  // 16, 17, 18

  // Partial synchronisation (eventworker_partialsync.cpp): one folder brought in line with the
  // platform by queueing remote or local events; nothing is transferred here.
  // True when this pass queued at least one file download (one already on its way is not
  // queued again); a type-27 event is finished when its pass queued none. Respects the sync
  // type of the folder's parent.
  bool partialSyncFolder(qint64 eventId, qint64 folderId, int taskId, bool recursive);
  // mod_dir or add_dir for the folder, then its sub-folders, then add_file for the files the
  // disk lacks; true when a download was queued here or below.
  bool queueFolderContent(int taskId, qint64 eventId, const FolderInfoCustom& folder);
  // The platform's forced download side (28): every folder and downloadable file the disk lacks.
  bool handleForcedPartialSync(const QSharedPointer<RemoteEventEntity>& event);  // 28
  bool forcedPartialSyncWalk(qint64 folderId, int taskId, bool recursive);
  // The forced upload side (29): every folder and file the platform lacks is created there.
  bool handleLocalForcedPartialSync(const QSharedPointer<RemoteEventEntity>& event);  // 29
  bool localPartialSyncWalk(const FolderInfoCustom* folder, int taskId, bool recursive);
  // The partial synchronisations waiting in the pending-operation registry become type-27
  // events of their tasks; the number of events queued.
  static int queuePendingPartialSyncs();

  // --- helpers -------------------------------------------------------------------------------
  // True when the file was last written more than `hours` hours ago; false when unreadable.
  static bool fileOlderThan(const std::string& path, int hours);
  // After a folder moved with changes below it that the trees have not taken yet (their events
  // name its old place and find nothing there): what the trees do not know is queued as a
  // creation, a known file whose content changed as a write. The entries left as they were.
  static std::vector<std::string> queueChangesBelow(int taskId, const std::string& folder);

 private:
  // Folder creation of handleLocalCreate; the last checks of a path that is neither a usable
  // folder nor a file.
  bool createLocalFolder(const QSharedPointer<LocalEvent>& event, apifunctions& client);
  bool prepareLocalFile(const QSharedPointer<LocalEvent>& event, apifunctions& client);
  bool finalLocalChecks(const QSharedPointer<LocalEvent>& event);
  // Files that the user replaced by a folder of their name, at `folder` or above it, are
  // deleted (as their own deletion would be) before a folder is made there; false while one
  // could not go yet.
  bool dropReplacedFiles(const LocalEvent& e, const std::string& folder);

  bool markSyncing;
};
