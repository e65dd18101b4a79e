#pragma once
// The process-wide register of queued and running transfers: byte counters and speed
// samples per transfer for the GUI, a bandwidth limit per direction that throttles the
// transferring threads, and the global pause that holds every transfer at its next
// progress report. It also carries the few values the GUI shows while a task initialises.
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <QObject>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfer/transfertimer.h"

enum TransferState : std::int32_t {
  transfer_queued = 0,
  transfer_running = 1,
  transfer_cancelled = 2,
  transfer_paused = 3,
  transfer_finished = 4,
};

struct TransferInProgress {
  static constexpr int sample_count = 5;

  std::uint32_t sampleIndex = 0;  // slot of the next sample
  bool samplesFilling = true;     // until the ring wrapped once, only sampleIndex samples count
  double speedSamples[sample_count] = {};
  boost::posix_time::ptime startTime;  // no value while queued
  std::int32_t transferId = 0;
  std::int32_t taskId = 0;
  std::string path;  // as the caller gave it
  std::uint64_t transferredBytes = 0;
  std::uint64_t size = 0;
  std::int32_t direction = transfer_download;
  boost::posix_time::ptime lastActivity;
  std::int32_t state = transfer_queued;
  boost::posix_time::ptime sampleStart;
  std::uint64_t sampleBytes = 0;

  // Bytes per second: the mean of the valid samples, 0 when there is none.
  double speed() const;
};

class ConnectionSpeedManager : public QObject {
  Q_OBJECT

 public:
  using transfer_map = std::unordered_map<std::string, std::vector<TransferInProgress>>;

  // Created on first use; also answers the pause requests of the lower libraries.
  static ConnectionSpeedManager* getInstance();

  std::int32_t addQueuedTransfer(std::int32_t taskId, const std::string& path, std::int32_t direction);
  // Takes the path's first queued entry of that direction, or makes one.
  std::int32_t startTransfer(std::int32_t taskId, const std::string& path, std::uint64_t size,
                             std::int32_t direction);
  // Accounts bytes of a running transfer; see apifunctions::update_transfer_in_progress.
  std::int64_t updateTransferInProgress(std::int32_t transferId, std::uint64_t bytes, bool wait);
  void finishTransfer(std::int32_t transferId);
  void cancelTransfer(std::int32_t transferId);
  void removeTransfers(const std::vector<std::int32_t>& transferIds);
  // Drops the finished and cancelled transfers, once whoever shows them has read them.
  void removeEndedTransfers();
  transfer_map transfers() const;

  bool isPaused() const;
  bool isTransferPaused(std::int32_t transferId) const;
  void pauseAll();
  void resumeAll();

  // Bytes per second; 0 means no limit.
  void setDownloadLimit(double bytesPerSecond);
  void setUploadLimit(double bytesPerSecond);

  void setInitStage(bool on);
  void setInitStageTotal(bool on);
  bool initStage() const { return stageTwo; }
  bool initStageTotal() const { return stageThree; }
  void setInitialising(bool on);
  bool isInitialising() const;
  // The manager keeps no presynchronisation estimate.
  bool hasInitProgress() const { return false; }
  bool initProgress(double*) const { return false; }

  // Written by the initialisation code, which emits initProgressed() after the first.
  std::uint32_t newSyncStage1Percent = 0;
  std::int32_t generatingEventsPercent = 0;

  // For test binaries that run many cases in one process (defined with the tests, never built
  // into the program): the manager goes back to the state of a new one, its hooks installed.
  struct testing {
    static void reset();
  };

 signals:
  void initProgressed();
  void pauseToggled(bool paused);

 private:
  ConnectionSpeedManager();
  TransferInProgress* findLocked(std::int32_t transferId);
  const TransferInProgress* findLocked(std::int32_t transferId) const;
  void removeTransfer(std::int32_t transferId);
  // Called with the direction's mutex held; sleeps until the window's rate is under the limit.
  static std::int64_t throttle(std::uint64_t& windowBytes, std::uint64_t bytes, double limit,
                               boost::posix_time::ptime& windowStart);

  // std::mutex rather than QMutex: a thread checker sees it.
  mutable std::mutex mutex;
  transfer_map transferMap;
  // The key of each transfer's list: a transfer's every progress report finds it by id, and
  // ended transfers stay in the map until the display takes them away.
  std::unordered_map<std::int32_t, std::string> keyOfTransfer;
  std::int32_t nextTransferId = 0;
  bool paused = false;

  std::mutex downloadLimitMutex;
  double downloadLimit = 0;
  std::uint64_t downloadWindowBytes = 0;
  boost::posix_time::ptime downloadWindowStart;

  std::mutex uploadLimitMutex;
  double uploadLimit = 0;
  std::uint64_t uploadWindowBytes = 0;
  boost::posix_time::ptime uploadWindowStart;

  bool stageTwo = false;
  bool stageThree = false;
  mutable std::mutex progressMutex;
  bool initialising = false;
};
