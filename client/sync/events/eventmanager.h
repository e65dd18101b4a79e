#pragma once
// The engine's orchestrator: one process-wide QObject that owns the event queues, the three
// worker threads (event listener, remote-event thread, local-event thread), the pool of
// transfer threads, the timers, the transfer counters and the engine phase.
//
// Thread: the manager lives on the thread that first asks for it, which must run an event
// loop (the GUI updater's thread in the program): its timers and every `finished` slot of the
// workers run there, one at a time. No slot sleeps: each wait is a single-shot timer that
// comes back to the slot. The queue operations may be called from any thread.
//
// Locks: each queue has its own mutex, held only around its list operation; no operation holds
// two queue mutexes, except that the local-queue mutex is held across the echo test of a new
// local event (local queue, then own changes, then the path-lock table). A queue mutex is
// taken before the pool mutex, and that before a transfer thread's own mutex.
#include <QHash>
#include <QMultiHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/localevent.h"
#include "records/remoteevententity.h"
#include "transfer/filetransferthreadbase.h"

class EventListener;
class EventListenerThread;
class LocalEventProcessThread;
class RemoteEventProcessThread;

// The engine phase. It only moves forward: Constructed, CacheCheck (only when the start-up
// compares its caches), Presync, Sync.
enum EnginePhase : qint32 { Constructed = 4, CacheCheck = 1, Presync = 2, Sync = 3 };

// A folder met while the start-up checks its caches, and whether it belongs to a sync task.
struct StartupFolderTask {
  qint32 taskId = 0;
  quint64 folderId = 0;
  bool relevant = false;
};

// The task of a remote event: found, the event concerns no task, or the lookup failed (the
// event keeps task 0 and its task is looked up again before it is handled).
enum class TaskResolution { Relevant, NotRelevant, Unresolved };

class EventManager : public QObject {
  Q_OBJECT
 public:
  using RemoteEvents = QList<QSharedPointer<RemoteEventEntity>>;
  using LocalEvents = QList<QSharedPointer<LocalEvent>>;
  using TransferThreadFactory = std::function<FileTransferThreadBase*(QObject* parent)>;

  // The manager, created on the first call (guarded). It stays on the creating thread when that
  // thread runs an event loop or is the application's thread; otherwise it is handed to the
  // application's thread.
  static EventManager* getInstance();
  // The manager when it exists; never creates it.
  static EventManager* existingInstance();
  // Stops the workers and destroys the manager: call it on the manager's thread, or once that
  // thread has ended.
  static void dropInstance();

  // --- phases and sizes ----------------------------------------------------------------
  EnginePhase phase() const;
  // Ignored (with a line) when it would move the phase back.
  void setPhase(int value);
  void setServiceMode(bool value);
  bool isServiceMode() const { return serviceMode; }
  void setSudoMode(bool value);
  // The "threadsnumber" procedure: both pool sizes become n.
  void setThreadCounts(int n);
  // The pool sizes of the presync and first-sync phases and of the sync phase.
  int presyncThreads() const { return presyncThreadCount; }
  int syncThreads() const { return syncThreadCount; }
  // The platform's sizes, taken only while both sizes still have their default of 2.
  void applyPlatformThreadCounts(int presync, int sync);
  // Who builds the pool's threads: the block transfer threads unless a test sets its own.
  void setTransferThreadFactory(TransferThreadFactory factory);
  // True when the start-up comparison found the path new ("\" and "/" as they are).
  bool isNewLocalPath(const std::string& path) const;

  struct PoolState {
    int size = 0;
    int transferThreadCount = 0;
    int maxDownloads = 0;
    int maxUploads = 0;
    int runningDownloads = 0;
    int runningUploads = 0;
  };
  PoolState poolState() const;

