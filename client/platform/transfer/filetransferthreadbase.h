#pragma once
// What the event engine needs of a thread of its transfer pool. Each run performs one transfer
// (the download task when the thread holds one, else the upload task) and ends with runEnded;
// the engine then reads the run's direction and outcome and clears the tasks. The shared events
// are the engine's queue entries: the thread reads and updates them.
// The system thread lives on between runs and waits for the next one: a pool of small files
// would otherwise create a thread per file.
#include <QSharedPointer>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "records/localevent.h"
#include "records/remoteevententity.h"

class FileTransferThreadBase : public QThread {
  Q_OBJECT

 public:
  explicit FileTransferThreadBase(QObject* parent = nullptr) : QThread(parent) {}

  // Store the task and answer true when the thread holds no task; false otherwise.
  virtual bool setDownloadTask(const QSharedPointer<RemoteEventEntity>& event) = 0;
  virtual bool setUploadTask(const QSharedPointer<LocalEvent>& event) = 0;
  // Releases both tasks.
  virtual void clearTasks() = 0;
  // The current tasks (null when none).
  virtual QSharedPointer<RemoteEventEntity> downloadTask() const = 0;
  virtual QSharedPointer<LocalEvent> uploadTask() const = 0;
  // Marks the running download cancelled and asks the transfer to stop.
  virtual void interrupt() = 0;
  // True while a run is in progress.
  virtual bool isBusy() const = 0;
  // After a run: whether it was a download, and whether it succeeded. On a failed download
  // the event's resultCode says why (29 retry at once, 30 the platform's cache is fetching it).
  virtual bool lastRunWasDownload() const = 0;
  virtual bool lastRunSucceeded() const = 0;

  // Starts one run of the task held: the waiting thread takes it, or the system thread starts
  // when it is not alive.
  void startRun();
  // The thread ends once the runs asked for are done; QThread::wait then returns.
  void retire();
  // From a run's start to its end.
  bool runInProgress() const;

 signals:
  // Emitted by the thread at the end of each run.
  void runEnded();

 protected:
  // One transfer: the body of a run.
  virtual void runTask() = 0;
  // Ends a thread that is alive and waits for it; for the destructors of derived classes,
  // whose members a run uses.
  void retireAndWait();
  // On the thread, once its last run is done and before wait() returns: what a run left going
  // ends here, while the engine that waits is still whole.
  virtual void afterLastRun() {}

 private:
  void run() final;

  mutable std::mutex loopMutex;
  std::condition_variable loopWake;
  int runsAsked = 0;
  bool alive = false;
  bool retiring = false;
  bool inRun = false;
};
