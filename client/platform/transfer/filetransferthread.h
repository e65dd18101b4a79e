#pragma once
// A thread of the engine's transfer pool: each run carries out one upload of a local file or
// one download of a remote file with the block procedures, and does what surrounds them: the
// path lock, the name, remote-lock, path-length and free-space checks, the overlay state of
// the path, the user's error notices and the record of the file in the folder trees. After
// the run the engine reads the direction and the result, books the event and clears the task.
#include <QSharedPointer>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/apifunctions.h"
#include "transfer/filetransferthreadbase.h"
#include "transfer/uploaddates.h"

class FileTransferThread : public FileTransferThreadBase {
  Q_OBJECT

 public:
  // What a failed or special download leaves in its event's resultCode for the engine.
  enum DownloadOutcome : qint32 {
    OutcomeNotFoundLocally = 2,      // the event names no local folder or path
    OutcomeForbidden = 3,            // the platform refused the download (403)
    OutcomePathTooLong = 4,
    OutcomeLocalSpace = 16,          // not enough free local disk space
    OutcomeRemoteLocked = 20,        // locked on the platform and not readable
    OutcomeNormalisation = 27,       // a differently composed local name was moved first
    OutcomeRetry = 29,               // the rebuilt file did not have the remote MD5
    OutcomeCacheBusy = 30,           // the platform's cache server is still fetching the file (409)
    OutcomeNotStarted = 31,          // no file information or a locked target; also while running
    OutcomeInterrupted = 13,
  };

  // Made by the engine, its Qt parent, which it outlives.
  explicit FileTransferThread(QObject* engine);
  ~FileTransferThread() override;

  bool setUploadTask(const QSharedPointer<LocalEvent>& event) override;
  bool setDownloadTask(const QSharedPointer<RemoteEventEntity>& event) override;
  QSharedPointer<LocalEvent> uploadTask() const override;
  QSharedPointer<RemoteEventEntity> downloadTask() const override;
  bool isBusy() const override;
  // Releases both tasks; the thread is idle again.
  void clearTasks() override;
  // Marks the held download cancelled (no more attempts) and asks the running transfer to stop:
  // its next interruptible request ends with code 5.
  void interrupt() override;
  bool lastRunWasDownload() const override;
  bool lastRunSucceeded() const override;

 protected:
  void runTask() override;
  // The dates still out are answered before the thread ends.
  void afterLastRun() override;
  // The run's own copy of the platform client: the connection manager's current one.
  virtual apifunctions takeApiClient();

 private:
  bool runUpload(LocalEvent& event);
  bool runDownload(RemoteEventEntity& event);
  void logUpload(const LocalEvent& event, const std::string& text, int level) const;
  void logDownload(const RemoteEventEntity& event, const std::string& name, const std::string& text,
                   int level) const;

  QSharedPointer<LocalEvent> uploadSlot;
  QSharedPointer<RemoteEventEntity> downloadSlot;
  quint8 taskKind = 0;  // of the last run: 0 upload, 1 download
  bool succeeded = false;
  bool busy = false;
  bool running = false;  // between the start and the end of run: interruption requests go out
  mutable std::mutex mutex;
  std::uint32_t osThreadId = 0;
  // Last member: ended first, while the rest is still whole.
  upload_dates_sender dates;
};