  // --- local events ----------------------------------------------------------------------
  // Queues a copy unless a queued event has the same path and type, or it echoes an own change.
  // Marker files go to the marker guard instead.
  void addLocalEvent(const LocalEvent& event);
  // Puts events back: moves at the head, others at the tail; treated events are skipped.
  void requeueLocalEvents(const LocalEvents& events);
  void pushFrontLocalEvent(const LocalEvent& event);
  void addScanLocalEvent(const LocalEvent& event);
  void pushScanLocalEvent(const QSharedPointer<LocalEvent>& event);
  void addNewLocalPath(const std::string& path);
  // The deletion half of a split file move waits until the creation of `createdPath` is
  // settled, so the platform never loses the only copy: settled as done (uploaded, or nothing
  // to upload) the deletion goes to the head of the local queue; given up, it is dropped.
  void holdDeletionUntilSettled(const std::string& createdPath, const QSharedPointer<LocalEvent>& deletion);
  // The next event for the local-event thread, by the feeding rule (the scan list's head when
  // its task is ready, else the local queue's head); null when none is to be handed now.
  QSharedPointer<LocalEvent> takeNextLocalEvent();
  void settleCreation(const std::string& createdPath, bool done);
  // A file moved here into a folder the platform deleted meanwhile goes back to its old place,
  // where the platform keeps it; false when it stays (nothing moved).
  bool putBackMovedFile(const std::string& createdPath, const LocalEvent& deletion);
  int heldDeletionCount() const;
  // Whether the deletion of `path`, the old place of a split file move, is held.
  bool isDeletionHeld(const std::string& path) const;
  // Whether a creation of exactly that path is queued (the local or the scan list, or failed in
  // the local thread's run and about to be queued again), not yet settled.
  bool isCreationWaiting(const std::string& path) const;
  // Whether a local move of the folder, or of one above it, waits or runs, or the watcher has
  // read one and not yet forwarded it.
  bool isLocalFolderMoveWaiting(int taskId, const std::string& folder) const;
  // Whether a local move or deletion of the item (a file or a folder), or of a folder above it
  // (`into`: a move from or to a place at or below it), waits, runs, or may still come from the
  // watcher.
  bool isLocalFolderChangeWaiting(int taskId, const std::string& folder, bool into = false) const;
  // Whether the user's move of exactly `from` to exactly `to` was read and is not yet handled
  // (the watcher holds it, or it is queued whole).
  bool isLocalMoveWaiting(int taskId, const std::string& from, const std::string& to) const;
  // A deletion made below a folder here and not yet sent names the folder's old place, which
  // the trees no longer know once the platform's move of the folder is made here: each goes
  // again at the new place, or the platform keeps the file.
  void requeueLocalDeletionsBelow(int taskId, const std::string& before, const std::string& after);
  // Whether a remote event must wait for a local change first: the folder it lands in (or the
  // one its object leaves) is gone from the disk while a local move or deletion of that folder,
  // or of one above it, waits or runs; or its folder's own creation waits so. Handled at once,
  // it would make the folder again under its old name, beside the one the user moved. The echo
  // of an upload of this client that is still finishing waits for that upload likewise, and so
  // does an event of a file or folder that an earlier one, kept so, waits for: the platform's
  // changes of one item are applied in their order.
  bool waitsForLocalChange(const RemoteEventEntity& event) const;
  // Keeps such an event until that local change is done; the remote cycle then queues it again.
  void holdBehindLocalChange(const QSharedPointer<RemoteEventEntity>& event);
  // An add_file of the file was given up because the platform no longer has it or refuses it:
  // the modification events of the file that wait for that creation have nothing left to wait
  // for, and are settled at the end of the remote pass.
  void fileCreationGivenUp(qint64 objectId);
  // An engine-made event that stands for a platform event has ended: that event is settled in
  // the store once no other queued event stands for it.
  void settleSourceEvent(const RemoteEventEntity& ended);
  // A forced download the engine made itself (the file here differs from the platform's
  // version) whose tries are spent: the rows already hold each side, so nothing at a later start
  // would bring that version down. The task owes it, in the store, until one ends well.
  void forcedDownloadGivenUp(const RemoteEventEntity& ended);
  void forcedDownloadDone(const RemoteEventEntity& ended);
  // At the task's catch-up: each owed download comes back, forced, while its file is still on
  // disk where the local tree has it; one that cannot is no longer owed (the change made here
  // or on the platform since then goes its own way).
  void postOwedDownloads(int taskId);
  // A first synchronisation compares every file again: the task owes nothing from before.
  static void forgetOwedDownloads(int taskId);

