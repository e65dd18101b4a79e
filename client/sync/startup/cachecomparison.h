#pragma once
// Finds what changed in a task's local folder while nobody watched it: the recorded local tree
// (A) and a fresh scan of the disk (B) are walked side by side, and every file or folder that
// is new, changed or gone on disk becomes an event. At start-up the differences are local
// events for the queue; while running, raw events for the local deletion handling.
// `reconcile_rights` re-posts the remote items the local tree lacks and, once per program
// version and task, turns the folders the user may no longer download into placeholders.
//
// One comparer per task and comparison, on one thread; it takes no lock of its own.
#include <QList>
#include <QSharedPointer>

#include <memory>
#include <set>
#include <string>

#include "fs/fileinfo.h"
#include "events/rawevents.h"
#include "records/localevent.h"

class cachecomparer {
 public:
  using LocalEvents = QList<QSharedPointer<LocalEvent>>;

  cachecomparer(int taskId, std::string localRoot, bool secureCompare);

  // The start-up comparison: local events of origin 3 (empty when a node is null). An empty
  // path stands for the task's folder.
  LocalEvents compare_cache_with_disk(FolderInfoCustom* recorded, FolderInfoCustom* disk, const std::string& path);

  // The running comparison of one folder: raw events (adds and changes, deletions), owned by
  // the caller. An empty path stands for the task's folder. The files of new folders are only
  // registered as new local paths.
  std::unique_ptr<raweventlist> compare_trees(FolderInfoCustom* local, FolderInfoCustom* disk, const std::string& path);

  // Posts the remote folders and files the local tree lacks (the files only where their folder
  // may be downloaded); then, once per release and task, makes every synchronised folder the
  // user may no longer download a placeholder. A folder whose right could not be learned (no
  // answer, a server error) keeps its type, and the release is not recorded then, so that the
  // next start tries again.
  void reconcile_rights();
  // The first half of it alone: the remote folders and files the local tree lacks, posted. A
  // start that found changes on disk still owes them (a conflict copy took a file's local
  // record, and the program ended before the download came).
  void post_missing_items();
  // After a run that did not end cleanly: posts what the platform's listing `listed` holds that
  // neither recorded tree knows and that the disk's listing `disk` lacks at its place, except the
  // objects of `named` (the feed brings them). The trees may have lost an item whose news the feed
  // counts as handled (the store files are flushed apart), and nothing else would bring it.
  void post_items_the_trees_lost(FolderInfoCustom* listed, FolderInfoCustom* disk, const std::set<qint64>& named);
  // The two trees the start read from the store for this task: they then answer what the local
  // tree lacks, in place of a query that reads both file tables whole.
  void use_recorded_trees(FolderInfoCustom* local, FolderInfoCustom* remote) {
    recordedLocal = local;
    recordedRemote = remote;
  }

  // Whether two dates agree: both valid and at most one whole second apart.
  static bool times_agree(datetimevalue& a, datetimevalue& b);

 private:
  struct sink;
  struct startupsink;
  struct treesink;
  void walk(FolderInfoCustom* a, FolderInfoCustom* b, const std::string& path, sink& out);
  bool file_differs(FileInfoCustom& a, FileInfoCustom& b, const std::string& path, bool startup);
  // The folder id named by the marker file in `folder`; 0 when there is none the recorded tree
  // can vouch for.
  qint64 marker_folder_id(const std::string& folder) const;
  // The recorded folder a marker names, when its recorded place is gone from the disk (the
  // folder moved); null otherwise.
  FolderInfoCustom* moved_from(qint64 marker) const;

  int taskId;
  std::string localRoot;
  bool secureCompare;
  FolderInfoCustom* recordedRoot = nullptr;  // the tree a marker's id must be found in
  std::string recordedRootPath;              // and its place on disk
  LocalEvents localEvents;
  std::unique_ptr<raweventlist> rawEvents;  // only while compare_trees runs
  FolderInfoCustom* recordedLocal = nullptr;   // see use_recorded_trees
  FolderInfoCustom* recordedRemote = nullptr;
};
