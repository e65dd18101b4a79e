#pragma once
// The first synchronisation of a task: walks the listed remote tree and the local disk side by
// side and decides, by the task's initial-sync direction, what to download, upload, delete on
// the platform, send to the Trash or only record. It transfers nothing itself: it queues local
// events, remote events and own changes on the event manager. It leaves a hidden marker file in
// every synchronised sub-folder found on disk, and on the desktop a list of what it deleted.
//
// Runs on the start-up's thread only; the trees it reads and writes are not shared yet.
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "fs/fileinfo.h"
#include "fs/namevalidator.h"

class firstsyncscanner {
 public:
  firstsyncscanner(int taskId, const std::string& localFolder);
  ~firstsyncscanner();
  firstsyncscanner(const firstsyncscanner&) = delete;
  firstsyncscanner& operator=(const firstsyncscanner&) = delete;

  // Scans the pair and everything below it; whether an upload or a download was queued. True
  // at once for a null node.
  bool scan_folder(FolderInfoCustom* local, FolderInfoCustom* remote);
  // Closes the deleted-files list and removes it (nothing was deleted).
  void remove_deleted_list();

  bool something_deleted() const { return somethingDeleted; }
  QString deleted_list_path() const { return deletedList.fileName(); }

  // The user's desktop folder: the XDG desktop folder of user-dirs.dirs, else ~/Desktop.
  static QString desktop_folder();

 private:
  void scan(FolderInfoCustom* local, FolderInfoCustom* remote, const std::string& folder);
  void queue_local(int type, const std::string& path);
  void queue_own_change(int type, const std::string& path);
  void queue_remote(quint32 type, qint64 objectId, qint64 parentId, bool forceDownload, quint8 origin);
  // Sends the item to the Trash (announced as an own deletion first); true when it went.
  bool to_trash(const std::string& path, bool announce);
  bool clash_is_free_place(const std::string& path, bool folder_wanted) const;
  void list_deleted(const std::string& path);
  void report_progress();
  static void copy_identity(FolderInfoCustom* local, FolderInfoCustom* remote);
  static int count_folders(const FolderInfoCustom* folder);

  int taskId;
  std::string localRoot;
  QFile deletedList;
  bool firstCall = true;
  bool transfersQueued = false;
  bool somethingDeleted = false;
  int initSyncPriority = 2;
  qint64 folderTotal = 0;
  qint64 foldersDone = 0;
  int progressPercent = 0;
  int lastReportedPercent = 0;
  QElapsedTimer progressTimer;
  namevalidator::walk names;  // every remote name becomes a path through it
};