  // --- own changes and echoes --------------------------------------------------------------
  // Records a change the engine is about to make on disk; its watcher echo is dropped once.
  void addOwnChange(const LocalEvent& event);
  // Withdraws the first recorded change with the same path and type.
  void removeOwnChange(const LocalEvent& event);
  // Moves an item the user moved back from `from` to `to`, only where nothing is, as the
  // engine's own change; `echoAsCreation` also drops a creation reported at `to`. False when
  // nothing moved.
  bool moveBack(int taskId, const std::string& from, const std::string& to, bool echoAsCreation);
  // Records a marker file the engine removes itself, announces the change and deletes it.
  void removeCacheFile(const QString& path);
  // Removes, as removeCacheFile does, the markers in `folder` that name any folder but `keep`
  // (all of them for 0).
  void removeOtherMarkers(const QString& folder, qint64 keep);
  // The platform's next modification event of the object within 300 s is this program's echo.
  void ignoreObject(quint64 objectId, bool isFile);
  // True (once per recorded object) for the echo of an own change: the object is recorded, not
  // expired, and the event's author is this account. A match consumes the entry.
  bool isIgnoredObject(quint64 objectId, bool isFile, const std::string& author);
  // True for the platform's creation event of a file this client uploaded lately: the event is
  // the account's own, the upload's echo is awaited (ignoreObject, not consumed here) and the
  // task's remote tree holds the file already. Acting on it would only bring back a local copy
  // that the user renamed or deleted since.
  bool isOwnCreationEcho(const RemoteEventEntity& event) const;
  // An upload of this client sent the file `path` as the object (its stream has ended).
  void noteOwnUpload(qint64 objectId, const std::string& path);
  // The event is the account's own and names an object that an upload of this client is still
  // finishing (its stream has ended, its dates and records not yet): the upload's echo.
  bool awaitsOwnUpload(const RemoteEventEntity& event) const;
  // The file on disk is not what the local tree recorded: its size or MD5 differ. `trustDate`:
  // a date within a second of the record's means unchanged, without reading the file.
  static bool fileDiffersFromLocalTree(int taskId, const std::string& path, bool trustDate);

