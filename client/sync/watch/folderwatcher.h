#pragma once
// One watcher per sync task: a thread that waits on the task's folder tree, turns the changes
// into local events, merges duplicates, recognises moves made as a deletion then a creation,
// and forwards the events at least `minEventAge` old to the event manager. The forwarding pass
// runs 2500 ms after each batch on the thread that created the watcher, which must run an
// event loop, and as soon as a file its writer closed is old enough.
//
// A file still being written is held until it has settled: its writer closed it after the last
// write, or its size and date stayed the same for a whole pass (2500 ms). Hashing and sending a
// file halfway through its writing costs a failed upload and a second one. Later events of the
// same path wait behind a held one.
//
// Never silent: an overflow of the kernel's queue or a folder left unwatched by the system's
// watch limit posts a notice, and the task's tree is compared with the disk at once, so that
// what changed meanwhile is queued (the records read before an overflow are delivered as
// usual); a wait that fails restarts the watch once, compared the same way, and when that
// fails too the user is told that the task is no longer watched. The thread's body lets
// nothing escape: an error is logged and the task compared with the disk.
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/pathqueries.h"
#include "oscompat/treewatch.h"
#include "records/localevent.h"

class FolderWatcher : public QThread {
  Q_OBJECT
 public:
  explicit FolderWatcher(qint32 taskId, QObject* parent = nullptr);
  ~FolderWatcher() override;

  // Opens the folder and starts the thread; false (nothing started) when it cannot be watched.
  bool start(const QString& path);
  // Wakes the wait and waits for the thread to end; nothing when stopped.
  void stop();

  // Events waiting to be forwarded (copies), for the status display and the tests.
  QList<LocalEvent> pendingSnapshot() const;

  const qint64 minEventAge = 2000;

  // Whether a move or deletion at or above the folder (`into`: a move from or to a place at or
  // below it) may still be reported: one waits to be forwarded, or changes are read or queued
  // by the kernel and not yet looked at, or are being handed to the event manager.
  bool mayStillReport(const std::string& folder, bool into = false) const;
  // Whether a move at or above the folder may still be reported: one was read and waits to be
  // forwarded, or changes are not yet looked at, or are being handed on.
  bool holdsMoveOf(const std::string& folder) const;
  // Whether a move of exactly `from` to exactly `to` was read and waits to be forwarded.
  bool holdsMove(const std::string& from, const std::string& to) const;

  // Tests hold every watcher's reads (before its next wait, and what a wait under way brings),
  // so that the kernel's queue fills up as when changes come faster than they are read.
  static void holdReadsForTests(bool hold);

 protected:
  void run() override;

 private:
  // A pending event with what was seen of its file's writing.
  struct Pending : LocalEvent {
    using LocalEvent::LocalEvent;
    bool closed = false;                 // closed by its writer after the last write seen
    genericfilesystem::file_stamp seen;  // the file when last looked at...
    qint64 seenAt = 0;                   // ...at this time, ms since the epoch
    bool heldLogged = false;
    // Takes the writing state of a later event of the same file.
    void takeWriting(const Pending& later);
  };
  using EventList = QList<QSharedPointer<Pending>>;
  // `closedPaths`: files whose last change in the batch was a close after write.
  void parseBatch(const std::vector<oscompat::tree_watcher::change>& changes, EventList& out,
                  std::vector<std::string>& closedPaths) const;
  // Marks the pending events of those files closed; answers when the last of them is old enough
  // to go on (ms since the epoch), -1 when none.
  qint64 markClosed(const std::vector<std::string>& closedPaths);
  // Whether a file event may go on: its file closed, gone, or unchanged for a whole pass.
  bool settled(Pending& e, qint64 now) const;
  void removeDuplicates();
  void pairMoves();
  void scheduleForwarding();
  void scheduleForwardingIn(int delayMs);
  void forwardPending();
  void notice(const QString& text) const;
  // Reports the outcome's flags and sets `lost` when changes went unseen; false when the
  // thread must end.
  bool handleOutcome(const oscompat::tree_watcher::outcome& o, bool& lost);
  // What changed while it went unseen: the task's tree against the disk, queued as local events.
  void compareWithDisk();
  void limitNotice(bool partly);

  const qint32 taskId;
  const qint32 batchTaskId;
  QString rootPath;  // with a trailing separator
  std::unique_ptr<oscompat::tree_watcher> watcher;
  EventList pendingEvents;
  mutable std::mutex pendingMutex;
  // Held by run() from start to end. QThread::wait orders the thread's end through Qt's own
  // futex-based lock, which the race checker cannot see; stop() takes this lock after the wait
  // so the watcher's destruction is ordered after run() in a form it does see.
  std::mutex runningMutex;
  const bool pairMovesOn = true;
  std::atomic<bool> stopping{false};
  // A read's changes not yet among the pending events.
  std::atomic<bool> batchInHand{false};
  // Forwarding passes that took events off the pending list and have not yet handed them all
  // to the event manager.
  std::atomic<int> handingOn{0};
  // Whether changes are unread, in hand or being handed on, or a pending event passes the test.
  bool reports(const std::function<bool(const LocalEvent&)>& pending) const;
  bool limitNoticed = false;
};

class FolderWatcherRegistry {
 public:
  static FolderWatcherRegistry* getInstance();
  // Starts a watcher of the task on the folder (replacing one the task had); false when the
  // folder cannot be watched.
  bool startWatcher(qint32 taskId, const std::string& path);
  void stopWatcher(qint32 taskId);
  // Stops and frees every watcher and the registry, at exit.
  static void dropInstance();

  FolderWatcher* watcher(qint32 taskId) const;
  // FolderWatcher::mayStillReport of the task's watcher; false when it has none.
  bool mayStillReport(qint32 taskId, const std::string& folder, bool into = false) const;
  // FolderWatcher::holdsMoveOf of the task's watcher; false when it has none.
  bool holdsMoveOf(qint32 taskId, const std::string& folder) const;
  // FolderWatcher::holdsMove of the task's watcher; false when it has none.
  bool holdsMove(qint32 taskId, const std::string& from, const std::string& to) const;

 private:
  mutable std::mutex mutex;
  std::map<qint32, FolderWatcher*> watchers;
};
