#pragma once
// A transfer thread of the pool for the engine tests: each run takes its task, waits while the
// script holds transfers (so a test can look at the pool with transfers running), and ends
// with the outcome the script gives. It keeps the pool's contract: one task at a time, busy
// while a run is in progress, the direction and outcome of the last run readable afterwards.
#include <QSharedPointer>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/filetransferthreadbase.h"

struct transferscript {
  std::mutex m;
  std::condition_variable changed;
  bool hold = false;          // runs wait while set...
  int permits = 0;            // ...unless a permit lets one through
  bool succeed = true;        // outcome of the next runs
  int failed_result_code = 0; // resultCode a failed download leaves on its event
  int started = 0;
  int finished = 0;
  std::vector<std::string> paths;  // the path of each run, in start order
  std::function<void()> on_run;    // run once, by the next run that starts, before it waits

  void set_hold(bool value);
  // Lets one held run end.
  void release_one();
  void set_outcome(bool success, int result_code = 0);
  int started_runs();
  int finished_runs();
  std::vector<std::string> run_paths();
};

class testtransferthread : public FileTransferThreadBase {
 public:
  testtransferthread(transferscript& script, QObject* parent);
  ~testtransferthread() override;

  bool setDownloadTask(const QSharedPointer<RemoteEventEntity>& event) override;
  bool setUploadTask(const QSharedPointer<LocalEvent>& event) override;
  void clearTasks() override;
  QSharedPointer<RemoteEventEntity> downloadTask() const override;
  QSharedPointer<LocalEvent> uploadTask() const override;
  void interrupt() override;
  bool isBusy() const override;
  bool lastRunWasDownload() const override;
  bool lastRunSucceeded() const override;

  bool wasInterrupted() const;

 protected:
  void runTask() override;

 private:
  transferscript& script;
  mutable std::mutex mutex;
  QSharedPointer<RemoteEventEntity> download;
  QSharedPointer<LocalEvent> upload;
  bool busy = false;
  bool wasDownload = false;
  bool succeeded = false;
  bool interrupted = false;
};