  // --- remote events -----------------------------------------------------------------------
  // Queues a copy; false when it was not queued (already queued, already processed, no task,
  // or a file or folder event without a valid object id). `check` is kept for the callers:
  // which tests run depends on the event.
  bool addRemoteEvent(const RemoteEventEntity& event, bool check);
  void pushFrontRemoteEvent(const RemoteEventEntity& event);
  void appendRemoteEvent(const QSharedPointer<RemoteEventEntity>& event);
  bool isRemoteEventQueued(qint64 eventId) const;
  TaskResolution resolveRemoteEventTask(const QSharedPointer<RemoteEventEntity>& event);
  bool resolveTaskFromFolder(const QSharedPointer<RemoteEventEntity>& event);
  bool resolveTaskFromFile(const QSharedPointer<RemoteEventEntity>& event);
  // Queues a sync-change event (type 35) for the task; false when there is no manager.
  static bool postSyncChangeEvent(int taskId);
  // Queues copies of a batch of the platform's feed, dropping those already processed or
  // waiting and those of no task (`check`: run the queue tests). Before Sync each copy counts
  // as a presync event until it is destroyed; during the cache comparison the stored numbers
  // are read once per batch and the progress is reported. The caller keeps the batch.
  void addFetchedEvents(const QList<RemoteEventEntity*>& batch, bool check);
  // Every event of the platform's feed after `eventId` (that one included), appended to `out`.
  QList<RemoteEventEntity>& fetchEventsSince(QList<RemoteEventEntity>& out, quint64 eventId, bool blocking);
  // Engine-made events for a task (origin SyncChange when a change id is given, else Generated);
  // they create the manager when needed. False when the event was not queued.
  static bool postAddFileEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark, quint64 changeId);
  static bool postDeleteFileEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark, quint64 changeId);
  static bool postAddDirEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark, quint64 changeId);
  static bool postModifyDirEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark, quint64 changeId);
  static bool postDeleteDirEvent(int taskId, quint64 objectId, quint64 parentId, quint32 mark, quint64 changeId);
  static bool postDatabaseCheckEvent(int taskId);
  // Start-up: the add of a folder whose marker names a folder the local tree knows elsewhere,
  // paired with the delete of that place, becomes a move (the delete is closed); when the old
  // place is gone, the adds below the new one are closed too, except files changed meanwhile.
  void mergeStartupMoves(const LocalEvents& events);
  // The start-up comparison of the task's local tree with its folder on disk, while running (the
  // watcher lost changes): what differs is queued as local events. The number queued, or -1
  // when the task or its folder cannot be read. Slow on a large tree: not on the manager's thread.
  int compareTaskWithDisk(int taskId);
  // Start-up: the paths of the queued and scan local events are shown as syncing.
  void parseOverlaysOfEvents();
  // The folders met while the caches were compared, and the fetched events still alive.
  QList<StartupFolderTask> startupFolders() const;
  int presyncEvents() const;

  // --- transfers -----------------------------------------------------------------------------
  void addDownloadEvent(const QSharedPointer<RemoteEventEntity>& event, bool atHead);
  void addUploadEvent(const QSharedPointer<LocalEvent>& event);
  void addPendingDownloads(int n);
  void removePendingDownloads(int n);

  // --- counts (refreshed every second) ----------------------------------------------------------
  int pendingDownloads() const;
  int queuedEventCount() const;
  int runningEventCount() const;
  int waitingEventCount() const;
  // Every list and worker that still holds work, as "<name>: <count>" (the retry and proxy
  // lists included); empty when the engine has nothing left to do but wait for the feed. On
  // the manager's thread.
  QStringList pendingWork() const;

  // --- queries of the handlers ----------------------------------------------------------------
  bool hasQueuedDownloadsOfTask(int taskId, bool withoutIdOnly) const;
  bool hasQueuedUploadsOfTask(int taskId) const;
  bool hasQueuedChildEvent(qint64 folderId) const;
  bool findQueuedFileCreation(qint64 objectId, bool close);
  bool findQueuedFolderCreation(qint64 objectId, bool close);
  bool isKnownLocalFolder(qint64 folderId) const;

  // --- removal -------------------------------------------------------------------------------
  void dropTaskScanEvents(int taskId);
  void dropTaskRemoteEvents(int taskId);
  // Takes the task's queued downloads and uploads out of the queues (their announced transfers
  // cancelled); true while a transfer thread still holds one of the task (running, or ended and
  // not yet settled by the manager).
  bool dropTaskTransfers(int taskId);
  void cancelEventsOfRows(const QList<quint64>& changeIds);

  // --- parked remote events --------------------------------------------------------------------
  // Waits for its task to be ready (no second copy of the same type, object, parent and task).
  void addDelayedRemoteEvent(const RemoteEventEntity& event);
  void pushDelayedRemoteEvent(const QSharedPointer<RemoteEventEntity>& event);
  // The following run on the manager's thread only.
  void moveToDelayedList(const RemoteEvents& events);
  void parkRemoteEvent(const QSharedPointer<RemoteEventEntity>& event);
  void parkProxyDelayedEvent(const QSharedPointer<RemoteEventEntity>& event);
  // The retry policy: counts the days on which the event failed and abandons it at 3.
  void delayFailedRemoteEvent(const QSharedPointer<RemoteEventEntity>& event);
  int requeueRemoteEvents(const RemoteEvents& events);

  // Snapshots of the queues, for the status display and the tests.
  RemoteEvents remoteEvents() const;
  RemoteEvents delayedEvents() const;
  RemoteEvents downloadEvents() const;
  LocalEvents localEvents() const;
  LocalEvents scanEvents() const;
  LocalEvents uploadEvents() const;
  LocalEvents ownChangeEvents() const;
  RemoteEvents retryEvents() const;
  RemoteEvents proxyDelayedEvents() const;

  // Writes a text to the log at DEBUG.
  static void logDebug(const QString& text);

  // The stop before the program ends, from any thread (a restart runs on the remote-event
  // thread): no worker starts again, the timers stop on the manager's thread, the transfers are
  // interrupted, the listener's long poll ends at once, and the runs of the transfer threads,
  // the listener and the event threads are waited for, except the calling thread's own, which
  // is asked to end its pass after its current event.
  void stopWorkersForExit();

 public slots:
  void canStartNewSyncTask(bool allowed);
  // Called by the start-up on its own thread; the pool and the first pass start on the
  // manager's thread.
  void processPresyncThread();
  void processPresyncThreadFinished();
  void processSyncThread();
  // Hands at most one queued transfer to an idle thread of the pool.
  void startFileTransferThread();
  void onPresyncEventDestroyed();

  void eventListenerThreadFinished();
  void remoteEventProcessThreadFinished();
  void localEventProcessThreadFinished();
  void fileTransferThreadFinished();

  void awakeTimeoutSlot();
  void calculateNumberEventList();
  void checkConnectionStateSlot();
  void loadDelayedEventList();
  void loadProxyDelayedEventList();

 private:
  EventManager();
  ~EventManager() override;

  Q_INVOKABLE void startTimers();
  // Stops the timers, interrupts the transfers and waits for every worker to end its run; none
  // is restarted afterwards.
  void stopWorkers();
  // The end of the daily restart, once its pause is over.
  void restartProgram();
  // Starts a worker's run unless the workers were stopped for the exit.
  void startWorker(QThread* worker);
  // Runs the calls other threads left for the manager's thread.
  Q_INVOKABLE void runPendingCalls();
  // Tells the thread checker that what a worker did in its run comes before the slots that
  // its `finished` reaches.
  void markRunEnd(QThread* worker);
  void beginPresyncPass();
  void presyncPassEnded();
  void presyncPassSettled();
  void presyncConnectionProbe();
  void feedRemoteProcessThread();
  // What the remote-event thread's last run held back: failed events to the retry policy and
  // the remote queue (or the delayed list), deferred ones parked, handled file events to the
  // download queue. True when one of them failed for a connection problem.
  bool requeueHeldRemoteEvents();
  // The modification events parked in the retry list behind the creation of a file given up
  // since are settled as processed.
  void settleEventsWaitingForGivenUpFiles();
  // The events of behindLocalChanges whose local change is done go back to the remote queue.
  void releaseRemoteEventsBehindLocalChanges();
  // Copies of the local events queued, in the scan list, in the local thread's pass or failed
  // there, that `keep` accepts.
  QList<LocalEvent> waitingLocalEvents(const std::function<bool(const LocalEvent&)>& keep) const;
  void feedLocalProcessThread();
  // The steps of the sync-phase cycles that a wait may resume.
  void listenerCycle();
  void remoteCycle();
  // While the user pauses transfers: marks the pause, logs it and runs `again` after the
  // pause's retry gap (true); false when nothing is paused.
  bool waitWhileUserPaused(std::function<void()> again);
  void remotePauseCheck();
  void remoteCycleRest();
  void localCycle();
  // Under localQueueMutex, the only ways localQueue changes: they keep localQueueKeys in step.
  void queueLocal(const QSharedPointer<LocalEvent>& e, bool atHead);
  QSharedPointer<LocalEvent> takeFirstLocal();
  // Whether an event of that path and type is queued.
  bool isLocalQueued(const std::string& source, qint32 type) const;
  // False when the counts show no event of that path and type queued; true may still be none.
  bool mayBeLocalQueued(const std::string& source, qint32 type) const;
  // Under localQueueMutex: a change queued after the latest queued one of this kind at the
  // path may have put another item there.
  bool changedSinceQueued(const LocalEvent& event) const;
  void handOnLocalPassResults();
  // Syncing overlays left by a busy period become checked (folders: what their type gives).
  void clearSyncingStates();
  // Shares the pool between the two directions by the queues' lengths.
  void splitTransferPool();
  // Under uploadMutex, as an upload joins or leaves uploadQueue: keeps queuedUploadSources in step.
  void countQueuedUpload(const std::string& source, int delta);
  // Starts a transfer now on the manager's thread, or asks that thread to.
  void requestTransferStart();
  // True when connected; otherwise starts (or joins) the reconnection attempts and calls `then`
  // on the manager's thread once the connection is back.
  bool waitForReconnection(std::function<void()> then);
  void reconnectionAttempt(int delayMs);
  void handleMarkerFileEvent(const LocalEvent& event);
  // Adds a folder met while the caches are compared (unless one of that id is there already).
  void addStartupFolder(const StartupFolderTask& entry, bool unlessKnown);
  // Drops a watcher event that echoes an own change (consuming the change); `rewritten`: the
  // file is no longer what a download wrote there lately; `recorded`: the file is what the trees
  // record of it, which alone makes a write reported while a transfer holds the path its echo.
  bool absorbOwnChangeEcho(const LocalEvent& event, bool rewritten, bool recorded);
  // An own change of that path and type is announced and not yet echoed.
  bool ownChangeAnnounced(const std::string& path, qint32 type) const;
  bool taskFullySynced(int taskId, bool withProxyList);
  // An engine-made event of the task is still on its way: in the remote thread's hands (a pass
  // that runs counts as holding one) or in a running download.
  bool generatedEventInHand(int taskId) const;
  void completeTask(int taskId, bool notify);
  void runOnManagerThread(std::function<void()> fn);

  RemoteEvents remoteQueue;
  RemoteEvents delayedRemoteEvents;
  LocalEvents scanLocalEvents;
  LocalEvents localQueue;
  // How many queued events carry each type and path, as they were queued: thousands of events
  // arriving at once each walked the whole queue for a duplicate. A count errs only high (an
  // event changed while queued); the queue is walked only when the count says one is there.
  std::unordered_map<std::string, int> localQueueKeys;
  LocalEvents ownChanges;
  RemoteEvents retryRemoteEvents;
  RemoteEvents proxyDelayedRemoteEvents;
  QStringList removedCacheFiles;
  QMultiHash<QString, QSharedPointer<LocalEvent>> heldDeletions;  // by created path
  mutable std::mutex heldDeletionsMutex;
  // Remote events that wait for a local move or deletion of their folder to be handled first.
  RemoteEvents behindLocalChanges;
  mutable std::mutex behindLocalMutex;
  std::vector<qint64> givenUpFileCreations;
  mutable std::mutex givenUpMutex;
  std::vector<std::string> newLocalPaths;
  mutable std::mutex remoteQueueMutex;
  mutable std::mutex delayedMutex;
  mutable std::mutex scanMutex;
  mutable std::mutex localQueueMutex;
  mutable std::mutex ownChangesMutex;
  mutable std::mutex downloadMutex;
  mutable std::mutex uploadMutex;
  mutable std::mutex phaseMutex;
  mutable std::mutex ignoredMutex;
  QHash<QPair<quint64, bool>, qint64> ignoredObjects;  // -> expiry, ms since the epoch
  QHash<qint64, QPair<std::string, qint64>> ownUploads;  // object -> its path, expiry; under ignoredMutex
  int ownUploadsAfterSweep = 0;  // under ignoredMutex
  QList<FileTransferThreadBase*> transferThreads;
  RemoteEvents downloadQueue;
  LocalEvents uploadQueue;
  // How many events of uploadQueue carry each source, as they were queued (under uploadMutex):
  // a drop of thousands of files fills the queue faster than the pool empties it, and each new
  // upload walked it all for a duplicate. As with localQueueKeys, the queue is walked only when
  // the count says one is there.
  std::unordered_map<std::string, int> queuedUploadSources;
  // Saves of a path made while a transfer thread uploads that path (one per path, under
  // uploadMutex): each waits for that upload to end, then goes to the upload queue.
  LocalEvents uploadsBehindRunning;
  QList<StartupFolderTask> startupFolderTasks;
  std::atomic<int> presyncEventCount{0};
  std::atomic<int> runningDownloads{0};
  std::atomic<int> runningUploads{0};
  std::atomic<int> maxDownloads{1};
  std::atomic<int> maxUploads{1};
  std::atomic<int> transferThreadCount{2};
  std::atomic<int> presyncThreadCount{2};
  std::atomic<int> syncThreadCount{2};
  int loggedRemoteBacklog = 0;
  int loggedLocalBacklog = 0;
  std::atomic<int> queuedEvents{0};
  std::atomic<int> runningEvents{0};
  std::atomic<int> waitingEvents{0};
  std::atomic<int> pendingDownloadCount{0};
  EventListener* listener = nullptr;
  qint64 lastEventId = 0;
  bool newSyncTaskAllowed = false;
  std::atomic<bool> eventsHandedOver{true};
  std::atomic<bool> serviceMode{false};
  std::atomic<bool> sudoMode{false};
  EnginePhase currentPhase = Constructed;
  RemoteEventProcessThread* remoteEventThread = nullptr;
  EventListenerThread* listenerThread = nullptr;
  LocalEventProcessThread* localEventThread = nullptr;
  QTimer* delayedListTimer = nullptr;
  QTimer* restartTimer = nullptr;
  QTimer* countTimer = nullptr;
  QTimer* connectionTimer = nullptr;
  QTimer* proxyDelayedTimer = nullptr;

  // Beyond the lists above: the guards of the path lists, the startup folders and the pool,
  // and the state of the waits that replace sleeps (manager's thread only).
  mutable std::mutex pathsMutex;    // removedCacheFiles, newLocalPaths
  mutable std::mutex startupMutex;  // startupFolderTasks
  mutable std::mutex poolMutex;     // transferThreads
  TransferThreadFactory transferThreadFactory;
  bool presyncActive = false;
  quint64 presyncRetry = 0;  // the pause wait that is current
  bool transferRetryArmed = false;
  bool nextStartIsUpload = false;  // the direction tried first by the next transfer start
  bool reconnecting = false;
  std::vector<std::function<void()>> reconnectionWaiters;
  std::mutex callsMutex;
  std::vector<std::function<void()>> pendingCalls;
  // Held around every start of a worker, so that none starts once the stop for the exit set it.
  std::mutex stopMutex;
  bool stoppedForExit = false;
};
